// Digest responses: the RFC 2617 section 3.5 example and the RFC 2069 form
// without qop, with reference answers for the compositions.
#include <gtest/gtest.h>

#include "crypto/digest_response.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str nonce = bytes("dcd98b7102dd2f0e8b11d0f600bfb0c093");

str response(const char* realm, const char* qop, const char* nc, const char* cnonce)
{
    return digest_response(nonce, bytes("Mufasa"), bytes(realm), bytes("Circle Of Life"), bytes("GET"),
                           bytes("/dir/index.html"), bytes(qop), bytes(nc), bytes(cnonce));
}

TEST(digest_response, compositions)
{
    struct response_case {
        const char* realm;
        const char* qop;
        const char* nc;
        const char* cnonce;
        const char* expected;
    };
    const response_case cases[] = {
        // RFC 2617 section 3.5.
        {"testrealm@host.com", "auth", "00000001", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
        // No qop: MD5(HA1:nonce:HA2); nc and cnonce play no part.
        {"testrealm@host.com", "", "", "", "670fd8c2df070c60b045671b8b24ff02"},
        {"testrealm@host.com", "", "00000001", "0a4f113b", "670fd8c2df070c60b045671b8b24ff02"},
        // auth-int is not computed as such: its name is joined like any qop.
        {"testrealm@host.com", "auth-int", "00000001", "0a4f113b", "540d3fa09c3b00a60b56729a4a588b49"},
        // An empty realm still brings both colons into HA1.
        {"", "", "", "", "bdd2d013fa5f6b9eb128f29c022d5c59"},
    };
    for (const response_case& c : cases) {
        SCOPED_TRACE(std::string(c.realm) + " qop=" + c.qop + " nc=" + c.nc);
        EXPECT_EQ(text_of(response(c.realm, c.qop, c.nc, c.cnonce)), c.expected);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
