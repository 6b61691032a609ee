// TONES.COM: the main procedure over the DOS console. crt0.S has checked the
// processor, cleared .bss and built the two objects below before this runs.
#include "app/main_procedure.h"
#include "platform/dos/dos_console.h"

// crt0.S walks .init_array four bytes an entry and calls with 32-bit
// returns: the -m16 ABI is the 32-bit one.
static_assert(sizeof(void (*)()) == 4 && sizeof(int) == 4);

namespace {

// In static storage: the facility's screen alone is 4000 bytes.
DosConsole console;
FormFacility forms(console);

}  // namespace

int main() {
  console.open();
  main_procedure(forms);
}
