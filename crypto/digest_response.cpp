// Digest responses: three MD5 digests in fresh md5 objects, each fed its
// colon-separated parts directly, without building the joined text.
#include "crypto/digest_response.h"

#include <initializer_list>

#include "crypto/md5.h"

namespace {

str md5_joined(std::initializer_list<const str*> parts)
{
    md5 digest;
    bool first = true;
    for (const str* part : parts) {
        if (!first) digest.update(":", 1);
        digest.update(*part);
        first = false;
    }
    return digest.final_hex();
}

}  // namespace

str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce)
{
    str ha1 = md5_joined({&user, &realm, &password});
    str ha2 = md5_joined({&method, &uri});
    if (qop.empty()) return md5_joined({&ha1, &nonce, &ha2});
    return md5_joined({&ha1, &nonce, &nc, &cnonce, &qop, &ha2});
}
