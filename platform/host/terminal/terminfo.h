// Compiled terminfo entries (term(5)), read by the program itself: the terminal's own word on
// how its cursor moves, which bytes its keys send and how its keypad is switched. Only string
// capabilities are read, by their standard index.
#pragma once

#include <stddef.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace terminal {

// The standard indices of the string capabilities the program reads.
namespace capability {
constexpr size_t kCursorAddress = 10;      // cup
constexpr size_t kKeyBackspace = 55;       // kbs
constexpr size_t kKeyDelete = 59;          // kdch1
constexpr size_t kKeyDown = 61;            // kcud1
constexpr size_t kKeyF0 = 65;              // kf0, then kf1, kf10, kf2 ... kf9 (66 to 75)
constexpr size_t kKeyHome = 76;            // khome
constexpr size_t kKeyInsert = 77;          // kich1
constexpr size_t kKeyLeft = 79;            // kcub1
constexpr size_t kKeyPageDown = 81;        // knp
constexpr size_t kKeyPageUp = 82;          // kpp
constexpr size_t kKeyRight = 83;           // kcuf1
constexpr size_t kKeyUp = 87;              // kcuu1
constexpr size_t kKeypadLocal = 88;        // rmkx: the keypad and cursor keys as the user had them
constexpr size_t kKeypadTransmit = 89;     // smkx: ... as the entry's key strings describe them
constexpr size_t kKeyBackTab = 148;        // kcbt
constexpr size_t kKeyEnd = 164;            // kend
constexpr size_t kKeyEnter = 165;          // kent, the keypad's Enter
constexpr size_t kKeyShiftDelete = 191;    // kDC
constexpr size_t kKeyShiftEnd = 194;       // kEND
constexpr size_t kKeyShiftHome = 199;      // kHOM
constexpr size_t kKeyShiftInsert = 200;    // kIC
constexpr size_t kKeyShiftLeft = 201;      // kLFT
constexpr size_t kKeyShiftPageDown = 204;  // kNXT
constexpr size_t kKeyShiftPageUp = 206;    // kPRV
constexpr size_t kKeyShiftRight = 210;     // kRIT
constexpr size_t kKeyF11 = 216;            // kf11, then kf12
}  // namespace capability

class TerminfoEntry {
 public:
  // The entry those bytes hold, or nullopt when they hold none (a wrong magic number, a
  // header that promises more than there is, an offset past the string table).
  static std::optional<TerminfoEntry> parse(std::string bytes);

  // The string capability at `index`, as stored (escapes already compiled, padding such as
  // `$<5>` still in it); nullopt when the entry lacks it or cancels it.
  std::optional<std::string_view> string(size_t index) const;

  // An extended string capability, one named by the entry itself (as kHOM5 for Ctrl-Home);
  // nullopt when the entry has none of that name.
  std::optional<std::string_view> extended_string(std::string_view name) const;

 private:
  TerminfoEntry() = default;
  void read_extended(size_t at, size_t number_bytes);

  std::string bytes_;
  size_t offsets_at_ = 0;  // where the string offsets start
  size_t strings_ = 0;     // how many there are
  size_t table_at_ = 0;    // where the string table starts
  size_t table_bytes_ = 0;
  std::vector<std::pair<std::string, std::string>> extended_strings_;  // name, value
};

// The entry `name`, looked for in `directories` in order; nullopt when none holds it. A name
// with a slash is no entry: it never reaches out of the folders.
std::optional<TerminfoEntry> find_terminfo_entry(std::string_view name,
                                                 const std::vector<std::string>& directories);

// Where terminfo entries are looked for, as the terminfo library does: $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then the system's folders.
std::vector<std::string> terminfo_directories();

// The entry of this process's terminal, as TERM names it; nullopt when TERM is unset or has
// no entry here.
std::optional<TerminfoEntry> own_terminfo_entry();

}  // namespace terminal
