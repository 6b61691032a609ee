// The Console of the form facility in a browser page: the screen goes to the
// page's terminal widget, keys come from the page's key events.
#pragma once

#include "forms/console.h"

class PageConsole final : public Console {
 public:
  void present(const Screen& screen) override;
  bool key_waiting() override;
  // The first wait, with the first form on its way to the page, first
  // readies the busy-wait: every tone, the first included, runs at the same
  // pace. Keys typed meanwhile wait, as they do during a tone.
  Key wait_key() override;

  // The page keeps the last form on show and says how the program ended.
  [[noreturn]] void quit(int status) override;

 private:
  bool busy_wait_ready_ = false;
};
