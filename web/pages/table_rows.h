// The joiners nearly every list of the web pages ends with: a generator
// builds one row text per item into a row map, whose key fixes the display
// order (a name for alphabetical lists, a zero-padded number for numeric
// order), and joins it here.
#pragma once
#include <map>

#include "core/string/str.h"

using row_map = std::map<str, str>;

// The rows in key order, each followed by CR LF; wrap puts each between
// "<tr>" and "</tr>", number puts a running row number cell (from 1) first.
str html_table_rows(const row_map& rows, bool wrap, bool number);
// The rows from the last key to the first, without row numbers.
str html_table_rows_reverse(const row_map& rows, bool wrap);
