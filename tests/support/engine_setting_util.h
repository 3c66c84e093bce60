// Sets values in the engine's copy of the numbered settings for tests, the
// way the Setting command stores them once the name is known.
#pragma once

#include "core/string/str.h"
#include "runtime/settings/settings.h"

// Stores the text srv_read_registry then gives for the setting (empty
// clears it); takes srv_run_mutex, so a running SIP loop sees whole values.
void set_engine_setting(setting which, const str& value);
