// Stands in for the engine's copy of the numbered settings until the engine
// command interface lands: srv_read_registry answers from values the test
// stores here.
#pragma once

#include "core/string/str.h"

// Stores the text srv_read_registry gives for a setting; empty clears it.
void set_engine_setting(int number, const str& value);
