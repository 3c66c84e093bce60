// Fuzz target for the fax receiver's input: UDPTL datagrams from the peer,
// their IFPs, HDLC frames and T.4 page data. The receiver is set up for
// page data so that the line decoders see the bytes too; whatever arrives,
// sequence numbers stay 16 bits, held line bits stay bounded and a page's
// document stays well-formed as far as its lengths go.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "media/codecs/audio_thread.h"
#include "media/ports/t38.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) NO_THREAD_SAFETY_ANALYSIS
{
    t38 receiver;
    receiver.set_callerid(str("fuzz"), str("fuzz.pdf"));
    const unsigned char dcs[] = {0xFF, 0xC8, 0x41, 0x00, 0x77, 0x1E};
    receiver.handle_hdlc(str(dcs, int(sizeof dcs)), true);
    receiver.set_state(5);
    // The first octet of each chunk gives its length: a run of datagrams.
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t taken = length < size - at ? length : size - at;
        receiver.parse_udptl(str(data + at, int(taken)));
        at += taken;
        check(receiver.expected_seq >= 0 && receiver.expected_seq <= 0xFFFF);
        check(receiver.line_bits.value <= max_line_bits);
        check(receiver.bits.value.size() <= max_line_bits + 1000);
        if (receiver.state == 5) {
            receiver.end_of_page_data(str());
            receiver.set_state(5);
        }
    }
    // A document an EOP completed is written, so queued writes do not pile up.
    run_audio_requests();
    return 0;
}
