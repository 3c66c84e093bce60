// The one CSV dialect of the system: records end at an LF outside double
// quotes, fields are quoted with double quotes, a quote inside a quoted field
// is written twice. The separator is the caller's (comma, semicolon, TAB).
// The dictionary file, rate tables and the CSV imports and exports read and
// write their rows with these three functions.
#pragma once
#include <vector>

#include "core/string/str.h"

// Takes the first record off text: up to the first LF that is outside
// quotes (a quoted field may hold line breaks), or all of text when there is
// none. The record comes back without CR and LF at either end; text keeps
// what followed the LF. The separator plays no part in finding the end.
str csv_read_line(str& text, char separator);
// Takes the first field off record. A quoted field runs to its closing quote
// ("" inside gives one quote); bytes between that quote and the next
// separator are dropped. An unquoted field runs to the next separator. The
// separator is removed with the field; fields are not trimmed.
str csv_read_field(str& record, char separator);
// Every field of a record, in order; a record that ends with the separator
// ends with an empty field ("a,b," has three). An empty record has none.
std::vector<str> csv_read_fields(const str& record, char separator);
// The field as it must be written: in double quotes, with its quotes
// doubled, when it holds the separator, a double quote, CR or LF; otherwise
// unchanged (an empty field stays empty).
str csv_quote(const str& field, char separator);
