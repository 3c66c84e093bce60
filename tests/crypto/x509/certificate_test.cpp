// Reading certificates and keys made by openssl: the fields of the end-entity
// certificate and the chain issuer, the names (commonNames, the last
// organizationalUnitName, subjectAltName entries with IP addresses as raw
// bytes, critical or not), version 1 certificates, non-RSA keys, and private
// keys in the PKCS#1 and PKCS#8 forms with their failure lines.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "crypto/x509/certificate.h"
#include "crypto/x509/der.h"
#include "x509_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> texts(const std::list<str>& values)
{
    std::vector<std::string> out;
    for (const str& value : values) out.push_back(text_of(value));
    return out;
}

// What openssl says of a certificate or key, one line.
std::string openssl_line(const std::string& command)
{
    std::string out = test_pki::path("out.txt");
    run(command + " > " + out);
    std::string text = read_text(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The hex modulus openssl prints ("Modulus=ABC..."), lower case.
std::string openssl_modulus(const std::string& name)
{
    std::string line = openssl_line("openssl x509 -noout -modulus -in " + test_pki::path(name + ".pem"));
    std::string hex = line.substr(line.find('=') + 1);
    for (char& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// The Name element's content of "issuer" or "subject", through openssl's DER.
str name_content(const std::string& name, bool subject)
{
    str data = test_pki::der(name);
    str cert = der_take(0x30, data);
    str tbs = der_take(0x30, cert);
    der_take(0xA0, tbs);
    der_take(0x02, tbs);
    der_take(0x30, tbs);
    str issuer = der_take(0x30, tbs);
    der_take(0x30, tbs);
    str subject_name = der_take(0x30, tbs);
    return subject ? subject_name : issuer;
}

using certificate_reading = x509_test;

TEST_F(certificate_reading, chain_fields_come_from_the_end_entity)
{
    REQUIRE_PKI();
    certificate chain;
    ASSERT_TRUE(chain.read_pem("default", test_pki::pem("leaf") + test_pki::pem("inter"), test_pki::key("leaf")));
    ASSERT_EQ(chain.get_cert().size(), 2u);
    EXPECT_EQ(chain.get_body(), test_pki::der("leaf"));
    EXPECT_EQ(chain.get_cert().back(), test_pki::der("inter"));
    EXPECT_EQ(chain.get_subject(), name_content("leaf", true));
    EXPECT_EQ(chain.get_issuer(), name_content("leaf", false));
    EXPECT_EQ(chain.get_issuer(), name_content("inter", true));
    // The top of the chain is the intermediate; its issuer is the root.
    EXPECT_EQ(chain.get_chain_issuer(), name_content("inter", false));
    EXPECT_EQ(hex_of(chain.get_modulo()), openssl_modulus("leaf"));
    EXPECT_EQ(hex_of(chain.get_exponent()), "010001");
    EXPECT_EQ(texts(chain.get_domain()),
              (std::vector<std::string>{"pbx.example.com", "pbx.example.com", std::string("\xc0\x00\x02\x07", 4),
                                        "alt.example.com"}));
    EXPECT_EQ(chain.get_ca(), 0);
    EXPECT_EQ(chain.get_key_usage(), 0x05);
    EXPECT_TRUE(chain.is_readable());
    // The validity openssl reports, to the second.
    std::string end = openssl_line("openssl x509 -noout -enddate -dateopt iso_8601 -in " + test_pki::path("leaf.pem"));
    EXPECT_NE(end.find("notAfter="), std::string::npos);
    struct tm parsed = {};
    ASSERT_NE(strptime(end.c_str() + end.find('=') + 1, "%Y-%m-%d %H:%M:%SZ", &parsed), nullptr);
    EXPECT_EQ(chain.get_not_after(), int64_t(timegm(&parsed)));
    EXPECT_EQ(chain.get_not_after() - chain.get_not_before(), int64_t(30) * 86400);

    // The private key's numbers are openssl's.
    EXPECT_EQ(chain.get_key_n(), chain.get_modulo());
    EXPECT_EQ(hex_of(chain.get_key_e()), "010001");
    EXPECT_FALSE(chain.get_key_d().empty());
    EXPECT_EQ(chain.get_key_p().length() + chain.get_key_q().length(), 256);
}

TEST_F(certificate_reading, names_of_the_subject_and_its_alternative_names)
{
    REQUIRE_PKI();
    struct row {
        const char* name;
        std::vector<std::string> names;
        int version;
    } rows[] = {
        // The critical flag between the OID and the value does not hide the names.
        {"leafcrit", {"pbx.example.com", "pbx.example.com", std::string("\xc0\x00\x02\x07", 4)}, 3},
        {"v1", {"one.example", "two.example"}, 1},
        {"ou", {"last unit"}, 3},
        {"root", {"Test Root CA"}, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        certificate value("default", test_pki::der(r.name));
        EXPECT_EQ(texts(value.get_domain()), r.names);
        EXPECT_EQ(texts(get_certificate_names(value.get_subject(), value.get_extensions())), r.names);
        if (r.version == 1) {
            EXPECT_TRUE(value.get_extensions().empty());
            EXPECT_EQ(value.get_ca(), -1);
        }
        EXPECT_FALSE(value.get_modulo().empty());
    }
    certificate root("default", test_pki::der("root"));
    EXPECT_EQ(root.get_ca(), 1);
    certificate inter("default", test_pki::der("inter"));
    EXPECT_EQ(inter.get_path_length(), 0);
    EXPECT_EQ(inter.get_key_usage(), 0x20 | 0x40);
}

TEST_F(certificate_reading, a_key_that_is_not_rsa_leaves_the_modulus_empty)
{
    REQUIRE_PKI();
    certificate ec("default", test_pki::der("ec"));
    EXPECT_TRUE(ec.is_readable());
    EXPECT_TRUE(ec.get_modulo().empty());
    EXPECT_TRUE(ec.get_exponent().empty());
    EXPECT_EQ(texts(ec.get_domain()), std::vector<std::string>{"ec.example"});
}

TEST_F(certificate_reading, private_keys_in_both_forms_and_their_failures)
{
    REQUIRE_PKI();
    const str chain = test_pki::pem("leaf");
    std::list<str> pkcs8 = read_pem_blocks(test_pki::key("leaf"), "BEGIN PRIVATE KEY", "END PRIVATE KEY");
    std::list<str> pkcs1 = read_pem_blocks(test_pki::key("leaf_rsa"), "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");
    ASSERT_EQ(pkcs8.size(), 1u);
    ASSERT_EQ(pkcs1.size(), 1u);

    certificate from8, from1;
    ASSERT_TRUE(from8.read_pem("default", chain, test_pki::key("leaf")));
    ASSERT_TRUE(from1.read_pem("default", chain, test_pki::key("leaf_rsa")));
    // PKCS#8 is replaced by the RSAPrivateKey inside it, the same as the PKCS#1 file.
    EXPECT_EQ(from8.get_key(), pkcs1.front());
    EXPECT_EQ(from1.get_key(), pkcs1.front());
    EXPECT_EQ(from8.get_key_d(), from1.get_key_d());
    EXPECT_TRUE(logged("Private key algorithm 06092a864886f70d0101010500"));

    struct row {
        const char* what;
        str key_text;
        std::string line;
    } rows[] = {
        {"no key block", str("-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n"),
         "Could not read private key (BEGIN/END RSA PRIVATE KEY)"},
        {"another certificate's key", test_pki::key("inter"), "Private and public key don't match"},
        {"an EC key in PKCS#8", test_pki::key("ec"), "Private and public key don't match"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart_log();
        certificate value;
        EXPECT_FALSE(value.read_pem("default", chain, r.key_text));
        EXPECT_TRUE(logged(r.line));
    }

    // Version 1 of RSAPrivateKey (multi-prime) is refused.
    str version1 = pkcs1.front();
    const int at = text_of(version1).find(std::string("\x02\x01\x00", 3));
    ASSERT_GE(at, 0);
    version1.set_at(at + 2, 1);
    certificate refused("default", std::list<str>{test_pki::der("leaf")}, version1);
    EXPECT_TRUE(refused.get_key_n().empty());
    EXPECT_TRUE(logged("Cannot read private RSA key"));
}

TEST_F(certificate_reading, damaged_input_parses_into_empty_fields)
{
    REQUIRE_PKI();
    str der = test_pki::der("leaf");
    // Every prefix of a certificate, and the certificate with a byte changed
    // in its header: no field may come from outside the data.
    for (int length = 0; length < der.length(); length += 7) {
        certificate part("default", der.leftstr(length));
        EXPECT_FALSE(part.empty());
        EXPECT_LE(part.get_subject().length(), length);
    }
    str broken = der;
    broken.set_at(1, char(0x89));  // a nine-byte length field
    certificate value("default", broken);
    EXPECT_TRUE(value.get_subject().empty());
    EXPECT_TRUE(value.get_modulo().empty());
    EXPECT_FALSE(value.is_readable());

    certificate none;
    EXPECT_TRUE(none.read_pem("default", str("no certificate here"), str()));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.is_readable());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
