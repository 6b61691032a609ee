// Names for parameterised cases, made from the words that describe them, so that a
// failure says which row of a table it was: "Esc at once" -> EscAtOnce,
// "-440 and 440" -> Minus440And440, "Ctrl-Break's key" -> CtrlBreaksKey.
#pragma once

#include <ctype.h>
#include <gtest/gtest.h>

#include <string>

inline std::string case_name(const char* what) {
  std::string name;
  bool word_starts = true;
  for (const char* c = what; *c != '\0'; ++c) {
    const unsigned char here = static_cast<unsigned char>(*c);
    if (isalnum(here)) {
      name += static_cast<char>(word_starts ? toupper(here) : here);
      word_starts = false;
    } else if (*c == '-' && word_starts && isdigit(static_cast<unsigned char>(c[1]))) {
      name += "Minus";
    } else if (*c != '\'') {
      word_starts = true;
    }
  }
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: each case named after its `what`.
struct NamedByWhat {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return case_name(info.param.what);
  }
};
