// Placement of DTLS handshake fragments by offset with a bitmap of the bytes
// received, so that the count of missing bytes is exact under overlap.
#include "crypto/tls/handshake_reassembly.h"

#include <cstring>

handshake_reassembly::result handshake_reassembly::add(int type, int length, int sequence, int offset,
                                                       const str& fragment)
{
    if (length < 0 || length > max_message || offset < 0 || sequence < 0) return result::dropped;
    if (int64_t(offset) + fragment.length() > length) return result::dropped;
    if (sequence != message_seq) {
        clear();
        message_seq = sequence;
        message_type = type;
        message_length = length;
        data = str(static_cast<unsigned char>(0), length);
        covered = str(static_cast<unsigned char>(0), (length + 7) / 8);
    } else if (type != message_type || length != message_length) {
        return result::dropped;
    }
    if (length == 0) return result::complete;
    if (fragment.empty()) return complete() ? result::complete : result::incomplete;

    unsigned char* body = data.get_writable_bytes();
    unsigned char* bits = covered.get_writable_bytes();
    const unsigned char* in = fragment.get_bytes();
    for (int i = 0; i < fragment.length(); i++) {
        int at = offset + i;
        unsigned char bit = static_cast<unsigned char>(1u << (at & 7));
        if (bits[at >> 3] & bit) continue;
        bits[at >> 3] |= bit;
        body[at] = in[i];
        covered_count++;
    }
    return complete() ? result::complete : result::incomplete;
}

void handshake_reassembly::clear()
{
    data.clear();
    covered.clear();
    covered_count = 0;
    message_type = 0;
    message_length = 0;
    message_seq = -1;
}
