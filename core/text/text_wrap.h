// Line breaking for plain-text e-mails (wrap_text) and line folding for
// calendar texts (wrap_lines). Both end lines with CR LF.
#pragma once
#include "core/string/str.h"

// Breaks every line of text into lines of at most width columns at blanks,
// keeping the line's indent (two more on continuations of a "- " or "o "
// bullet). A word longer than the room stays whole on a line of its own and
// is logged. Every output line ends in CR LF. Callers use 72.
str wrap_text(const str& text, int width);
// Folds one long line (RFC 5545 section 3.1): pieces shorter than width,
// separated by CR LF and a blank, preferably before a blank of the text, so
// that removing every CR LF blank gives the text back. Calendars use 60.
str wrap_lines(const str& text, int width);
