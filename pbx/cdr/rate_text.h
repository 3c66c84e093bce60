// A trunk's rate table as text, for the pages that show and take it: an
// optional "#Currency: EUR" line, then one CSV record per "rates" row
// (name, prefix, price, period, upfront, dir), oldest row first. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

str export_rates(int trunk) REQUIRES(ctrl_run_mutex);
// Adds the text's rates to the trunk and sets its currency ("USD" when the
// text names none). Records whose prefix or price is not a number are
// skipped; rows the trunk has already stay.
void import_rates(int trunk, const str& text) REQUIRES(ctrl_run_mutex);
void delete_trunk_rates(int trunk) REQUIRES(ctrl_run_mutex);
