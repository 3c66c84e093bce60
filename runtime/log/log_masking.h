// Outside texts and secrets as the log sinks show them: a text of lines
// escaped line by line, and received keypad digits hidden. Used by the
// per-call SIP log and by every place that logs received DTMF.
#pragma once
#include "core/string/str.h"

// The level of a category at which received DTMF digits are written as they
// are: above every ordinary level, so that digits reach a log only where an
// administrator set that level on purpose.
constexpr int log_level_digits = 10;

// The text of lines (a SIP message) with each line escaped as the file
// writer escapes a line (escape_log_text), its CR LF or LF end kept: the
// text keeps its lines and none of them carries a control byte.
str escape_log_lines(const str& text);
// Received digits as a log shows them: one "*" per digit (a PIN typed on a
// phone must not be read back from a log), or, when digits_shown, the
// digits themselves, escaped.
str dtmf_log_text(const str& digits, bool digits_shown);
// Whether the category's digits level is set, in the system log or in the
// domain's: the one level at which received digits are written as they are.
bool log_digits_level_set(int category, int domain);
// Received digits (keys of a connected call, a collected entry, an unknown
// key event) for a line of the category at any level: dtmf_log_text, the
// digits shown only while the digits level is set.
str logged_digits(const str& digits, int category, int domain);
