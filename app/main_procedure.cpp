#include "app/main_procedure.h"

#include "app/form_layout.h"
#include "tone/bp.h"

[[noreturn]] void main_procedure(FormFacility& forms) {
  ToneVariables variables;
  for (;;) {
    forms.interrupt_poll();
    forms.clear_screen();
    forms.release_fields();

    variables.FREQ1 = standard_number(0);
    variables.DUR1 = standard_number(0);
    variables.FREQ2 = standard_number(0);
    variables.DUR2 = standard_number(0);
    variables.FREQ3 = standard_number(0);
    variables.DUR3 = standard_number(0);

    show_form(forms, variables);
    forms.form_input();
    forms.release_fields();

    // The first pair is tested for zero, the others for more than zero: a
    // first pair with a negative sum still plays.
    if (variables.FREQ1.value + variables.DUR1.value == 0) forms.quit();
    BP(variables.FREQ1, variables.DUR1);
    if (variables.FREQ2.value + variables.DUR2.value > 0) BP(variables.FREQ2, variables.DUR2);
    if (variables.FREQ3.value + variables.DUR3.value > 0) BP(variables.FREQ3, variables.DUR3);
  }
}
