// Stands in for the numbered settings of the server process until that unit
// lands: registry_value answers from values the test stores here.
#pragma once

#include "core/string/str.h"

str registry_value(int number);
// Stores the text registry_value gives for a setting; empty clears it.
void set_registry_value(int number, const str& value);
