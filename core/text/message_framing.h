// Framing of header-block messages on a byte stream: header lines ended by a
// blank line, then a body of Content-Length bytes. SIP over TCP and TLS, the
// web server and the HTTP client cut their messages out of their buffers here.
#pragma once
#include "core/string/str.h"

// Longest header block (from its first non-blank byte through the blank line)
// that a stream reader waits for; a peer that sends more without a blank line
// is dropped, not buffered without end.
constexpr int max_header_block = 65536;

enum class framing_state {
    complete,    // the result is the first message
    incomplete,  // wait for more bytes
    too_long,    // no blank line within max_header_block, or a message no str can hold
    malformed,   // a length header that is not a plain decimal number: the stream cannot be framed
};

// Leading NUL, TAB, LF, CR and space bytes (keep-alives between messages).
int count_leading_blanks(const str& text);
// Offset just after the blank line (CR LF CR LF, LF LF or CR CR) that ends the
// header block, counted from the start of text; 0 while there is none.
int find_header_end(const str& text);
// From the first non-blank byte through the closing blank line; empty while incomplete.
str get_header_block(const str& text);
// Everything after the closing blank line; empty while there is none.
str get_body_after_headers(const str& text);

// The first complete message of a stream buffer, without the blank prefix the
// caller removes with it; empty while incomplete and for a stream that can
// never be framed. Stream readers use the second form to drop such peers.
str cut_message(const str& text);
str cut_message(const str& text, framing_state& state);
// The text holds no blank line within max_header_block bytes after its blank
// prefix, and never will: for readers that frame with find_header_end.
bool header_block_too_long(const str& text);
