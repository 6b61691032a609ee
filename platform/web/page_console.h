// The Console of the form facility in a browser page: the screen goes to the
// page's terminal widget, keys come from the page's key events.
#pragma once

#include "forms/console.h"

class PageConsole final : public Console {
 public:
  void present(const Screen& screen) override;
  bool key_waiting() override;
  Key wait_key() override;

  // The page keeps the last form on show and says how the program ended.
  [[noreturn]] void quit(int status) override;
};
