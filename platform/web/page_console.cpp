#include "platform/web/page_console.h"

#include "platform/web/busy_wait_warm_up.h"
#include "platform/web/page_bridge.h"

// The page reads the cells as bytes: character then attribute, row by row.
static_assert(sizeof(Cell) == 2);
static_assert(sizeof(Screen::cells) == kScreenRows * kScreenColumns * 2);

void PageConsole::present(const Screen& screen) {
  page::present(reinterpret_cast<const uint8_t*>(screen.cells), sizeof screen.cells,
                screen.cursor_row, screen.cursor_column);
}

bool PageConsole::key_waiting() { return page::key_waiting(); }

Key PageConsole::wait_key() {
  if (!busy_wait_ready_) {
    page::warm_up_busy_wait();
    busy_wait_ready_ = true;
  }
  return page::wait_key();
}

// The page ends the worker once it has the status; until then nothing runs.
void PageConsole::quit(int status) {
  for (;;) page::end(status);
}
