// The three-pair form: where each label and field stands, which of the program's
// variables each field edits, and the one way it is drawn.
#pragma once

#include "forms/form_facility.h"
#include "numeric/numeric.h"

// The six numbers the user fills in, one frequency and one duration a pair. Upper case,
// against the habit of C++: FREQ1 to DUR3 (like the tone routine BP) are the program's own
// names, kept as the program has them, so that code and the program's description read
// alike.
struct ToneVariables {
  NumericValue FREQ1;  // hertz
  NumericValue DUR1;   // busy-wait passes
  NumericValue FREQ2;
  NumericValue DUR2;
  NumericValue FREQ3;
  NumericValue DUR3;
};

struct FormRow {
  int row;                             // screen row of the label and its field
  const char* label;                   // 16 characters, so every field starts at column 27
  NumericValue ToneVariables::*field;  // the variable the field edits
};

constexpr int kLabelColumn = 10;

constexpr FormRow kFormLayout[] = {
    {1, "Enter frequency ", &ToneVariables::FREQ1},
    {2, "      duration  ", &ToneVariables::DUR1 },
    {4, "Enter frequency ", &ToneVariables::FREQ2},
    {5, "      duration  ", &ToneVariables::DUR2 },
    {7, "Enter frequency ", &ToneVariables::FREQ3},
    {8, "      duration  ", &ToneVariables::DUR3 },
};

// Draws the form: each label at its row from kLabelColumn and, one column on, its field,
// bound to the variable it edits.
inline void show_form(FormFacility& forms, ToneVariables& variables) {
  for (const FormRow& row : kFormLayout) {
    forms.move_cursor(row.row, kLabelColumn);
    forms.write_text(row.label);
    forms.cursor_right();
    forms.create_field(variables.*row.field);
  }
}
