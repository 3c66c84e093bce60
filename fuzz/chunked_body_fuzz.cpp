// Fuzz target for the web server's request framing: any bytes as a chunked
// body, cut into pieces at places the input itself chooses, must decode to
// the same result as the bytes given whole, never hold more than the limit,
// and never invent bytes: what is decoded plus what is left is never more
// than what came. The same bytes read as a request head must frame without a
// fault, and a head framed as chunked, once rewritten for its decoded body,
// must frame by that length alone.
#include <cstddef>
#include <cstdint>

#include "core/text/message_framing.h"
#include "fuzz/fuzz_check.h"
#include "web/server/chunked_body.h"
#include "web/server/request_framing.h"

namespace {

struct outcome {
    chunked_body::result result;
    str body;
    str left;
};

outcome decode(const uint8_t* data, size_t size, size_t step, int64_t limit)
{
    chunked_body decoder;
    str input;
    chunked_body::result result = chunked_body::result::incomplete;
    size_t at = 0;
    while (at < size && result == chunked_body::result::incomplete) {
        const size_t count = size - at < step ? size - at : step;
        input += str(data + at, int(count));
        at += count;
        result = decoder.feed(input, limit);
    }
    if (at < size) input += str(data + at, int(size - at));
    return {result, decoder.body(), input};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The first byte chooses the piece size of the second run, the second
    // the limit on the body.
    const size_t step = size_t(data[0] % 64) + 1;
    const int64_t limit = int64_t(data[1]) * 16;
    const uint8_t* wire = data + 2;
    const size_t length = size - 2;
    const outcome whole = decode(wire, length, length == 0 ? 1 : length, limit);
    const outcome pieces = decode(wire, length, step, limit);
    check(whole.result == pieces.result);
    check(whole.body == pieces.body);
    check(whole.body.length() <= limit);
    check(int64_t(whole.body.length()) + whole.left.length() <= int64_t(length));
    if (whole.result == chunked_body::result::complete) check(whole.left == pieces.left);

    // The connection judges a head from its first byte through its blank
    // line.
    const str head = get_header_block(str(wire, int(length)));
    const body_framing framing = judge_body_framing(head);
    check(framing.how != body_framing::kind::length || framing.length >= 0);
    if (framing.how == body_framing::kind::chunked) {
        const body_framing decoded = judge_body_framing(head_for_decoded_body(head, whole.body.length()));
        check(decoded.how == body_framing::kind::length);
        check(decoded.length == whole.body.length());
    }
    return 0;
}
