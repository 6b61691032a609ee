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

Key table_key(std::string_view bytes) {
  if (bytes.size() == 1) return one_byte_key(static_cast<uint8_t>(bytes[0]));
  for (const KeySequence& sequence : key_sequences()) {
    if (sequence.bytes == bytes) return sequence.key;
  }
  return keys::kNone;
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
Key modified_key(std::string_view bytes) {
  if (bytes.size() < 4 || bytes[0] != kEscapeByte) return keys::kNone;
  const char introducer = bytes[1];
  const char final_byte = bytes.back();
  const std::string_view parameters = bytes.substr(2, bytes.size() - 3);
  size_t at = 0;
  const int first = read_parameter(parameters, at);
  if (introducer == 'O') {
    if (at != parameters.size()) return keys::kNone;
    return with_modifier(table_key(std::string{"\x1bO"} + final_byte), first);
  }
  if (introducer != '[' || at == parameters.size() || parameters[at] != ';') return keys::kNone;
  ++at;
  const int modifier = read_parameter(parameters, at);
  if (at != parameters.size() || first < 0) return keys::kNone;
  if (final_byte == '~') {
    return with_modifier(table_key("\x1b[" + std::to_string(first) + "~"), modifier);
  }
  if (first != 1) return keys::kNone;
  return with_modifier(table_key(std::string{"\x1b["} + final_byte), modifier);
}

bool begins_a_string(uint8_t second) {
  for (uint8_t introducer : kStringIntroducers) {
    if (introducer == second) return true;
  }
  return false;
}

// The length of an X10 mouse report `ESC [ M` and three units (a byte each, or a UTF-8
// character in the extended mode) from `bytes`; 0 while it is not all there.
size_t mouse_report_length(std::string_view bytes) {
  size_t at = 3;
  for (size_t unit = 0; unit < kMouseReportUnits; ++unit) {
    if (at >= bytes.size()) return 0;
    const auto lead = static_cast<uint8_t>(bytes[at]);
    at += is_utf8_lead(lead) ? utf8_length(lead) : 1;
  }
  return at <= bytes.size() ? at : 0;
}

}  // namespace

// What the decoder skips byte by byte, keeping nothing of it.
enum class KeyDecoder::Skip : uint8_t {
  kNothing,
  kToFinalByte,  // a sequence longer than any key, to its final byte
  kString,       // a terminal's string (OSC, DCS, APC, PM, SOS), to its terminator
};

// How the bytes at the front of the pending ones stand.
enum class KeyDecoder::Scan : uint8_t {
  kIncomplete,  // a sequence that needs more bytes
  kComplete,    // `length` bytes make one key, known or not
  kBroken,      // `length` bytes began a sequence the next byte cannot continue
  kTooLong,     // no key is this long: skip to the end of the sequence
  kString,      // `length` bytes began a terminal's string: skip to its end
};

struct KeyDecoder::Match {
  Scan scan;
  size_t length;
};

KeyDecoder::Match KeyDecoder::scan(std::string_view bytes) const {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const size_t count = bytes.size();
  if (byte(0) == kEscapeByte) {
    if (count == 1) return {Scan::kIncomplete, 0};
    const uint8_t second = byte(1);
    if (begins_a_string(second)) return {Scan::kString, 2};
    if (second == '[' || second == 'O') {
      size_t at = 2;
      // The Linux console's function keys: ESC [ [ and one letter.
      if (second == '[' && count > 2 && byte(2) == '[') {
        return count < 4 ? Match{Scan::kIncomplete, 0} : Match{Scan::kComplete, 4};
      }
      // A mouse report: its three bytes follow the M and may be anything.
      if (second == '[' && count > 2 && byte(2) == 'M') {
        const size_t length = mouse_report_length(bytes);
        return length == 0 ? Match{Scan::kIncomplete, 0} : Match{Scan::kComplete, length};
      }
      for (; at < count; ++at) {
        if (is_final_byte(byte(at))) return {Scan::kComplete, at + 1};
        if (!is_inner_byte(byte(at))) return {Scan::kBroken, at};
      }
      return count >= kMaxSequenceBytes ? Match{Scan::kTooLong, count}
                                        : Match{Scan::kIncomplete, 0};
    }
    // Alt with a printable or control key comes as Esc and that key; a
    // second Esc or an eighth-bit byte means the first Esc stood alone.
    const bool alt_prefixed = second != kEscapeByte && second < 0x80;
    return {Scan::kComplete, alt_prefixed ? size_t{2} : size_t{1}};
  }
  if (is_utf8_lead(byte(0))) {
    const size_t length = utf8_length(byte(0));
    for (size_t at = 1; at < count && at < length; ++at) {
      if (!is_continuation_byte(byte(at))) return {Scan::kBroken, at};
    }
    return count < length ? Match{Scan::kIncomplete, 0} : Match{Scan::kComplete, length};
  }
  return {Scan::kComplete, 1};
}

void KeyDecoder::decide(std::string_view bytes) {
  Key key = keys::kNone;
  if (bytes.size() == 1 && is_printable(static_cast<uint8_t>(bytes[0]))) {
    key = keys::from_character(bytes[0]);
  } else {
    key = table_key(bytes);
    if (key == keys::kNone) key = modified_key(bytes);
  }
  if (key != keys::kNone) keys_.push_back(key);
}

void KeyDecoder::settle() {
  while (!pending_.empty()) {
    const Match match = scan(pending_);
    switch (match.scan) {
      case Scan::kIncomplete:
        return;
      case Scan::kComplete:
        decide(std::string_view{pending_}.substr(0, match.length));
        break;
      case Scan::kBroken:
        break;  // dropped whole; the byte that broke it is read afresh
      case Scan::kTooLong:
        skipping_ = Skip::kToFinalByte;
        break;
      case Scan::kString:
        skipping_ = Skip::kString;
        string_escape_ = false;
        string_utf8_left_ = 0;
        string_last_byte_ = 0;
        break;
    }
    pending_.erase(0, match.length);
  }
}

// Whether the pending bytes end inside a UTF-8 character (a key, or a mouse report's
// coordinate), which the next byte continues.
bool KeyDecoder::continues_a_character() const {
  const size_t count = pending_.size();
  for (size_t back = 1; back <= count && back < 4; ++back) {
    const auto byte = static_cast<uint8_t>(pending_[count - back]);
    if (is_utf8_lead(byte)) return utf8_length(byte) > back;
    if (!is_continuation_byte(byte)) return false;
  }
  return false;
}

// Inside a terminal's string: true while `byte` belongs to it. Its end is BEL or ST, an
// Esc and a backslash (the 8-bit ST arrives here as that); CAN and SUB abandon it; any
// other Esc ends it too and begins a sequence of its own. Its text may hold UTF-8 characters, whose
// bytes are followed so that none is taken for an 8-bit control.
bool KeyDecoder::skip_string(uint8_t byte) {
  if (string_escape_) {
    string_escape_ = false;
    skipping_ = Skip::kNothing;
    if (byte == kStringTerminator) return true;
    pending_.push_back(static_cast<char>(kEscapeByte));
    return false;
  }
  if (byte == kEscapeByte) string_escape_ = true;
  if (byte == kBellByte || byte == kCancelByte || byte == kSubstituteByte) {
    skipping_ = Skip::kNothing;
  }
  if (string_utf8_left_ > 0 && is_continuation_byte(byte)) {
    --string_utf8_left_;
  } else {
    string_utf8_left_ = is_utf8_lead(byte) ? static_cast<uint8_t>(utf8_length(byte) - 1) : 0;
  }
  string_last_byte_ = byte;
  return true;
}

// True when `byte` is part of what is being skipped, and so taken no further.
bool KeyDecoder::skip(uint8_t byte) {
  switch (skipping_) {
    case Skip::kNothing:
      return false;
    case Skip::kToFinalByte:
      if (is_final_byte(byte) || is_inner_byte(byte)) {
        if (is_final_byte(byte)) skipping_ = Skip::kNothing;
        return true;
      }
      skipping_ = Skip::kNothing;  // not part of the sequence: a key of its own
      return false;
    case Skip::kString:
      return skip_string(byte);
  }
  return false;
}

void KeyDecoder::take(uint8_t byte) {
  if (skip(byte)) return;
  pending_.push_back(static_cast<char>(byte));
  settle();
}

void KeyDecoder::feed(uint8_t byte) {
  quiet_us_ = 0;
  const bool in_string = skipping_ == Skip::kString;
  if (in_string && string_last_byte_ == kUtf8C1Lead && byte == kRawStringTerminator) {
    skipping_ = Skip::kNothing;  // ST as UTF-8 (C2 9C), its C2 already skipped
    return;
  }
  // An 8-bit control, raw or as UTF-8, is taken as the Esc sequence it stands for.
  const bool utf8_c1 =
      is_c1(byte) && pending_.size() == 1 && static_cast<uint8_t>(pending_[0]) == kUtf8C1Lead;
  const bool raw_c1 =
      is_c1(byte) && !continues_a_character() && !(in_string && string_utf8_left_ > 0);
  if (!utf8_c1 && !raw_c1) return take(byte);
  if (utf8_c1) pending_.clear();  // its C2
  take(kEscapeByte);
  take(static_cast<uint8_t>(byte - kC1Offset));
}

void KeyDecoder::feed(std::string_view bytes) {
  for (const char byte : bytes) feed(static_cast<uint8_t>(byte));
}

bool KeyDecoder::unfinished() const { return !pending_.empty() || skipping_ != Skip::kNothing; }

void KeyDecoder::forget_unfinished() {
  pending_.clear();
  skipping_ = Skip::kNothing;
  string_escape_ = false;
  string_utf8_left_ = 0;
  string_last_byte_ = 0;
}

void KeyDecoder::wait(int64_t elapsed_us) {
  if (!unfinished()) return;
  quiet_us_ += elapsed_us;
  if (quiet_us_ < kLoneEscapeWaitUs) return;
  // Nothing came in time: what is held is a key on its own (a lone Esc) or
  // the start of a sequence that will never be finished.
  decide(pending_);
  forget_unfinished();
  quiet_us_ = 0;
}

Key KeyDecoder::take_key() {
  if (keys_.empty()) return keys::kNone;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

int64_t KeyDecoder::us_until_decision() const {
  return unfinished() ? kLoneEscapeWaitUs - quiet_us_ : -1;
}
