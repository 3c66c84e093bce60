// Chain verification against the store's trusted entries, with chains made by
// openssl: the intermediate path, the role of the trusted entry, self-signed
// certificates, unknown and MD5 signature algorithms, dates, forged PKCS#1
// padding, certificates that may not sign (a leaf, a path length), and the
// end-entity certificate's key usage, each with its exact log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/der.h"
#include "crypto/x509/x509_internal.h"
#include "x509_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class chain_verification : public x509_test {
protected:
    void SetUp() override
    {
        x509_test::SetUp();
        if (!have_openssl() || !test_pki::ready()) return;
        // The certificates may be younger than the clock set before they were made.
        test_now() = int64_t(std::time(nullptr));
        ASSERT_FALSE(certificate_store::import("server", "Test Root CA", test_pki::pem("root"), str()).empty());
    }

    // Parses the named certificates (end-entity first) with the role.
    static certificate chain_of(const char* role, std::initializer_list<const char*> names)
    {
        std::list<str> chain;
        for (const char* name : names) chain.push_back(test_pki::der(name));
        return certificate(role, chain, str());
    }

    // The TLS lines of the verification, in order.
    static std::vector<std::string> lines() { return log_lines(); }
};

TEST_F(chain_verification, intermediate_chain_verifies_against_the_stored_root)
{
    REQUIRE_PKI();
    certificate chain = chain_of("server", {"leaf", "inter"});
    EXPECT_EQ(text_of(chain.get_domain().front()), "pbx.example.com");
    EXPECT_FALSE(chain.get_modulo().empty());
    EXPECT_EQ(chain.get_chain_issuer(), certificate("default", test_pki::der("inter")).get_issuer());
    EXPECT_TRUE(lines().empty());

    // A chain that carries its root is checked against the stored copy too.
    certificate with_root = chain_of("server", {"leaf", "inter", "root"});
    EXPECT_FALSE(with_root.get_modulo().empty());
    // Parsed only, nothing is looked up.
    certificate plain = chain_of("default", {"leaf", "inter"});
    EXPECT_FALSE(plain.get_modulo().empty());
}

TEST_F(chain_verification, the_trusted_entry_must_have_the_role)
{
    REQUIRE_PKI();
    certificate as_client = chain_of("client", {"leaf", "inter"});
    EXPECT_TRUE(as_client.get_modulo().empty());
    EXPECT_TRUE(as_client.get_domain().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"Certificate for Test Root CA not available"});

    ASSERT_FALSE(certificate_store::import("client", "test root ca", test_pki::pem("root"), str()).empty());
    EXPECT_FALSE(chain_of("client", {"leaf", "inter"}).get_modulo().empty());
}

TEST_F(chain_verification, a_self_signed_certificate_stored_under_its_name_verifies)
{
    REQUIRE_PKI();
    EXPECT_TRUE(chain_of("server", {"self"}).get_modulo().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"Certificate for selfsigned.example not available"});
    ASSERT_FALSE(certificate_store::import("server", "selfsigned.example", test_pki::pem("self"), str()).empty());
    EXPECT_FALSE(chain_of("server", {"self"}).get_modulo().empty());
    // A certificate that is no CA vouches only for itself.
    restart_log();
    std::list<str> pair = {test_pki::der("byleaf")};
    ASSERT_FALSE(certificate_store::import("server", "pbx.example.com", test_pki::pem("leaf"), str()).empty());
    EXPECT_TRUE(certificate("server", pair, str()).get_modulo().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"Certificate for pbx.example.com may not sign certificates"});
}

TEST_F(chain_verification, refusals_and_their_log_lines)
{
    REQUIRE_PKI();
    struct row {
        const char* what;
        std::initializer_list<const char*> chain;
        const char* role;
        std::vector<std::string> lines;
    } rows[] = {
        {"SHA-224 signature", {"sha224", "inter"}, "server",
         {"Unknown hash algorithm 2a864886f70d01010e", "Certificate could not be verified"}},
        {"MD5 signature", {"md5", "inter"}, "server",
         {"Rejecting certificate signed with MD5", "Certificate could not be verified"}},
        {"a leaf used as a CA", {"byleaf", "leaf", "inter"}, "server",
         {"Certificate for pbx.example.com may not sign certificates"}},
        {"an intermediate below a path length of 0", {"deep", "inter2", "inter"}, "server",
         {"Certificate chain is too long at Second Intermediate CA"}},
        {"key usage without key encipherment", {"sigonly", "inter"}, "server",
         {"Certificate for pbx.example.com may not be used for this purpose"}},
        {"the intermediate alone, without its issuer's signature on the leaf", {"leaf", "root"}, "server",
         {"Certificate could not be verified"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart_log();
        certificate refused = chain_of(r.role, r.chain);
        EXPECT_TRUE(refused.get_modulo().empty());
        EXPECT_TRUE(refused.get_domain().empty());
        EXPECT_EQ(lines(), r.lines);
    }
    // The same signature-only key is fine for a client certificate.
    ASSERT_FALSE(certificate_store::import("client", "Test Root CA", test_pki::pem("root"), str()).empty());
    EXPECT_FALSE(chain_of("client", {"sigonly", "inter"}).get_modulo().empty());
}

TEST_F(chain_verification, dates_are_checked_along_the_chain)
{
    REQUIRE_PKI();
    // The chain is valid where the leaf's and the intermediate's dates overlap.
    certificate leaf("default", test_pki::der("leaf"));
    certificate inter("default", test_pki::der("inter"));
    const int64_t first = std::max(leaf.get_not_before(), inter.get_not_before());
    const int64_t last = std::min(leaf.get_not_after(), inter.get_not_after());
    struct row {
        int64_t now;
        bool accepted;
    } rows[] = {
        {first, true},
        {last, true},
        {last + 1, false},
        {first - 1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.now);
        restart_log();
        test_now() = r.now;
        certificate chain = chain_of("server", {"leaf", "inter"});
        EXPECT_EQ(!chain.get_modulo().empty(), r.accepted);
        if (!r.accepted) {
            EXPECT_EQ(lines().size(), 1u);
            EXPECT_NE(lines()[0].find(" is not valid at this time"), std::string::npos);
        }
    }
    // A stored root past its end trusts nothing.
    certificate root("default", test_pki::der("root"));
    test_now() = root.get_not_after() + 1;
    restart_log();
    EXPECT_TRUE(chain_of("server", {"leaf", "inter"}).get_modulo().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"Certificate for Test Root CA is not valid at this time"});
}

// A signature whose last bytes are the right digest but whose padding or
// DigestInfo is not the one PKCS#1 requires must not verify.
TEST_F(chain_verification, forged_padding_is_refused)
{
    REQUIRE_PKI();
    certificate issuer;
    ASSERT_TRUE(issuer.read_pem("default", test_pki::pem("inter"), test_pki::key("inter")));
    rsa_keypair key;
    key.set_private(issuer.get_key_d(), issuer.get_key_e(), issuer.get_key_n(), issuer.get_key_p(),
                    issuer.get_key_q());
    const int k = key.block_size();

    certificate_fields fields;
    read_certificate_fields(test_pki::der("leaf"), fields);
    const str digest = sha256_binary(fields.tbs_element);
    const str info = pkcs1_digest_info(rsa_hash::sha256, digest);
    auto with_signature = [&](const str& block) {
        // The raw private operation on a block of our choice.
        str signature = key.decrypt(block);
        str algorithm = der_element(0x30, fields.signature_algorithm);
        str bits = str(static_cast<unsigned char>(0), 1) + signature;
        return der_element(0x30, fields.tbs_element + algorithm + der_element(0x03, bits));
    };
    auto block = [&](unsigned char fill, const str& payload) {
        str b = unhex("0001");
        b += str(fill, k - 3 - payload.length());
        b.append('\0');
        b += payload;
        return b;
    };
    const str garbage_info = str(static_cast<unsigned char>(0x5A), info.length() - digest.length()) + digest;
    struct row {
        const char* what;
        str block;
        bool accepted;
    } rows[] = {
        {"the proper block", block(0xFF, info), true},
        {"the digest without its DigestInfo", block(0xFF, digest), false},
        {"a DigestInfo of garbage before the digest", block(0xFF, garbage_info), false},
        {"padding bytes other than FF", block(0x7E, info), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart_log();
        std::list<str> chain = {with_signature(r.block), test_pki::der("inter")};
        certificate value("server", chain, str());
        EXPECT_EQ(!value.get_modulo().empty(), r.accepted);
        if (!r.accepted) {
            EXPECT_EQ(lines(), std::vector<std::string>{"Certificate could not be verified"});
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
