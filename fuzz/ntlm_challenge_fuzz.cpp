// Fuzz target for the NTLM CHALLENGE reader and the answer built on it: any
// bytes, sent as the server's Base64 data, either leave the message not ok
// or decode into fields that stay within the message and give either no
// answer (an item too long for its 16-bit length) or an AUTHENTICATE
// message whose buffers tile its payload exactly.
#include <cstddef>
#include <cstdint>

#include "core/text/encoding.h"
#include "fuzz/fuzz_check.h"
#include "sip/registration/ntlm_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000) return 0;
    const str raw(data, int(size));
    NtlmType2Msg challenge(base64_encode(raw, 2147483647), 0);
    if (!challenge.IsOk()) return 0;
    check(challenge.ServerChallenge().length() == 8);
    // Nothing decoded reaches past the message. A Unicode name read wholly
    // inside it comes back as UTF-8, up to three bytes for each two-byte
    // unit (a surrogate pair's four bytes stay four): at most 1.5 times the
    // message.
    check(challenge.TargetInformation().length() <= int(size));
    check(int64_t(challenge.TargetName().length()) * 2 <= int64_t(size) * 3);
    const str answer = base64_decode(challenge.BuildType3Msg(str("Domain\\User"), str("Password")));
    // The NT response repeats the target information after 44 bytes of its
    // own and 4 of padding: only a block too long for that gets no answer.
    if (answer.empty()) {
        check(challenge.TargetInformation().length() + 48 > 0xFFFF);
        return 0;
    }
    check(answer.length() >= 64);
    // Payload: domain, user, workstation, LM, NT, session key, back to back.
    const int buffers[] = {28, 36, 44, 12, 20, 52};
    uint32_t expected = 64;
    for (int at : buffers) {
        check(NtlmSecurityBuffer::ToUint32(answer, at + 4) == expected);
        expected += NtlmSecurityBuffer::ToUint16(answer, at);
    }
    check(int64_t(expected) == answer.length());
    check(NtlmSecurityBuffer::ToUint16(answer, 12) == 0);
    check(!(NtlmSecurityBuffer::ToUint32(answer, 60) & NEGOTIATE_NTLM));
    return 0;
}
