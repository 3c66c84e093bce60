// P_hash and the TLS 1.2 PRFs, written straight into the result
// buffer with one keyed HMAC per expansion.
#include "crypto/tls_prf.h"

#include <cstdint>

#include "crypto/hmac_internal.h"

namespace {

// P_hash: A(1) = HMAC(secret, seed); output blocks HMAC(secret, A(i) + seed);
// A(i + 1) = HMAC(secret, A(i)).
template <typename face>
str p_hash(const str& secret, const str& seed, int length)
{
    if (length <= 0) return str();
    int64_t blocks = (int64_t(length) + face::size - 1) / face::size;
    if (blocks * face::size > INT32_MAX) return str();
    hmac_engine<face> hmac(secret);
    unsigned char a[face::size];
    hmac.mac(seed.get_bytes(), size_t(seed.length()), nullptr, 0, a);
    str output;
    output.writable(int(blocks * face::size));
    unsigned char* out = output.get_writable_bytes();
    for (int64_t n = 0; n < blocks; n++) {
        hmac.mac(a, face::size, seed.get_bytes(), size_t(seed.length()), out + n * face::size);
        hmac.mac(a, face::size, nullptr, 0, a);
    }
    wipe(a, sizeof a);
    return output;
}

template <typename face>
str tls12_prf_with(const str& secret, const str& label, const str& seed, int length)
{
    return p_hash<face>(secret, label + seed, length).leftstr(length);
}

}  // namespace

str p_sha256(const str& secret, const str& seed, int length)
{
    return p_hash<sha256_face>(secret, seed, length);
}

str p_sha384(const str& secret, const str& seed, int length)
{
    return p_hash<sha384_face>(secret, seed, length);
}

str tls12_prf(const str& secret, const str& label, const str& seed, int length)
{
    return tls12_prf_with<sha256_face>(secret, label, seed, length);
}

str tls12_prf_sha384(const str& secret, const str& label, const str& seed, int length)
{
    return tls12_prf_with<sha384_face>(secret, label, seed, length);
}
