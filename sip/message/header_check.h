// The check of a received request's header lines before anything acts on
// it: the parser is lenient, so a From or To whose quote never closes, or a
// header holding raw control bytes, would otherwise be taken apart in some
// way and written back into answers and logs. Such a request is answered
// 400 "Bad Request".
#pragma once
#include "core/string/str.h"

// Empty when the header lines of the message text (up to the empty line)
// are well formed; otherwise what is wrong, for the log: a control byte
// other than tab in a header line (outside a quoted pair of a quoted
// string), or a From, To, Contact, Route or
// Record-Route value with an unterminated quote or angle bracket.
str header_fault(const str& raw);

// The same for one name-addr value (From, To, one address entry).
bool name_addr_well_formed(const str& value);
