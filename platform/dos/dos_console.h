// The console seam on DOS: the BIOS keyboard, the text screen in video
// memory, and the DOS break setting for the length of the run.
#pragma once

#include <stdint.h>

#include "forms/console.h"

class DosConsole final : public Console {
 public:
  // Finds the video memory and turns the DOS break off; quit undoes it.
  void open();

  void present(const Screen& screen) override;
  bool key_waiting() override;
  Key wait_key() override;
  [[noreturn]] void quit(int status) override;

 private:
  uint16_t video_segment_ = 0;        // B800, or B000 on a monochrome adapter
  uint8_t saved_break_checking_ = 0;  // the DOS break setting found at start
  bool shown_valid_ = false;          // whether the video memory holds what was last presented
};
