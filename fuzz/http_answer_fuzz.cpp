// Fuzz target for the HTTP client's answer framing: any bytes, cut into
// pieces at places the input itself chooses, must frame to the same result
// as the bytes given whole, always end (the close frames whatever is left),
// never hold more than the bounds allow, and never lose or invent bytes:
// what is framed plus what is left is never more than what came.
#include <cstddef>
#include <cstdint>

#include "clients/http_text.h"
#include "fuzz/fuzz_check.h"

namespace {

struct outcome {
    http_answer_framer::result result;
    str head;
    str body;
    str left;
};

outcome frame(const uint8_t* data, size_t size, size_t step)
{
    http_answer_framer framer;
    str input;
    http_answer_framer::result result = http_answer_framer::result::incomplete;
    for (size_t at = 0; at < size; at += step) {
        const size_t count = size - at < step ? size - at : step;
        input += str(data + at, int(count));
        if (result == http_answer_framer::result::incomplete) result = framer.feed(input, false);
    }
    if (result == http_answer_framer::result::incomplete) {
        result = framer.feed(input, true);
        check(result != http_answer_framer::result::incomplete);
    }
    return {result, framer.head(), framer.body(), input};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the piece size of the second run.
    const size_t step = size_t(data[0] % 64) + 1;
    const outcome whole = frame(data + 1, size - 1, size);
    const outcome pieces = frame(data + 1, size - 1, step);
    check(whole.result == pieces.result);
    if (whole.result != http_answer_framer::result::complete) return 0;
    check(whole.head == pieces.head);
    check(whole.body == pieces.body);
    check(whole.left == pieces.left);
    check(int64_t(whole.head.length()) + whole.body.length() + whole.left.length() <= int64_t(size - 1));
    return 0;
}
