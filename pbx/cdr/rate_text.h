// A trunk's rate table as text, for the pages that show and take it: an
// optional "#Currency: EUR" line, then one CSV record per "rates" row
// (name, prefix, price, period, upfront, dir), oldest row first. Runs with
// ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

str export_rates(int trunk) REQUIRES(ctrl_run_mutex);
// What an import stored, and the lines (counted from 1) of the records it
// did not read, so that the page can say which.
struct rate_import {
    int stored = 0;
    std::vector<int> skipped_lines;
};
// Adds the text's rates to the trunk and sets its currency ("USD" when the
// text names none). The fields are separated by commas, semicolons or TABs,
// whichever the first rate line uses. Records whose prefix or price is not
// a number are skipped (blank lines are no records); rows the trunk has
// already stay.
rate_import import_rates(int trunk, const str& text) REQUIRES(ctrl_run_mutex);
void delete_trunk_rates(int trunk) REQUIRES(ctrl_run_mutex);
