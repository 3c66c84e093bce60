// The one-shot HMAC functions; the construction itself is hmac_engine.
#include "crypto/hmac.h"

#include "crypto/hmac_internal.h"

str hmac_md5(const str& key, const str& data)
{
    return hmac_engine<md5_face>(key).mac(data);
}

str hmac_sha1(const str& key, const str& data)
{
    return hmac_engine<sha1_face>(key).mac(data);
}

str hmac_sha256(const str& key, const str& data)
{
    return hmac_engine<sha256_face>(key).mac(data);
}

str hmac_sha384(const str& key, const str& data)
{
    return hmac_engine<sha384_face>(key).mac(data);
}

str hmac_sha512(const str& key, const str& data)
{
    return hmac_engine<sha512_face>(key).mac(data);
}
