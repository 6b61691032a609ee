// Whether the terminal sends UTF-8, as the locale the environment names says: the variables
// in the C library's order, installed locales and ones that are only named.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/host/terminal/terminal.h"

namespace {

// A table of environments is put in place one row at a time, and after each the terminal code is
// asked whether it sends UTF-8. The fixture saves the process's own values before the test and
// puts them back afterwards. The order of the names here is shared: the same index picks a
// variable's value in a table row and its saved copy.
constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};

struct LocaleCase {
  const char* values[3];  // LC_ALL, LC_CTYPE, LANG; nullptr: unset
  bool utf8;
  const char* what;
};

const LocaleCase kLocales[] = {
    {{nullptr, nullptr, nullptr},              false, "no locale named: C, which is ASCII"},
    {{"C", nullptr, nullptr},                  false, "C"                                 },
    {{"POSIX", nullptr, nullptr},              false, "POSIX"                             },
    {{"C.UTF-8", nullptr, nullptr},            true,  "an installed UTF-8 locale"         },
    {{nullptr, nullptr, "C.UTF-8"},            true,  "from LANG"                         },
    {{nullptr, "C", "C.UTF-8"},                false, "LC_CTYPE before LANG"              },
    {{"C", "C.UTF-8", "C.UTF-8"},              false, "LC_ALL before both"                },
    {{"", nullptr, "C.UTF-8"},                 true,  "an empty LC_ALL counts as unset"   },
    {{"xx_YY.UTF-8", nullptr, nullptr},        true,  "UTF-8 named but not installed"     },
    {{nullptr, nullptr, "xx_YY.utf8"},         true,  "the other spelling"                },
    {{"xx_YY.ISO-8859-1", nullptr, "C.UTF-8"}, false, "Latin-1 named but not installed"   },
};

// The environment belongs to the whole process, so a value left behind would reach later tests.
class LocaleEncoding : public testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      // The text is copied because a later setenv or unsetenv may invalidate getenv's pointer. An
      // unset variable leaves its entry empty, while one set to "" is kept as an empty string.
      if (const char* value = getenv(kVariables[i])) saved_[i] = value;
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kVariables); ++i) set(kVariables[i], saved_[i]);
  }
  static void set(const char* variable, const std::optional<std::string>& value) {
    if (value) {
      setenv(variable, value->c_str(), 1);
    } else {
      unsetenv(variable);
    }
  }

 private:
  std::optional<std::string> saved_[std::size(kVariables)];
};

TEST_F(LocaleEncoding, FollowsTheVariablesTheCLibraryReads) {
  for (const LocaleCase& c : kLocales) {
    // All three are written for each row, nullptr as unset, so nothing carries over from the row
    // before.
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      set(kVariables[i], c.values[i] ? std::optional<std::string>(c.values[i]) : std::nullopt);
    }
    EXPECT_EQ(terminal::sends_utf8(), c.utf8) << c.what;
  }
}

}  // namespace
