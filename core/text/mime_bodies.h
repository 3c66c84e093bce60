// MIME bodies: writing the parts of a multipart body and splitting one into
// its parts. Mail senders write e-mail bodies with the writers (line mode for
// text they produced), feature notifications write multipart SIP bodies with
// them in plain mode, and the SIP message parser splits multipart SIP bodies
// on either half. Two small helpers of the SMTP client live here too. Nothing
// here keeps state; only mime_boundary draws from the random source.
#pragma once
#include <vector>

#include "core/string/str.h"

// "b-" and 26 random characters of [0-9a-z]: a fresh boundary per body.
str mime_boundary();
// Appends "--" boundary CR LF.
void mime_add_boundary(str& body, const str& boundary);
// Appends name ": " value CR LF: one header line of the part being written.
void mime_add_header(str& body, const str& name, const str& value);
// Appends the part's Content-Type line, the empty line that ends its headers,
// the content and CR LF. In line mode every line end of the content becomes
// CR LF and a line starting with "." gets one more "." in front, so the
// content can never end the SMTP data early.
void mime_add_content(str& body, const str& content_type, const str& content, bool line_mode);
// Appends "--" boundary "--" CR LF.
void mime_end_boundary(str& body, const str& boundary);

// The texts between the delimiters "--" + boundary, in order. Each part keeps
// the CR LF that precedes the next delimiter; a non-empty preamble is the
// first part; the close delimiter ends the split, and a last part that no
// delimiter follows is dropped.
std::vector<str> split_mime_parts(const str& body, const str& boundary);

// A header value that cannot go into a message as it stands: it holds a
// control byte, a byte from 0x7F up, or "=?" (which a reader would take for
// the start of an encoded word).
bool needs_header_encoding(const str& value);
// The text before the first CR LF, removed from text together with the
// CR LF; an empty result and text unchanged while no CR LF has arrived.
str cut_crlf_line(str& text);
