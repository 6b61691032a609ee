// tones in a browser page: the program runs in a worker of its own, so its
// busy-wait tones and its waits for keys never hold up the page.
#include "app/main_procedure.h"
#include "forms/form_facility.h"
#include "platform/web/page_console.h"

int main() {
  PageConsole console;
  FormFacility forms(console);
  main_procedure(forms);
}
