// The three-pair form on a scripted console, for tests of the form input.
#pragma once

#include "app/form_layout.h"
#include "forms/form_facility.h"
#include "tests/doubles/scripted_console.h"

struct FormFixture {
  ScriptedConsole console;
  FormFacility forms{console};
  ToneVariables variables{standard_number(0), standard_number(0), standard_number(0),
                          standard_number(0), standard_number(0), standard_number(0)};

  FormFixture() {
    forms.clear_screen();
    show_form(forms, variables);
  }

  // Types the script into the form input; it must end the input.
  void input(std::initializer_list<Keystrokes> script) {
    console.type(script);
    forms.form_input();
  }

  const Screen& screen() const { return forms.screen(); }

  // What a field of the layout shows (index 0..5).
  std::string field_text(int index) const {
    return text_at(screen(), kFormLayout[index].row, 27, 10);
  }

  double value(int index) { return (variables.*kFormLayout[index].field).value; }
};
