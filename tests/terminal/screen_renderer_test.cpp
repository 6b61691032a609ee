// The frame renderer: the bytes it sends are played on a tiny ANSI terminal
// written here, which must then show exactly the form facility's screen.
#include "platform/host/terminal/screen_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/main_procedure.h"
#include "tests/doubles/port_recorder.h"
#include "tests/doubles/scripted_console.h"

namespace {

// Just enough of an ANSI terminal for what the renderer may send; anything
// else is recorded as unsupported so the test fails on it.
class TinyTerminal {
 public:
  explicit TinyTerminal(int rows = kScreenRows) : rows_(rows) { erase_all(); }

  void play(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char byte = bytes[i];
      if (byte == '\x1b') {
        i = control_sequence(bytes, i);
      } else if (byte == '\r') {
        column_ = 0;
        wrap_pending_ = false;
      } else if (byte == '\n') {
        line_feed();
      } else if (byte == '\b') {
        if (column_ > 0 && !wrap_pending_) --column_;
        wrap_pending_ = false;
      } else if (byte >= 0x20 && byte <= 0x7E) {
        print(byte);
      } else {
        unsupported_ += "control byte " + std::to_string(byte) + "; ";
      }
    }
  }

  // The terminal's cells and cursor match the screen, on the visible rows.
  ::testing::AssertionResult shows(const Screen& screen) const {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < kScreenColumns; ++c) {
        const Cell& want = screen.cells[r][c];
        const Cell& have = cells_[r][c];
        if (want.character != have.character || want.attribute != have.attribute) {
          return ::testing::AssertionFailure()
                 << "cell " << r << "," << c << " shows '" << have.character << "' in "
                 << int{have.attribute} << ", wanted '" << want.character << "' in "
                 << int{want.attribute};
        }
      }
    }
    if (row_ != screen.cursor_row || column_ != screen.cursor_column) {
      return ::testing::AssertionFailure() << "cursor at " << row_ << "," << column_ << ", wanted "
                                           << screen.cursor_row << "," << screen.cursor_column;
    }
    if (!unsupported_.empty()) return ::testing::AssertionFailure() << unsupported_;
    return ::testing::AssertionSuccess();
  }

  bool scrolled() const { return scrolled_; }

 private:
  void erase_all() {
    for (auto& row : cells_) {
      for (Cell& cell : row) cell = Cell{' ', kStandardAttribute};
    }
  }

  void line_feed() {
    wrap_pending_ = false;
    if (row_ + 1 < rows_) {
      ++row_;
    } else {
      scrolled_ = true;  // the form would lose its top row
    }
  }

  // Autowrap as xterm does it: the last column leaves the cursor there,
  // waiting; the next character wraps.
  void print(char character) {
    if (wrap_pending_) {
      column_ = 0;
      line_feed();
    }
    cells_[row_][column_] = Cell{character, attribute_};
    if (column_ == kScreenColumns - 1) {
      wrap_pending_ = true;
    } else {
      ++column_;
    }
  }

  size_t control_sequence(const std::string& bytes, size_t at) {
    if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
      unsupported_ += "escape without CSI; ";
      return at;
    }
    size_t end = at + 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
    if (end == bytes.size()) {
      unsupported_ += "unfinished sequence; ";
      return end;
    }
    std::vector<int> numbers{0};
    for (size_t i = at + 2; i < end; ++i) {
      if (bytes[i] == ';') {
        numbers.push_back(0);
      } else if (bytes[i] >= '0' && bytes[i] <= '9') {
        numbers.back() = numbers.back() * 10 + (bytes[i] - '0');
      } else {
        unsupported_ += "parameter byte; ";
      }
    }
    perform(bytes[end], numbers);
    return end;
  }

  static int count_of(const std::vector<int>& numbers, size_t index) {
    return index < numbers.size() && numbers[index] > 0 ? numbers[index] : 1;
  }

  void perform(char final_byte, const std::vector<int>& numbers) {
    wrap_pending_ = wrap_pending_ && final_byte == 'm';
    const int n = count_of(numbers, 0);
    switch (final_byte) {
      case 'H':
        row_ = std::min(n, rows_) - 1;
        column_ = std::min(count_of(numbers, 1), kScreenColumns) - 1;
        break;
      case 'A':
        row_ = std::max(row_ - n, 0);
        break;
      case 'B':
        row_ = std::min(row_ + n, rows_ - 1);
        break;
      case 'C':
        column_ = std::min(column_ + n, kScreenColumns - 1);
        break;
      case 'D':
        column_ = std::max(column_ - n, 0);
        break;
      case 'G':
        column_ = std::min(n, kScreenColumns) - 1;
        break;
      case 'J':
        if (numbers[0] == 2) {
          erase_all();
        } else {
          unsupported_ += "partial erase; ";
        }
        break;
      case 'm':
        select_graphic_rendition(numbers);
        break;
      default:
        unsupported_ += std::string("final byte ") + final_byte + "; ";
    }
  }

  // 0 normal, 7 reverse, 30-37 and 40-47 the colours, 1 bright, 5 blink,
  // turned back into a PC attribute.
  void select_graphic_rendition(const std::vector<int>& numbers) {
    static constexpr int kPcColour[] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (const int number : numbers) {
      if (number == 0) {
        attribute_ = kStandardAttribute;
      } else if (number == 7) {
        attribute_ = kFieldAttribute;
      } else if (number >= 30 && number <= 37) {
        attribute_ = static_cast<uint8_t>((attribute_ & 0xF8) | kPcColour[number - 30]);
      } else if (number >= 40 && number <= 47) {
        attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | kPcColour[number - 40] << 4);
      } else if (number == 1) {
        attribute_ |= 0x08;
      } else if (number == 5) {
        attribute_ |= 0x80;
      } else {
        unsupported_ += "rendition " + std::to_string(number) + "; ";
      }
    }
  }

  int rows_;
  Cell cells_[kScreenRows][kScreenColumns];
  int row_ = 0;
  int column_ = 0;
  bool wrap_pending_ = false;
  bool scrolled_ = false;
  uint8_t attribute_ = kStandardAttribute;
  std::string unsupported_;
};

// Renders each screen after the one before, as the terminal console does,
// playing the bytes on a tiny terminal; returns the bytes of each frame.
class Presenter {
 public:
  explicit Presenter(int rows = kScreenRows) : terminal_(rows), rows_(rows) {
    blank_screen(shown_);
  }

  std::string present(const Screen& next) {
    const Frame frame = render_frame(shown_, next, state_, rows_);
    terminal_.play(frame.bytes);
    shown_ = next;
    state_ = frame.state;
    return frame.bytes;
  }

  void forget_terminal() { state_ = TerminalState{}; }
  const TinyTerminal& terminal() const { return terminal_; }

 private:
  TinyTerminal terminal_;
  int rows_;
  Screen shown_;
  TerminalState state_;
};

// A scripted console that keeps every screen presented, in order.
class RecordingConsole : public ScriptedConsole {
 public:
  using ScriptedConsole::ScriptedConsole;
  void present(const Screen& screen) override {
    frames.push_back(screen);
    ScriptedConsole::present(screen);
  }
  std::vector<Screen> frames;
};

// The screens the program presents for a key script, from its first form.
std::vector<Screen> program_frames(std::initializer_list<Keystrokes> script) {
  port_recorder().reset();  // the tones of a played pass go here
  // Each key comes only when the program waits for one, as a person types.
  RecordingConsole console;
  console.type_later(script);
  FormFacility forms(console);
  try {
    main_procedure(forms);
  } catch (const QuitCalled&) {
  } catch (const ScriptExhausted&) {
  }
  return console.frames;
}

TEST(ScreenRenderer, FirstFrameOfTheFormIsSmallAndExact) {
  const std::vector<Screen> frames = program_frames({});
  ASSERT_FALSE(frames.empty());
  Presenter presenter;
  const std::string bytes = presenter.present(frames.back());
  EXPECT_TRUE(presenter.terminal().shows(frames.back()));
  EXPECT_LE(bytes.size(), 300u) << "clear, six labels, six fields and the cursor";
  EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "starts from a cleared screen";
  EXPECT_EQ(bytes.find("\x1b[?1049"), std::string::npos) << "never the alternate screen";
}

TEST(ScreenRenderer, TypedDigitsCostAFewBytesEach) {
  // The first digit in a field blanks the whole field (two cells change, the
  // cursor comes back); each digit after it is one cell where the cursor is.
  const std::vector<Screen> frames = program_frames({"440", keys::kEnter, "500"});
  Presenter presenter;
  std::vector<size_t> sizes;
  for (const Screen& frame : frames) {
    sizes.push_back(presenter.present(frame).size());
    ASSERT_TRUE(presenter.terminal().shows(frame));
  }
  // frames: the form, then one after each of the seven keys.
  ASSERT_EQ(sizes.size(), 8u);
  size_t digits_bytes = 0;
  for (const size_t i : {1, 2, 3, 5, 6, 7}) digits_bytes += sizes[i];
  EXPECT_LE(sizes[1], 10u) << "first digit of a field";
  EXPECT_LE(sizes[2], 1u) << "a digit after it: the character alone";
  EXPECT_LE(sizes[3], 1u);
  EXPECT_LE(digits_bytes, 6 * 8u) << "at most 8 bytes a typed digit";
}

TEST(ScreenRenderer, AnUnchangedScreenCostsNothing) {
  const std::vector<Screen> frames = program_frames({});
  Presenter presenter;
  presenter.present(frames.back());
  EXPECT_EQ(presenter.present(frames.back()), "");
}

TEST(ScreenRenderer, EveryFrameOfARunShowsExactly) {
  // Edits, moves, insert mode, the quit prompt and its dismissal, Esc, a
  // played pass and the next cleared form.
  using namespace keys;
  const std::vector<Screen> frames = program_frames(
      {"12345", kHome,  kDelete,   kEnd,   kBackspace, kInsert, kLeft,   "9",  kDown,
       "12",    kEnter, "-5",      kEnter, kUp,        kUp,     kAltC,   "i",  kCtrlEnd,
       "77",    kCtrlY, kCtrlHome, kCtrlU, kPageDown,  "4.5",   kEscape, kAltC});
  Presenter presenter;
  for (size_t i = 0; i < frames.size(); ++i) {
    presenter.present(frames[i]);
    ASSERT_TRUE(presenter.terminal().shows(frames[i])) << "frame " << i;
  }
  EXPECT_FALSE(presenter.terminal().scrolled());
}

// Random screens with the awkward places: the last column, the last row,
// odd attributes, the cursor anywhere.
Screen random_edit(Screen screen, std::mt19937& random) {
  static constexpr uint8_t kAttributes[] = {0x07, 0x70, 0x07, 0x70, 0x1F, 0x4E, 0x8F};
  std::uniform_int_distribution<int> row(0, kScreenRows - 1);
  std::uniform_int_distribution<int> column(0, kScreenColumns - 1);
  std::uniform_int_distribution<int> edits(0, 40);
  std::uniform_int_distribution<int> character(0x20, 0x7E);
  std::uniform_int_distribution<int> attribute(0, std::size(kAttributes) - 1);
  for (int n = edits(random); n > 0; --n) {
    const int r = row(random);
    const int c = n % 5 == 0 ? kScreenColumns - 1 : column(random);
    screen.cells[r][c] = Cell{static_cast<char>(character(random)), kAttributes[attribute(random)]};
  }
  screen.cursor_row = row(random);
  screen.cursor_column = column(random);
  return screen;
}

TEST(ScreenRenderer, RandomEditsShowExactly) {
  std::mt19937 random(80 * 25);
  Presenter presenter;
  Screen screen;
  blank_screen(screen);
  for (int frame = 0; frame < 2000; ++frame) {
    screen = random_edit(screen, random);
    if (frame % 97 == 0) presenter.forget_terminal();  // as after a resize or a stop
    presenter.present(screen);
    ASSERT_TRUE(presenter.terminal().shows(screen)) << "frame " << frame;
  }
  EXPECT_FALSE(presenter.terminal().scrolled());
}

TEST(ScreenRenderer, ATwentyFourRowTerminalNeverGetsRowTwentyFour) {
  std::mt19937 random(24);
  Presenter presenter(24);
  Screen screen;
  blank_screen(screen);
  for (int frame = 0; frame < 500; ++frame) {
    screen = random_edit(screen, random);
    // The form never uses row 24, nor puts the cursor there.
    for (Cell& cell : screen.cells[kScreenRows - 1]) cell = Cell{' ', kStandardAttribute};
    screen.cursor_row = std::min(screen.cursor_row, 23);
    presenter.present(screen);
    ASSERT_TRUE(presenter.terminal().shows(screen)) << "frame " << frame;
  }
  EXPECT_FALSE(presenter.terminal().scrolled());
}

TEST(ScreenRenderer, AttributesAsTheTerminalsNormalLookAndReverseVideo) {
  EXPECT_EQ(attribute_bytes(0x70, 0x07), "\x1b[0m");
  EXPECT_EQ(attribute_bytes(0x07, 0x70), "\x1b[7m");
  EXPECT_EQ(attribute_bytes(0x1F, 0x70), "\x1b[0;7m") << "colours must not stay under reverse";
  EXPECT_EQ(attribute_bytes(0x07, 0x1F), "\x1b[0;37;44;1m");
}

// The lines of a too-small notice, read back from its bytes: a cleared screen, then the
// lines from the top, CR LF between them.
std::vector<std::string> notice_lines(const std::string& bytes) {
  const std::string clear = "\x1b[0m\x1b[H\x1b[2J";
  EXPECT_EQ(bytes.substr(0, clear.size()), clear) << "the screen is not cleared first";
  std::vector<std::string> lines;
  size_t at = clear.size();
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  lines.push_back(bytes.substr(at));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

constexpr terminal::Size kNeeded{24, 80};

TEST(TooSmallNotice, FitsEveryWidthAndSaysBothSizesWhole) {
  for (const std::string program : {"tones", "tones-pcspkr"}) {
    for (const int columns : {20, 21, 40, 60, 79, 200}) {
      const terminal::Size actual{20, columns};
      const std::vector<std::string> lines =
          notice_lines(too_small_notice(program, kNeeded, actual));
      for (const std::string& line : lines) {
        EXPECT_FALSE(line.empty()) << program << " at " << columns;
        EXPECT_LT(line.size(), static_cast<size_t>(columns))
            << program << " at " << columns << ": " << line;
      }
      EXPECT_EQ(joined(lines), program + " needs a terminal of at least 80 x 24; this one is " +
                                   std::to_string(columns) + " x 20")
          << program << " at " << columns;
    }
  }
}

TEST(TooSmallNotice, OnOneLineWhereItFitsAndBriefWhereRowsAreFew) {
  EXPECT_EQ(
      notice_lines(too_small_notice("tones", kNeeded, {23, 80})),
      std::vector<std::string>{"tones needs a terminal of at least 80 x 24; this one is 80 x 23"});
  // At 20 columns the whole sentence takes four rows.
  const std::vector<std::string> lines =
      notice_lines(too_small_notice("tones-pcspkr", kNeeded, {3, 20}));
  EXPECT_LE(lines.size(), 3u);
  EXPECT_EQ(joined(lines), "tones-pcspkr needs 80 x 24; this is 20 x 3");
}

}  // namespace
