// How the body of an HTTP request on the web ports is delimited, judged once
// from its head (RFC 9112 6.1-6.3): a Content-Length, the chunked transfer
// coding, or a refusal. Every request the connection cuts from its input is
// framed by this decision alone, so that the server and a proxy in front of
// it never disagree on where one request ends and the next begins: a head
// that two readers could frame differently is refused, never guessed at.
#pragma once
#include <cstdint>

#include "core/string/str.h"

struct body_framing {
    enum class kind : int8_t {
        // A body of length bytes (0: none).
        length,
        // Chunks to be decoded (chunked_body); length is unused.
        chunked,
        // The length cannot be told: 400, and the connection closes.
        bad_request,
        // A transfer coding before chunked that this server does not decode:
        // 501, and the connection closes.
        not_implemented,
    };
    kind how = kind::length;
    int64_t length = 0;
    // For a refusal, what was wrong, for the log.
    const char* reason = "";
};

// head: the request line and header fields through the blank line that ends
// them, without a blank prefix. A Content-Length is only that field: the
// compact "l" of SIP means nothing in HTTP, and a proxy would not read it.
// Lines end at CR LF or LF alone; a head holding a CR without LF is refused,
// and so is one whose request line is no HTTP/1.0 or HTTP/1.1 request or
// that holds a line which is no header field: the connection carries
// something else, and nothing behind it is read.
body_framing judge_body_framing(const str& head);

// The head of a chunked request as it is handed on with its decoded body:
// its Transfer-Encoding and Trailer fields give way to the decoded length
// (RFC 9112 7.1.3), so that whatever reads the request later finds one
// plain framing.
str head_for_decoded_body(const str& head, int64_t body_length);
