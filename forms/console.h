// The console seam: what the form facility needs of a platform's screen and
// keyboard. Each platform gives one implementation; tests give a scripted one.
#pragma once

#include "forms/keys.h"
#include "forms/screen.h"

class Console {
 public:
  // Shows the cells and the cursor. Called whenever the facility has drawn
  // something the user must see (before any wait, and before tones play).
  virtual void present(const Screen& screen) = 0;

  // Whether a key has been typed and not yet taken.
  virtual bool key_waiting() = 0;

  // Takes the next key, waiting for one if none is there.
  virtual Key wait_key() = 0;

  // Closes what the platform holds open, leaving the screen as it is, and
  // ends the process with `status`.
  [[noreturn]] virtual void quit(int status) = 0;

 protected:
  ~Console() = default;
};
