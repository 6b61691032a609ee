// Fuzzes the whole program above the two seams: arbitrary terminal bytes, with the time
// between them, go through the key decoder into the form facility and the main procedure.
// After every key (each time the form is shown, on the rows that changed) and at every tone
// and every quit, the invariants a user relies on are checked; a broken one aborts, which
// the fuzzer reports. The harness is built without coverage, so the fuzzer's guidance and
// its time go to the program.
//
// The input is a stream of chunks, each led by one control byte:
//   0x00-0x3F  the next (c & 0x3F) + 1 bytes arrive in one read, when the program waits
//   0x40-0x7F  the same, but typed ahead (during a tone): the interrupt poll sees them
//   0x80-0xFF  (c & 0x7F) ms pass with nothing typed (the lone-Esc wait is 25 ms)
// The run ends when the input runs out or the program quits.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>
#include <type_traits>

#include "app/form_layout.h"
#include "app/main_procedure.h"
#include "forms/console.h"
#include "forms/form_facility.h"
#include "platform/host/terminal/key_decoder.h"
#include "tone/bp.h"

namespace {

constexpr int kFieldColumn = 27;  // every label is 16 characters long, from column 10
constexpr int kFieldWidth = 10;
constexpr int kPromptColumn = 60;
constexpr int kPlayRow = 23;  // where the cursor waits while tones play
constexpr uint8_t kWaitChunk = 0x80;
constexpr uint8_t kTypedAheadChunk = 0x40;
constexpr uint8_t kLengthMask = 0x3F;

// What row 0 from column 60 may show: nothing, the insert indicator, the quit prompt.
constexpr std::string_view kQuitPrompt = "QUIT? (Q/A/I) ";
constexpr std::string_view kPromptAreaStates[] = {
    "                    ",
    "<insert>            ",
    "QUIT? (Q/A/I)       ",
};

static_assert(std::is_standard_layout_v<ToneVariables>,
              "the first tone's frequency is the address of the six variables");

struct InputExhausted {};
struct QuitCalled {};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "form invariant broken: %s\n", what);
  abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

std::string_view text_at(const Screen& screen, int row, int column, size_t length, char* buffer) {
  for (size_t i = 0; i < length; ++i) buffer[i] = screen.cells[row][column + i].character;
  return std::string_view(buffer, length);
}

bool cells_are(const Screen& screen, int row, int from, int to, uint8_t attribute) {
  for (int c = from; c < to; ++c) {
    if (screen.cells[row][c].attribute != attribute) return false;
  }
  return true;
}

bool blank(const Screen& screen, int row, int from, int to) {
  for (int c = from; c < to; ++c) {
    if (screen.cells[row][c].character != ' ') return false;
  }
  return cells_are(screen, row, from, to, kStandardAttribute);
}

const FormRow* form_row_at(int row) {
  for (const FormRow& form_row : kFormLayout) {
    if (form_row.row == row) return &form_row;
  }
  return nullptr;
}

bool is_field_character(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ' ';
}

bool prompt_shown(const Screen& screen) {
  char buffer[kScreenColumns];
  return text_at(screen, 0, kPromptColumn, kQuitPrompt.size(), buffer) == kQuitPrompt;
}

// A row of the form: blank, its label, blank, a field of width 10 holding only what can be
// typed or shown in it, and blank to the end.
void check_form_row(const Screen& screen, const FormRow& row) {
  char buffer[kScreenColumns];
  const int label_end = kLabelColumn + 16;
  check(blank(screen, row.row, 0, kLabelColumn), "cells left of a label");
  check(text_at(screen, row.row, kLabelColumn, 16, buffer) == row.label, "a label");
  check(cells_are(screen, row.row, kLabelColumn, label_end, kStandardAttribute), "label look");
  check(blank(screen, row.row, label_end, kFieldColumn), "the gap before a field");
  check(cells_are(screen, row.row, kFieldColumn, kFieldColumn + kFieldWidth, kFieldAttribute),
        "a field is 10 cells in the field attribute");
  for (char c : text_at(screen, row.row, kFieldColumn, kFieldWidth, buffer)) {
    check(is_field_character(c), "a field shows only what can be typed in it");
  }
  check(blank(screen, row.row, kFieldColumn + kFieldWidth, kScreenColumns),
        "a field's text is at most 10 characters");
}

// Whether the form has been drawn: from the first pass on, the whole of it is on screen.
bool form_shown(const Screen& screen) {
  return screen.cells[kFormLayout[0].row][kLabelColumn].character != ' ';
}

// Before the first form appears the rows of the form are blank; after, all of it is there.
void check_form_area_row(const Screen& screen, int row, bool shown) {
  const FormRow* form_row = form_row_at(row);
  if (shown && form_row != nullptr) {
    check_form_row(screen, *form_row);
  } else {
    check(blank(screen, row, 0, kScreenColumns), "a row of the form area that must be blank");
  }
}

void check_prompt_row(const Screen& screen) {
  char buffer[kScreenColumns];
  check(blank(screen, 0, 0, kPromptColumn), "row 0 left of the prompt area");
  check(cells_are(screen, 0, kPromptColumn, kScreenColumns, kStandardAttribute), "prompt look");
  const std::string_view prompt_area =
      text_at(screen, 0, kPromptColumn, kScreenColumns - kPromptColumn, buffer);
  bool known = false;
  for (std::string_view state : kPromptAreaStates) known = known || prompt_area == state;
  check(known, "the prompt area shows only the prompt or the insert indicator");
}

// What row `row` may show: the prompt row, a row of the form area, or blank below it.
void check_row(const Screen& screen, int row, bool form_is_shown) {
  if (row == 0) return check_prompt_row(screen);
  if (row <= kFormLayout[5].row) return check_form_area_row(screen, row, form_is_shown);
  check(blank(screen, row, 0, kScreenColumns), "rows below the form stay blank");
}

// Eight bytes at a time rather than memcmp, which the address sanitizer intercepts (and
// checks all the memory it reads first) even in a harness built without it.
bool same_row(const Screen& a, const Screen& b, int row) {
  constexpr size_t kRowBytes = sizeof a.cells[row];
  static_assert(kRowBytes % sizeof(uint64_t) == 0);
  const auto* x = reinterpret_cast<const unsigned char*>(a.cells[row]);
  const auto* y = reinterpret_cast<const unsigned char*>(b.cells[row]);
  for (size_t at = 0; at < kRowBytes; at += sizeof(uint64_t)) {
    uint64_t word_x;
    uint64_t word_y;
    memcpy(&word_x, x + at, sizeof word_x);
    memcpy(&word_y, y + at, sizeof word_y);
    if (word_x != word_y) return false;
  }
  return true;
}

// The cursor is in a field, at the quit prompt's answer, or at row 23 once the form is done;
// before the first form (a pause or the prompt typed ahead of it) it may still be at home.
void check_cursor(const Screen& screen) {
  const int row = screen.cursor_row;
  const int column = screen.cursor_column;
  check(row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns,
        "cursor on the screen");
  const bool in_field =
      form_row_at(row) != nullptr && column >= kFieldColumn && column < kFieldColumn + kFieldWidth;
  const bool at_prompt = row == 0 &&
                         column == kPromptColumn + static_cast<int>(kQuitPrompt.size()) &&
                         prompt_shown(screen);
  const bool at_play_row = row == kPlayRow && column == 0;
  const bool at_home_before_form = row == 0 && column == 0 && !form_shown(screen);
  check(in_field || at_prompt || at_play_row || at_home_before_form,
        "cursor in a field, at the prompt or at row 23");
}

void check_variable(const NumericValue& variable) {
  check(isfinite(variable.value), "a variable is a finite number");
  check(variable.width == kStandardWidth && variable.decimals == kStandardDecimals,
        "a variable has width 10 and 0 decimals");
}

// Which tones the pass rules ask for, given the six variables after the form.
struct ExpectedTones {
  const NumericValue* pairs[3][2];
  int count;
};

ExpectedTones expected_tones(const ToneVariables& v) {
  ExpectedTones expected{};
  if (v.FREQ1.value + v.DUR1.value == 0) return expected;
  expected.pairs[expected.count][0] = &v.FREQ1;
  expected.pairs[expected.count++][1] = &v.DUR1;
  if (v.FREQ2.value + v.DUR2.value > 0) {
    expected.pairs[expected.count][0] = &v.FREQ2;
    expected.pairs[expected.count++][1] = &v.DUR2;
  }
  if (v.FREQ3.value + v.DUR3.value > 0) {
    expected.pairs[expected.count][0] = &v.FREQ3;
    expected.pairs[expected.count++][1] = &v.DUR3;
  }
  return expected;
}

// One run of the program over one input.
class FuzzRun final : public Console {
 public:
  FuzzRun(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Only the rows that changed are checked (the rest were checked when they were drawn),
  // all of them when the form first appears.
  void present(const Screen& screen) override {
    check_pass_complete();
    check_cursor(screen);
    const bool form_is_shown = form_shown(screen);
    const bool check_all = !presented_ || form_is_shown != form_shown(last_);
    for (int row = 0; row < kScreenRows; ++row) {
      if (check_all || !same_row(screen, last_, row)) check_row(screen, row, form_is_shown);
    }
    check_variables();
    last_ = screen;
    presented_ = true;
  }

  bool key_waiting() override {
    while (!decoder_.has_key() && next_chunk_typed_ahead()) take_chunk();
    return decoder_.has_key();
  }

  Key wait_key() override {
    while (!decoder_.has_key()) {
      if (at_ >= size_) throw InputExhausted{};
      take_chunk();
    }
    return decoder_.take_key();
  }

  [[noreturn]] void quit(int status) override {
    check_pass_complete();
    check(presented_, "the screen was shown before quitting");
    if (prompt_shown(last_)) {
      check(status == 0 || status == 1, "the quit prompt ends with 0 or 1");
    } else {
      check(status == 0, "the main procedure quits with 0");
      check(last_.cursor_row == kPlayRow && last_.cursor_column == 0, "quit after the form");
      if (variables_ != nullptr) check(expected_tones(*variables_).count == 0, "quit rule");
    }
    throw QuitCalled{};
  }

  // A tone: the first ever is the first pair, so its address is that of the six variables
  // (the first member of a standard-layout struct); each pass then follows the pass rules.
  void tone(const NumericValue& frequency, const NumericValue& duration) {
    check(presented_ && last_.cursor_row == kPlayRow && last_.cursor_column == 0,
          "tones play with the cursor at row 23");
    if (variables_ == nullptr) variables_ = reinterpret_cast<const ToneVariables*>(&frequency);
    if (tones_in_pass_ == 0) {
      expected_ = expected_tones(*variables_);
      check(expected_.count > 0, "no tone when the first pair sums to zero");
    }
    check(tones_in_pass_ < expected_.count, "more tones than the pass rules allow");
    check(&frequency == expected_.pairs[tones_in_pass_][0] &&
              &duration == expected_.pairs[tones_in_pass_][1],
          "the tones the pass rules ask for, in order");
    check_variables();
    ++tones_in_pass_;
  }

  void finish() { check_pass_complete(); }

 private:
  bool next_chunk_typed_ahead() const {
    return at_ < size_ && data_[at_] < kWaitChunk && (data_[at_] & kTypedAheadChunk) != 0;
  }

  void take_chunk() {
    const uint8_t control = data_[at_++];
    if (control >= kWaitChunk) {
      decoder_.wait(int64_t{control & 0x7F} * 1000);
      return;
    }
    size_t length = (control & kLengthMask) + 1u;
    if (length > size_ - at_) length = size_ - at_;
    decoder_.feed(std::string_view(reinterpret_cast<const char*>(data_ + at_), length));
    at_ += length;
  }

  // Once the six variables are known, after each key and at each tone.
  void check_variables() const {
    if (variables_ == nullptr) return;
    for (const FormRow& row : kFormLayout) check_variable(variables_->*row.field);
  }

  // The tones of the last pass were all played before anything else happens.
  void check_pass_complete() {
    if (tones_in_pass_ == 0) return;
    check(tones_in_pass_ == expected_.count, "every tone the pass rules ask for");
    tones_in_pass_ = 0;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  KeyDecoder decoder_;
  Screen last_{};
  bool presented_ = false;
  const ToneVariables* variables_ = nullptr;  // known from the first tone on
  ExpectedTones expected_{};
  int tones_in_pass_ = 0;
};

FuzzRun* g_run = nullptr;

}  // namespace

// The tone routine, replaced: durations run to billions of busy-wait passes, so the fuzzer
// checks which tones are asked for and with what, and plays none.
void BP(const NumericValue& frequency, const NumericValue& duration) {
  g_run->tone(frequency, duration);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRun run(data, size);
  g_run = &run;
  try {
    FormFacility forms(run);
    main_procedure(forms);
  } catch (const InputExhausted&) {
    run.finish();
  } catch (const QuitCalled&) {
  }
  g_run = nullptr;
  return 0;
}
