// The program's own logic: the pass loop of form, quit rule and tones.
#pragma once

#include "forms/form_facility.h"

// Runs passes until the first pair sums to zero or the quit prompt ends the
// program; never returns.
[[noreturn]] void main_procedure(FormFacility& forms);
