// Settings for tests that run without the server: one value set in the real
// store without side effects, and a count of the saves writes asked for (the
// store's save duty counts instead of writing a settings file).
#pragma once
#include "runtime/settings/settings.h"

// Stores the text registry_value gives for a setting; empty clears it.
void set_registry_value(setting which, const str& value);
// How many writes asked for the settings file to be saved.
int registry_save_count();
