// A compiled terminfo entry written byte by byte, for the tests that read entries: the
// header, the names, no booleans, `numbers` numbers (all absent), the string capabilities
// given at their indices, the rest absent, and the extended strings given by name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

struct EntryLayout {
  uint16_t magic = 0432;  // 0432: numbers of 16 bits; 01036: of 32 bits
  size_t numbers = 0;     // how many numbers
  size_t strings = 0;     // how many string offsets, at least one past the last given
};

using NamedStrings = std::vector<std::pair<std::string, std::string>>;

// The extended part: no booleans or numbers, the strings' offsets, their names' offsets, then
// the values and the names.
inline std::string extended_part(const NamedStrings& strings) {
  std::string offsets;
  std::string values;
  std::string names;
  const auto put16 = [](std::string& bytes, size_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
  };
  for (const auto& [name, value] : strings) {
    put16(offsets, values.size());
    values += value + '\0';
  }
  for (const auto& [name, value] : strings) {
    put16(offsets, names.size());
    names += name + '\0';
  }
  std::string header;
  for (size_t value :
       {size_t{0}, size_t{0}, strings.size(), 2 * strings.size(), values.size() + names.size()}) {
    put16(header, value);
  }
  return header + offsets + values + names;
}

inline std::string compiled_entry(const std::vector<std::pair<size_t, std::string>>& strings,
                                  EntryLayout layout = {}, const NamedStrings& extended = {}) {
  for (const auto& given : strings) layout.strings = std::max(layout.strings, given.first + 1);
  std::string names = "test|a test entry";
  names.push_back('\0');
  std::vector<size_t> offsets(layout.strings, 0xFFFF);
  std::string table;
  for (const auto& [index, text] : strings) {
    offsets[index] = table.size();
    table += text;
    table.push_back('\0');
  }
  std::string bytes;
  const auto put16 = [&bytes](size_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
  };
  for (size_t value : {size_t{layout.magic}, names.size(), size_t{0}, layout.numbers,
                       layout.strings, table.size()}) {
    put16(value);
  }
  bytes += names;
  if (bytes.size() % 2 != 0) bytes.push_back('\0');
  bytes.append(layout.numbers * (layout.magic == 0432 ? 2 : 4), '\xff');
  for (size_t offset : offsets) put16(offset);
  bytes += table;
  if (extended.empty()) return bytes;
  if (bytes.size() % 2 != 0) bytes.push_back('\0');
  return bytes + extended_part(extended);
}
