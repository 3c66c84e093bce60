// MIME bodies: the parts of a multipart body. The mail and HTTP clients
// define split_mime_parts beside their MIME writers; the SIP message parser
// calls it for multipart SIP bodies, on either half, since it touches only its
// arguments.
#pragma once
#include <vector>

#include "core/string/str.h"

// The texts between the delimiters "--" + boundary, in order. Each part keeps
// the CR LF that precedes the next delimiter; a non-empty preamble is the
// first part; the close delimiter ends the split, and a last part that no
// delimiter follows is dropped.
std::vector<str> split_mime_parts(const str& body, const str& boundary);
