// The separator of an uploaded CSV file, as spreadsheets write them: a
// comma, a semicolon or a TAB, found in the first record. The account,
// address book and rate imports read their texts with it.
#pragma once
#include "core/string/str.h"

// The first ',', ';' or TAB of the first line (after a quoted first field,
// the byte that follows its closing quote); ';' when there is none.
char csv_delimiter(const str& text);
