// Stands in for the numbered settings in the table tests, which need what the
// real settings do not offer: values set without side effects (164, the column
// key's fixed part, among them) and a count of the saves asked for.
// registry_value and ctrl_read_registry answer from values stored here.
#pragma once

#include "core/string/str.h"

str registry_value(int number);
// Stores the text registry_value gives for a setting; empty clears it.
void set_registry_value(int number, const str& value);
str ctrl_read_registry(int number);
void ctrl_write_registry(int number, const str& value, bool save);
// How many ctrl_write_registry calls asked for the settings file to be saved.
int registry_save_count();
// The number of the setting of that name (ASCII case ignored), 280 for none:
// only names the test registered with set_registry_name are known.
int registry_index(const str& name);
void set_registry_name(int number, const str& name);
