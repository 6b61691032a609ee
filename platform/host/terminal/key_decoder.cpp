#include "platform/host/terminal/key_decoder.h"

#include <array>

namespace {

constexpr uint8_t kEscapeByte = 0x1B;
constexpr uint8_t kBellByte = 0x07;    // ends an OSC string, as xterm allows
constexpr uint8_t kCancelByte = 0x18;  // CAN and SUB abandon a string
constexpr uint8_t kSubstituteByte = 0x1A;
constexpr uint8_t kStringTerminator = '\\';  // ESC \ (ST)
constexpr size_t kMaxSequenceBytes = 32;     // longer than any key; more is garbage
constexpr size_t kMouseReportUnits = 3;      // ESC [ M, then button, column and row

// The 8-bit controls 0x80-0x9F stand for ESC and the byte 0x40 lower: 0x9B is CSI,
// ESC [. A terminal sends them raw, or as UTF-8 (C2 80 to C2 9F).
constexpr uint8_t kFirstC1 = 0x80;
constexpr uint8_t kLastC1 = 0x9F;
constexpr uint8_t kUtf8C1Lead = 0xC2;
constexpr uint8_t kC1Offset = 0x40;
constexpr uint8_t kRawStringTerminator = 0x9C;

// What a terminal that is not UTF-8 sets on a key's byte for Meta (Alt).
constexpr uint8_t kMetaBit = 0x80;

// ESC and these begin a string a terminal may send in reply (never a key): OSC (a
// colour, a title), DCS, APC, PM, SOS. It runs to ST, or BEL.
constexpr uint8_t kStringIntroducers[] = {']', 'P', '_', '^', 'X'};

// What the cursor and editing keys become with Ctrl or Alt held: the BIOS
// gives each combination its own code, Shift alone changes nothing.
struct ModifiedKey {
  Key plain;
  Key with_ctrl;
  Key with_alt;
};
constexpr ModifiedKey kModifiedKeys[] = {
    {keys::kHome,     keys::kCtrlHome,  0x9700},
    {keys::kEnd,      keys::kCtrlEnd,   0x9F00},
    {keys::kPageUp,   0x8400,           0x9900},
    {keys::kPageDown, 0x7600,           0xA100},
    {keys::kUp,       0x8D00,           0x9800},
    {keys::kDown,     0x9100,           0xA000},
    {keys::kLeft,     keys::kCtrlLeft,  0x9B00},
    {keys::kRight,    keys::kCtrlRight, 0x9D00},
    {keys::kInsert,   0x9200,           0xA200},
    {keys::kDelete,   0x9300,           0xA300},
};

// CSI 1;<m>P to S are F1 to F4 with a modifier, never a modified CSI P (st's Del).
constexpr std::string_view kModifiedFunctionKeyFinals = "PQRS";

// The modifier parameter m of CSI 1;<m>X: m-1 is a mask of these.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;
constexpr int kHighestModifier = 16;  // Shift, Alt, Ctrl and Meta all held

constexpr bool is_printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }
constexpr bool is_c1(uint8_t byte) { return byte >= kFirstC1 && byte <= kLastC1; }
constexpr bool is_final_byte(uint8_t byte) {
  // '$' is rxvt's Shift mark at the end of a sequence; no key uses it as an
  // intermediate byte.
  return (byte >= 0x40 && byte <= 0x7E) || byte == '$';
}
constexpr bool is_inner_byte(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
constexpr bool is_continuation_byte(uint8_t byte) { return (byte & 0xC0) == 0x80; }
constexpr bool is_utf8_lead(uint8_t byte) { return byte >= 0xC2 && byte <= 0xF4; }
constexpr size_t utf8_length(uint8_t lead) { return lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4); }

// Keys of one byte, the most frequent by far, indexed once from the table.
Key one_byte_key(uint8_t byte) {
  static const std::array<Key, 256> index = [] {
    std::array<Key, 256> keys{};
    keys.fill(keys::kNone);
    for (const KeySequence& sequence : key_sequences()) {
      if (sequence.bytes.size() == 1) keys[static_cast<uint8_t>(sequence.bytes[0])] = sequence.key;
    }
    return keys;
  }();
  return index[byte];
}

// The key of a whole sequence: the terminal's own rows first, then the table's.
Key table_key(std::string_view bytes, std::span<const TerminalKey> own) {
  for (const TerminalKey& row : own) {
    if (row.bytes == bytes) return row.key;
  }
  if (bytes.size() == 1) return one_byte_key(static_cast<uint8_t>(bytes[0]));
  for (const KeySequence& sequence : key_sequences()) {
    if (sequence.bytes == bytes) return sequence.key;
  }
  return keys::kNone;
}

// Whether the terminal's own rows name `bytes`, as a key or as none.
bool is_terminal_key(std::string_view bytes, std::span<const TerminalKey> own) {
  for (const TerminalKey& row : own) {
    if (row.bytes == bytes) return true;
  }
  return false;
}

Key with_modifier(Key plain, int modifier) {
  if (plain == keys::kNone || modifier < 1 || modifier > kHighestModifier) return keys::kNone;
  const int mask = modifier - 1;
  if ((mask & ~kShiftBit) == 0) return plain;
  for (const ModifiedKey& row : kModifiedKeys) {
    if (row.plain != plain) continue;
    return (mask & kCtrlBit) != 0 ? row.with_ctrl : (mask & kAltBit) != 0 ? row.with_alt : plain;
  }
  return keys::kNone;
}

// Reads the decimal parameter of a sequence at `at`, moving past it; -1 when there is none.
int read_parameter(std::string_view text, size_t& at) {
  int value = -1;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 1000) {
    value = (value < 0 ? 0 : value * 10) + (text[at] - '0');
    ++at;
  }
  return value;
}

// The modifier forms: CSI 1;<m>X stands for CSI X, CSI <n>;<m>~ for
// CSI <n>~, and the older SS3 <m>X for SS3 X, each with modifier m.
Key modified_key(std::string_view bytes, std::span<const TerminalKey> own) {
  if (bytes.size() < 4 || bytes[0] != kEscapeByte) return keys::kNone;
  const char introducer = bytes[1];
  const char final_byte = bytes.back();
  const std::string_view parameters = bytes.substr(2, bytes.size() - 3);
  size_t at = 0;
  const int first = read_parameter(parameters, at);
  if (introducer == 'O') {
    if (at != parameters.size()) return keys::kNone;
    return with_modifier(table_key(std::string{"\x1bO"} + final_byte, own), first);
  }
  if (introducer != '[' || at == parameters.size() || parameters[at] != ';') return keys::kNone;
  ++at;
  const int modifier = read_parameter(parameters, at);
  if (at != parameters.size() || first < 0) return keys::kNone;
  if (final_byte == '~') {
    return with_modifier(table_key("\x1b[" + std::to_string(first) + "~", own), modifier);
  }
  if (first != 1 || kModifiedFunctionKeyFinals.find(final_byte) != std::string_view::npos) {
    return keys::kNone;
  }
  return with_modifier(table_key(std::string{"\x1b["} + final_byte, own), modifier);
}

bool begins_a_string(uint8_t second) {
  for (uint8_t introducer : kStringIntroducers) {
    if (introducer == second) return true;
  }
  return false;
}

// The length of an X10 mouse report `ESC [ M` and three units (a byte each, or a UTF-8
// character in the extended mode) from `bytes`; 0 while it is not all there.
size_t mouse_report_length(std::string_view bytes, bool utf8) {
  size_t at = 3;
  for (size_t unit = 0; unit < kMouseReportUnits; ++unit) {
    if (at >= bytes.size()) return 0;
    const auto lead = static_cast<uint8_t>(bytes[at]);
    at += utf8 && is_utf8_lead(lead) ? utf8_length(lead) : 1;
  }
  return at <= bytes.size() ? at : 0;
}

}  // namespace

void KeyDecoder::decide(std::string_view bytes) {
  Key key = keys::kNone;
  if (bytes.size() == 1 && is_printable(static_cast<uint8_t>(bytes[0]))) {
    key = keys::from_character(bytes[0]);
  } else {
    key = table_key(bytes, terminal_keys_);
    if (key == keys::kNone && !is_terminal_key(bytes, terminal_keys_)) {
      key = modified_key(bytes, terminal_keys_);
    }
  }
  if (key != keys::kNone) keys_.push_back(key);
}

bool KeyDecoder::starts_a_character(uint8_t byte) const {
  return encoding_ == InputEncoding::kUtf8 && is_utf8_lead(byte);
}

// A byte with the eighth bit set for Meta: the key of Esc and its seven bits (E3 is ESC c,
// Alt-c). Never the start of a sequence: ESC [ and ESC O are keys of no row.
void KeyDecoder::decide_meta(uint8_t byte) {
  const char alt_prefixed[] = {static_cast<char>(kEscapeByte), static_cast<char>(byte & ~kMetaBit)};
  decide({alt_prefixed, sizeof alt_prefixed});
}

// The key in progress is complete: decided, and nothing is held any more.
void KeyDecoder::decide_pending() {
  decide(pending_);
  pending_.clear();
  state_ = State::kGround;
}

// What was held cannot go on with `byte`: it is dropped whole, and `byte` read afresh.
void KeyDecoder::start_again_with(uint8_t byte) {
  pending_.clear();
  state_ = State::kGround;
  ground(byte);
}

void KeyDecoder::ground(uint8_t byte) {
  if (byte == kEscapeByte) {
    pending_.assign(1, static_cast<char>(byte));
    state_ = State::kEscape;
  } else if (starts_a_character(byte)) {
    pending_.assign(1, static_cast<char>(byte));
    state_ = State::kCharacter;
  } else if ((byte & kMetaBit) != 0 && encoding_ == InputEncoding::kEightBit) {
    decide_meta(byte);
  } else {
    const char single = static_cast<char>(byte);
    decide({&single, 1});
  }
}

// Alt with a printable or control key comes as Esc and that key; a second Esc or an
// eighth-bit byte means the first Esc stood alone.
void KeyDecoder::escape(uint8_t byte) {
  if (begins_a_string(byte)) {
    pending_.clear();
    state_ = State::kString;
  } else if (byte == '[' || byte == 'O') {
    pending_.push_back(static_cast<char>(byte));
    state_ = State::kControlSequence;
  } else if (byte == kEscapeByte) {
    decide(pending_);  // the Esc key; the new Esc is held in its place
  } else if (byte >= 0x80) {
    decide(pending_);
    start_again_with(byte);
  } else {
    pending_.push_back(static_cast<char>(byte));
    decide_pending();
  }
}

void KeyDecoder::control_sequence(uint8_t byte) {
  pending_.push_back(static_cast<char>(byte));
  const size_t count = pending_.size();
  const bool csi = pending_[1] == '[';
  // The Linux console's function keys: ESC [ [ and one letter.
  if (csi && pending_[2] == '[') {
    if (count == 4) decide_pending();
    return;
  }
  // A mouse report: its three bytes follow the M and may be anything.
  if (csi && pending_[2] == 'M') {
    if (count > 3 && mouse_report_length(pending_, encoding_ == InputEncoding::kUtf8) == count)
      decide_pending();
    return;
  }
  if (is_final_byte(byte)) return decide_pending();
  if (!is_inner_byte(byte)) {
    pending_.pop_back();
    return start_again_with(byte);
  }
  if (count >= kMaxSequenceBytes) {
    pending_.clear();
    state_ = State::kOverlongSequence;
  }
}

void KeyDecoder::character(uint8_t byte) {
  if (!is_continuation_byte(byte)) return start_again_with(byte);
  pending_.push_back(static_cast<char>(byte));
  if (pending_.size() == utf8_length(static_cast<uint8_t>(pending_[0]))) decide_pending();
}

void KeyDecoder::overlong_sequence(uint8_t byte) {
  if (is_final_byte(byte)) {
    state_ = State::kGround;
  } else if (!is_inner_byte(byte)) {
    state_ = State::kGround;  // not part of the sequence: a key of its own
    ground(byte);
  }
}

// A terminal's string ends with BEL or ST, an Esc and a backslash (the 8-bit ST arrives
// here as that); CAN and SUB abandon it; any other Esc ends it too and begins a sequence of
// its own. Its text may hold UTF-8 characters, whose bytes are followed so that none is
// taken for an 8-bit control.
void KeyDecoder::string(uint8_t byte) {
  if (byte == kEscapeByte) {
    state_ = State::kStringEscape;
  } else if (byte == kBellByte || byte == kCancelByte || byte == kSubstituteByte) {
    state_ = State::kGround;
  } else if (starts_a_character(byte)) {
    string_lead_ = byte;
    string_continuations_due_ = static_cast<uint8_t>(utf8_length(byte) - 1);
    state_ = State::kStringCharacter;
  }
}

void KeyDecoder::string_character(uint8_t byte) {
  if (string_lead_ == kUtf8C1Lead && byte == kRawStringTerminator) {
    state_ = State::kGround;  // ST as UTF-8 (C2 9C)
  } else if (!is_continuation_byte(byte)) {
    state_ = State::kString;
    string(byte);
  } else if (--string_continuations_due_ == 0) {
    state_ = State::kString;
  }
}

void KeyDecoder::string_escape(uint8_t byte) {
  if (byte == kStringTerminator) {
    state_ = State::kGround;
    return;
  }
  pending_.assign(1, static_cast<char>(kEscapeByte));
  state_ = State::kEscape;
  escape(byte);
}

void KeyDecoder::take(uint8_t byte) {
  switch (state_) {
    case State::kGround:
      return ground(byte);
    case State::kEscape:
      return escape(byte);
    case State::kControlSequence:
      return control_sequence(byte);
    case State::kCharacter:
      return character(byte);
    case State::kOverlongSequence:
      return overlong_sequence(byte);
    case State::kString:
      return string(byte);
    case State::kStringCharacter:
      return string_character(byte);
    case State::kStringEscape:
      return string_escape(byte);
  }
}

// Whether the next byte continues a UTF-8 character: a key's, a string's, or a mouse
// report's coordinate.
bool KeyDecoder::continues_a_character() const {
  switch (state_) {
    case State::kCharacter:
    case State::kStringCharacter:
      return true;
    case State::kControlSequence:
      for (size_t back = 1; back <= pending_.size() && back < 4; ++back) {
        const auto byte = static_cast<uint8_t>(pending_[pending_.size() - back]);
        if (starts_a_character(byte)) return utf8_length(byte) > back;
        if (!is_continuation_byte(byte)) return false;
      }
      return false;
    default:
      return false;
  }
}

void KeyDecoder::feed(uint8_t byte) {
  quiet_us_ = 0;
  // An 8-bit control, raw or as UTF-8 (C2 80 to C2 9F), is taken as the Esc sequence it
  // stands for; in a string, C2 9C is its terminator.
  const bool utf8_c1 = state_ == State::kCharacter && pending_.size() == 1 &&
                       static_cast<uint8_t>(pending_[0]) == kUtf8C1Lead;
  if (!is_c1(byte) || (!utf8_c1 && continues_a_character())) return take(byte);
  if (utf8_c1) {
    pending_.clear();  // its C2
    state_ = State::kGround;
  }
  take(kEscapeByte);
  take(static_cast<uint8_t>(byte - kC1Offset));
}

void KeyDecoder::feed(std::string_view bytes) {
  for (const char byte : bytes) feed(static_cast<uint8_t>(byte));
}

void KeyDecoder::wait(int64_t elapsed_us) {
  if (state_ == State::kGround) return;
  quiet_us_ += elapsed_us;
  if (quiet_us_ < kLoneEscapeWaitUs) return;
  // Nothing came in time: what is held is a key on its own (a lone Esc, a lone lead byte) or
  // the start of a sequence that will never be finished; a string or a sequence being
  // skipped is over.
  if (state_ == State::kCharacter && pending_.size() == 1) {
    decide_meta(static_cast<uint8_t>(pending_[0]));
    pending_.clear();
    state_ = State::kGround;
  } else {
    decide_pending();
  }
  quiet_us_ = 0;
}

Key KeyDecoder::take_key() {
  if (keys_.empty()) return keys::kNone;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

int64_t KeyDecoder::us_until_decision() const {
  return state_ == State::kGround ? -1 : kLoneEscapeWaitUs - quiet_us_;
}
