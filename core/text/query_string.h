// Query strings of request lines and url-encoded form bodies read into a
// map of parameters. The web server's router fills a request's parameters
// with it; the page and form code reads them by lower-case name.
#pragma once
#include <map>

#include "core/string/str.h"

// Adds the name=value pairs of text to args. Pairs end at "&" or "?", so
// the path in front of a "?" and a field without "=" are dropped; in a=b=c
// the last name wins (b gets c). Names and values are decoded as form data
// ("+" a blank, "%" and two hex digits a byte; decoded bytes never split),
// names turned to lower case, values trimmed of blanks, TAB, CR and LF. A
// name ending in "[]" gathers: each value is appended to the name without
// the brackets after one blank ("x[]=1&x[]=2" gives x " 1 2"); any other
// name replaces its earlier value. args is not emptied first.
void parse_query_string(const str& text, std::map<str, str>& args);
