// The Console of the form facility on the user's terminal: frames rendered
// as ANSI bytes, keys decoded from what the terminal sends, resizes and
// continues from the event pipe. The terminal must already be in raw mode.
#pragma once

#include <stdint.h>

#include <string_view>

#include "forms/console.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/host/terminal/screen_renderer.h"
#include "platform/host/terminal/terminal.h"

class TerminalConsole final : public Console {
 public:
  // Ends the process: what main does on the way out. Never returns.
  using Leave = void (*)(int status);

  // The status when the terminal hangs up, as if by SIGHUP.
  static constexpr int kHangUpStatus = 129;

  // `program` is the name the program runs under, for what it says on the terminal.
  TerminalConsole(Leave leave, std::string_view program);

  void present(const Screen& screen) override;

  // Whether a key has been decoded, reading the terminal without blocking
  // when none has; a lone Esc is decided first (waiting at most its 25 ms for
  // a following byte). Reads no more than it needs for one key: at most one
  // chunk's worth of keys is ever held here.
  bool key_waiting() override;

  // Blocks in poll() until a key is decoded; redraws on resize or continue.
  Key wait_key() override;

  [[noreturn]] void quit(int status) override;

 private:
  bool pump(int timeout_ms);
  void read_terminal();
  void handle_events();
  void draw();
  void show_too_small();
  [[noreturn]] void hang_up();

  Leave leave_;
  std::string_view program_;  // the program's name, as it runs
  KeyDecoder decoder_;
  Screen wanted_{};         // the latest screen the form facility presented
  Screen shown_{};          // what the terminal shows, when state_ says it is known
  TerminalState state_;     // the terminal's cursor and attribute
  terminal::Size size_{};   // the terminal's size, asked again on each resize
  bool presented_ = false;  // wanted_ holds a screen
};
