#include "platform/dos/dos_console.h"

#include "platform/dos/bios_keys.h"
#include "platform/dos/pc_services.h"

// The Ctrl-C handler of crt0.S: an iret.
extern "C" void dos_break_handler();

namespace {

constexpr uint8_t kMonochromeMode = 7;
constexpr uint16_t kMonochromeSegment = 0xB000;
constexpr uint16_t kColourSegment = 0xB800;
constexpr uint8_t kCtrlCVector = 0x23;

constexpr int kCells = kScreenRows * kScreenColumns;

// What video memory holds, as last written by present: compared instead of
// video memory itself, which is slow to read on the old adapters. Outside
// the console object, which the vtable pointer places in .data: this way it
// costs the .COM no bytes.
uint16_t shown_cells[kCells];

static_assert(sizeof(Cell) == 2, "a cell is laid out as video memory holds it");

// A cell as a word of video memory: character low, attribute high.
constexpr uint16_t video_word(const Cell& cell) {
  return static_cast<uint16_t>(cell.attribute << 8 | static_cast<uint8_t>(cell.character));
}

// The compiled code never touches FS, so video memory is reached through it
// while DS, ES and SS stay on the program's own segment.
void select_video_memory(uint16_t segment) { asm volatile("mov %0, %%fs" : : "r"(segment)); }

void write_video_word(int cell_index, uint16_t word) {
  const uint32_t offset = static_cast<uint32_t>(cell_index) * 2;
  asm volatile("movw %1, %%fs:(%0)" : : "r"(offset), "r"(word) : "memory");
}

}  // namespace

void DosConsole::open() {
  video_segment_ = bios::video_mode() == kMonochromeMode ? kMonochromeSegment : kColourSegment;
  saved_break_checking_ = dos::break_checking();
  dos::set_break_checking(0);
  dos::set_vector(kCtrlCVector, dos_break_handler);
}

// Writes only the cells that changed since the last call: typing a digit
// costs a few words, not the 4000 bytes of the whole screen.
void DosConsole::present(const Screen& screen) {
  select_video_memory(video_segment_);
  const Cell* cells = &screen.cells[0][0];
  for (int i = 0; i < kCells; ++i) {
    const uint16_t word = video_word(cells[i]);
    if (shown_valid_ && shown_cells[i] == word) continue;
    write_video_word(i, word);
    shown_cells[i] = word;
  }
  shown_valid_ = true;
  bios::set_cursor(static_cast<uint8_t>(screen.cursor_row),
                   static_cast<uint8_t>(screen.cursor_column));
}

bool DosConsole::key_waiting() { return bios::key_waiting(); }

Key DosConsole::wait_key() { return bios_keys::from_enhanced(bios::read_key()); }

// The Ctrl-C handler needs no undoing: DOS puts back the one saved in the
// program's PSP when the program ends.
void DosConsole::quit(int status) {
  dos::set_break_checking(saved_break_checking_);
  dos::exit(static_cast<uint8_t>(status));
}
