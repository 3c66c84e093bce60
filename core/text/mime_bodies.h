// MIME bodies: the parts of a multipart body. The SIP message parser splits
// multipart SIP bodies with it, and the mail and HTTP clients will read
// multipart answers with it; it touches only its arguments.
#pragma once
#include <vector>

#include "core/string/str.h"

// The texts between the delimiters "--" + boundary, in order. Each part keeps
// the CR LF that precedes the next delimiter; a non-empty preamble is the
// first part; the close delimiter ends the split, and a last part that no
// delimiter follows is dropped.
std::vector<str> split_mime_parts(const str& body, const str& boundary);
