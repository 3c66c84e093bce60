// The two NTLM signature forms and the client's signing and sealing keys.
#include "sip/registration/ntlm_signature.h"

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/crc32.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "sip/registration/ntlm_message.h"

namespace {

str with_terminator(const char* text)
{
    str value(text);
    value += char(0);
    return value;
}

}  // namespace

str ntlm_client_signing_key(const str& session_key)
{
    return md5_binary(session_key + with_terminator("session key to client-to-server signing key magic constant"));
}

str ntlm_client_sealing_key(const str& session_key)
{
    return md5_binary(session_key + with_terminator("session key to client-to-server sealing key magic constant"));
}

str NtlmMessageSignature(const str& message, const str& key)
{
    const str plain = str(char(0), 4) + NtlmSecurityBuffer::FromUint32(crc32(message)) +
                      NtlmSecurityBuffer::FromUint32(ntlm_signature_sequence);
    cipher_rc4 cipher;
    cipher.set_key(key);
    const str sealed = cipher.crypt(plain);
    const str signature = NtlmSecurityBuffer::FromUint32(1) + random_bytes(4) + sealed.midstr(4, 8);
    return hex_encode(signature, false);
}

str NtlmExtendedSignature(const str& message, const str& signing_key, const str& sealing_key)
{
    const str sequence = NtlmSecurityBuffer::FromUint32(ntlm_signature_sequence);
    const str mac = hmac_md5(signing_key, sequence + message);
    cipher_rc4 cipher;
    cipher.set_key(md5_binary(sealing_key + sequence));
    const str checksum = cipher.crypt(mac.leftstr(8));
    return hex_encode(NtlmSecurityBuffer::FromUint32(1) + checksum + sequence, false);
}
