// The TLS 1.2 PRFs: output lengths of P_hash, a published vector, and the
// SHA-256 and SHA-384 PRFs against the openssl command-line tool's TLS1-PRF
// over a range of secret and output lengths (openssl is required when CI is
// set).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/tls_prf.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct expansion_case {
    const char* name;
    str (*p_hash)(const str&, const str&, int);
    int length;
    int expected;
};

TEST(tls_prf, p_hash_returns_whole_hmac_blocks)
{
    const expansion_case cases[] = {
        {"p_sha256", p_sha256, 32, 32}, {"p_sha256", p_sha256, 33, 64}, {"p_sha256", p_sha256, 1, 32},
        {"p_sha384", p_sha384, 48, 48}, {"p_sha384", p_sha384, 49, 96}, {"p_sha256", p_sha256, 0, 0},
        {"p_sha384", p_sha384, -5, 0},
    };
    str secret = pattern(48), seed = bytes("seed");
    for (const expansion_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
        str out = c.p_hash(secret, seed, c.length);
        EXPECT_EQ(out.length(), c.expected);
        // A longer request extends the same stream.
        str longer = c.p_hash(secret, seed, c.length + 100);
        EXPECT_EQ(longer.leftstr(out.length()), out);
    }
}

TEST(tls_prf, exact_lengths)
{
    for (int length : {0, 1, 12, 16, 20, 48, 104, 1000}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(tls12_prf(pattern(48), bytes("master secret"), pattern(64), length).length(), length);
        EXPECT_EQ(tls12_prf_sha384(pattern(48), bytes("key expansion"), pattern(64), length).length(), length);
    }
}

// The P_SHA256 vector posted to the IETF TLS working group for RFC 5246.
TEST(tls_prf, tls12_published_vector)
{
    str out = tls12_prf(unhex("9bbe436ba940f017b17652849a71db35"), bytes("test label"),
                        unhex("a0ba9f936cda311827a6f796ffd5198c"), 100);
    EXPECT_EQ(hex(out),
              "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14baf9af"
              "0fa022f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff701"
              "87347b66");
}

bool openssl_present()
{
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

// openssl's TLS1-PRF takes label and seed as one seed. The answer comes as
// colon-separated upper-case hex; returned lower case without colons.
std::string openssl_prf(const char* digest, const str& secret, const str& seed, int length)
{
    std::string command = "openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
                          " -kdfopt hexsecret:" + hex(secret) + " -kdfopt hexseed:" + hex(seed) +
                          " TLS1-PRF 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (std::isxdigit(c)) out += char(std::tolower(c));
    }
    if (pclose(pipe) != 0) return "openssl failed: " + command;
    return out;
}

class tls_prf_against_openssl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (openssl_present()) return;
        if (std::getenv("CI")) FAIL() << "openssl is required in CI";
        GTEST_SKIP() << "openssl not installed";
    }
};

struct peer_case {
    int secret_length;
    const char* label;
    int seed_length;
    int length;
};

const peer_case peer_cases[] = {
    {48, "master secret", 64, 48}, {47, "key expansion", 64, 104}, {1, "client finished", 36, 12},
    {0, "server finished", 20, 12}, {2, "EXTRACTOR-dtls_srtp", 64, 60}, {130, "test", 7, 333},
};

TEST_F(tls_prf_against_openssl, tls12_prf_sha256_and_sha384)
{
    for (const peer_case& c : peer_cases) {
        SCOPED_TRACE(std::to_string(c.secret_length) + " " + c.label);
        str secret = pattern(c.secret_length + 5).midstr(5), label = bytes(c.label), seed = pattern(c.seed_length);
        EXPECT_EQ(hex(tls12_prf(secret, label, seed, c.length)), openssl_prf("SHA256", secret, label + seed, c.length));
        EXPECT_EQ(hex(tls12_prf_sha384(secret, label, seed, c.length)),
                  openssl_prf("SHA384", secret, label + seed, c.length));
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
