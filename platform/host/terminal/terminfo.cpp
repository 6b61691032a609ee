#include "platform/host/terminal/terminfo.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace terminal {
namespace {

// A compiled entry: a header of six little-endian 16-bit numbers, the names, the booleans,
// the numbers, then the string capabilities as offsets into a string table.
constexpr uint16_t kLegacyMagic = 0432;     // numbers of 16 bits
constexpr uint16_t kExtendedMagic = 01036;  // numbers of 32 bits
constexpr size_t kHeaderBytes = 12;
constexpr uint16_t kFirstMissingOffset = 0xFFFE;  // absent (-1) or cancelled (-2)
constexpr size_t kLargestEntryBytes = 1 << 16;

uint16_t little_endian_16(std::string_view bytes, size_t at) {
  const auto byte = [bytes](size_t i) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[i]));
  };
  return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8);
}

// The whole of a regular file no larger than any entry; opened without blocking, so that
// a FIFO or a device where an entry should be is no entry rather than a hang.
std::optional<std::string> read_entry_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<size_t>(status.st_size) <= kLargestEntryBytes) {
    std::string entry(static_cast<size_t>(status.st_size), '\0');
    if (read(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size())) {
      bytes = std::move(entry);
    }
  }
  close(fd);
  return bytes;
}

}  // namespace

std::optional<TerminfoEntry> TerminfoEntry::parse(std::string bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  std::array<size_t, 6> header{};
  for (size_t i = 0; i < header.size(); ++i) header[i] = little_endian_16(bytes, 2 * i);
  const auto [magic, names_bytes, booleans, numbers, strings, table_bytes] = header;
  if (magic != kLegacyMagic && magic != kExtendedMagic) return std::nullopt;
  const size_t number_bytes = magic == kLegacyMagic ? 2 : 4;
  size_t offsets_at = kHeaderBytes + names_bytes + booleans;
  offsets_at += offsets_at % 2;  // the numbers start on an even byte
  offsets_at += numbers * number_bytes;
  const size_t table_at = offsets_at + 2 * strings;
  if (table_at + table_bytes > bytes.size()) return std::nullopt;
  for (size_t i = 0; i < strings; ++i) {
    const uint16_t offset = little_endian_16(bytes, offsets_at + 2 * i);
    if (offset < kFirstMissingOffset && offset >= table_bytes) return std::nullopt;
  }
  TerminfoEntry entry;
  entry.bytes_ = std::move(bytes);
  entry.offsets_at_ = offsets_at;
  entry.strings_ = strings;
  entry.table_at_ = table_at;
  entry.table_bytes_ = table_bytes;
  entry.read_extended(table_at + table_bytes, number_bytes);
  return entry;
}

// The extended part, where there is one: a header of five 16-bit numbers (booleans,
// numbers, strings, the items of the table, its bytes), the booleans, the numbers, the
// string offsets, then one name offset a capability; the table holds the strings, then the
// names. A part that does not hold together is passed over: the standard part stands.
void TerminfoEntry::read_extended(size_t at, size_t number_bytes) {
  constexpr size_t kExtendedHeaderBytes = 10;
  at += at % 2;
  if (at + kExtendedHeaderBytes > bytes_.size()) return;
  std::array<size_t, 5> header{};
  for (size_t i = 0; i < header.size(); ++i) header[i] = little_endian_16(bytes_, at + 2 * i);
  const auto [booleans, numbers, strings, items, table_bytes] = header;
  if (items != strings + booleans + numbers + strings) return;
  size_t offsets_at = at + kExtendedHeaderBytes + booleans;
  offsets_at += offsets_at % 2;
  offsets_at += numbers * number_bytes;
  const size_t names_offsets_at = offsets_at + 2 * strings;
  const size_t table_at = names_offsets_at + 2 * (booleans + numbers + strings);
  if (table_at + table_bytes > bytes_.size()) return;
  const std::string_view table = std::string_view{bytes_}.substr(table_at, table_bytes);
  const auto text_at = [table](size_t offset) -> std::optional<std::string_view> {
    if (offset >= table.size()) return std::nullopt;
    const std::string_view rest = table.substr(offset);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(0, end);
  };
  // The names follow the last string's end.
  size_t names_at = 0;
  for (size_t i = 0; i < strings; ++i) {
    const uint16_t offset = little_endian_16(bytes_, offsets_at + 2 * i);
    if (offset >= kFirstMissingOffset) continue;
    const auto text = text_at(offset);
    if (!text) return;
    names_at = std::max(names_at, offset + text->size() + 1);
  }
  std::vector<std::pair<std::string, std::string>> named;
  for (size_t i = 0; i < strings; ++i) {
    const uint16_t offset = little_endian_16(bytes_, offsets_at + 2 * i);
    const uint16_t name_offset =
        little_endian_16(bytes_, names_offsets_at + 2 * (booleans + numbers + i));
    const auto name = text_at(names_at + name_offset);
    if (!name) return;
    if (offset < kFirstMissingOffset) named.emplace_back(*name, *text_at(offset));
  }
  extended_strings_ = std::move(named);
}

std::optional<std::string_view> TerminfoEntry::extended_string(std::string_view name) const {
  for (const auto& [own_name, value] : extended_strings_) {
    if (own_name == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> TerminfoEntry::string(size_t index) const {
  if (index >= strings_) return std::nullopt;
  const uint16_t offset = little_endian_16(bytes_, offsets_at_ + 2 * index);
  if (offset >= kFirstMissingOffset) return std::nullopt;
  const std::string_view rest =
      std::string_view{bytes_}.substr(table_at_ + offset, table_bytes_ - offset);
  return rest.substr(0, rest.find('\0'));
}

std::optional<TerminfoEntry> find_terminfo_entry(std::string_view name,
                                                 const std::vector<std::string>& directories) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  char hex_initial[3];
  snprintf(hex_initial, sizeof hex_initial, "%02x", static_cast<uint8_t>(name[0]));
  for (const std::string& directory : directories) {
    // Entries sit under their first letter, or under its hex code on some systems.
    for (const std::string& initial : {std::string(1, name[0]), std::string{hex_initial}}) {
      auto bytes = read_entry_file(directory + "/" + initial + "/" + std::string{name});
      if (!bytes) continue;
      if (auto entry = TerminfoEntry::parse(std::move(*bytes))) return entry;
    }
  }
  return std::nullopt;
}

std::vector<std::string> terminfo_directories() {
  std::vector<std::string> directories;
  if (const char* own = getenv("TERMINFO"); own != nullptr && *own != '\0') {
    directories.emplace_back(own);
  }
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') {
    directories.push_back(std::string{home} + "/.terminfo");
  }
  const std::vector<std::string> system{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  if (const char* list = getenv("TERMINFO_DIRS"); list != nullptr) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::string_view directory = rest.substr(0, rest.find(':'));
      if (!directory.empty()) directories.emplace_back(directory);
      rest.remove_prefix(std::min(rest.size(), directory.size() + 1));
    }
  }
  directories.insert(directories.end(), system.begin(), system.end());
  return directories;
}

std::optional<TerminfoEntry> own_terminfo_entry() {
  const char* const term = getenv("TERM");
  if (term == nullptr) return std::nullopt;
  return find_terminfo_entry(term, terminfo_directories());
}

}  // namespace terminal
