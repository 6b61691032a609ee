#include "platform/host/terminal/key_decoder.h"

namespace {

constexpr uint8_t kEscapeByte = 0x1B;
constexpr size_t kMaxSequenceBytes = 32;  // longer than any key; more is garbage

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
constexpr bool is_final_byte(uint8_t byte) {
  // '$' is rxvt's Shift mark at the end of a sequence; no key uses it as an
  // intermediate byte.
  return (byte >= 0x40 && byte <= 0x7E) || byte == '$';
}
constexpr bool is_inner_byte(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
constexpr bool is_continuation_byte(uint8_t byte) { return (byte & 0xC0) == 0x80; }
constexpr bool is_utf8_lead(uint8_t byte) { return byte >= 0xC2 && byte <= 0xF4; }
constexpr size_t utf8_length(uint8_t lead) { return lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4); }

Key table_key(std::string_view bytes) {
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

}  // namespace

// How the bytes at the front of the pending ones stand.
enum class KeyDecoder::Scan : uint8_t {
  kIncomplete,  // a sequence that needs more bytes
  kComplete,    // `length` bytes make one key, known or not
  kBroken,      // `length` bytes began a sequence the next byte cannot continue
  kTooLong,     // no key is this long: skip to the end of the sequence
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
    if (second == '[' || second == 'O') {
      size_t at = 2;
      // The Linux console's function keys: ESC [ [ and one letter.
      if (second == '[' && count > 2 && byte(2) == '[') {
        return count < 4 ? Match{Scan::kIncomplete, 0} : Match{Scan::kComplete, 4};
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
        discarding_ = true;
        break;
    }
    pending_.erase(0, match.length);
  }
}

void KeyDecoder::feed(uint8_t byte) {
  quiet_us_ = 0;
  if (discarding_) {
    if (is_final_byte(byte)) discarding_ = false;
    if (is_final_byte(byte) || is_inner_byte(byte)) return;
    discarding_ = false;  // not part of the sequence: a key of its own
  }
  pending_.push_back(static_cast<char>(byte));
  settle();
}

void KeyDecoder::feed(std::string_view bytes) {
  for (const char byte : bytes) feed(static_cast<uint8_t>(byte));
}

void KeyDecoder::wait(int64_t elapsed_us) {
  if (pending_.empty()) return;
  quiet_us_ += elapsed_us;
  if (quiet_us_ < kLoneEscapeWaitUs) return;
  // Nothing came in time: what is held is a key on its own (a lone Esc) or
  // the start of a sequence that will never be finished.
  decide(pending_);
  pending_.clear();
  quiet_us_ = 0;
}

Key KeyDecoder::take_key() {
  if (keys_.empty()) return keys::kNone;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

int64_t KeyDecoder::us_until_decision() const {
  return pending_.empty() ? -1 : kLoneEscapeWaitUs - quiet_us_;
}
