// The one CSV dialect of the system: records end at an LF outside double
// quotes, fields are quoted with double quotes, a quote inside a quoted field
// is written twice. The separator is the caller's (comma, semicolon, TAB).
// The dictionary file, rate tables and the CSV imports and exports read and
// write their rows with these functions. The exports that people open in a
// spreadsheet also keep a field from being read as a formula, and the
// imports of the same tables take that mark off again.
#pragma once
#include <vector>

#include "core/string/str.h"

// Takes the first record off text: up to the first LF that is outside
// quotes (a quoted field may hold line breaks), or all of text when there is
// none. A quote opens a quoted field only as a field's first byte (after
// the separator or at the record's start), as csv_read_field reads it; a
// quote inside a plain field is a byte of it. The record comes back without
// CR and LF at either end; text keeps what followed the LF.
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
// A field that a spreadsheet would run as a formula (its first byte "=",
// "+", "-" or "@"; a telephone number "+4930..." too, since "+" starts a
// formula as well) behind an apostrophe, which spreadsheets read as "text
// follows"; a field of apostrophes before such a byte gets one more, so
// that the mark can be taken off again; any other field unchanged.
str csv_formula_escape(const str& field);
// The field csv_formula_escape was given: one apostrophe taken off a field
// of apostrophes before "=", "+", "-" or "@"; any other field unchanged.
str csv_formula_unescape(const str& field);
// csv_quote of csv_formula_escape: a field of an export for spreadsheets.
str csv_sheet_field(const str& field, char separator);
