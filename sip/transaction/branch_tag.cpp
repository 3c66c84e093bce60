// Branch and To tag derivation. Both are MD5 digests of message fields: a
// retransmission, and an ACK or CANCEL flagged as belonging to an INVITE,
// must land on the same transaction, which a random value would break.

#include "sip/transaction/branch_tag.h"

#include "core/pattern/quoted_string.h"
#include "core/string/str.h"
#include "crypto/md5.h"
#include "sip/message/sip_message.h"

str make_branch_id(const sip_message& request)
{
    str text = request.call_id;
    text += ' ';
    // A request relayed from another hop carries that hop's branch, so that
    // distinct upstream transactions with one Call-ID and CSeq (forked before
    // us) stay distinct here.
    if (!request.vias.empty()) {
        str upstream = get_via_parameter(request.vias.front(), str("branch"));
        if (!upstream.empty()) {
            text += upstream;
            text += ' ';
        }
    }
    text += str(static_cast<unsigned int>(request.cseq), 1);
    // Number and method run together ("1OPTIONS"); since a method starts
    // with a letter the text still splits one way only.
    if (request.invite_ack) {
        text += "INVITE";
    } else {
        text += request.method;
    }
    return md5_hex(text);
}

void derive_to_tag(sip_message& request)
{
    str text = request.request_uri.serialize();
    text += ' ';
    text += request.call_id;
    request.to.set_tag(md5_hex(text).leftstr(10));
}

str get_via_parameter(const str& via, const str& name)
{
    // The sent-by before the first ';' holds no parameters, and an IPv6
    // reference in it holds ':' but never ';'.
    const unsigned char* p = via.peek_bytes();
    const int length = via.length();
    int start = 0;
    while (start < length && p[start] != ';') start++;
    if (start == length) return str();
    // Empty items of a ";;" run never match a name, so they need no skipping.
    return get_list_parameter(via.midstr(start + 1), name, ';');
}
