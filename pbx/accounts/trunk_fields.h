// The trunk form's fields written into a "trunks" row one column at a time;
// the form writes the row file once every field is set.
#pragma once
#include <map>

#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"
#include "db/schema.h"

// The column becomes the form's field when the form has it, else the default
// when that is not empty; otherwise it keeps its value.
void set_trunk_value(int trunk, trunks_col column, const std::map<str, str>& fields, const str& field,
                     const str& default_text) REQUIRES(ctrl_run_mutex);
