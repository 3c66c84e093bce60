// The certificate store: entry keys and the "domain" fall-back, imports that
// fail, own certificates without their key, and the default pair: made at the first start (a key file of mode
// 0600 and a self-signed certificate that openssl accepts), read unchanged at
// the next, issued again near its end, restored by removing "default", and
// left alone on disk when it cannot be used.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "x509_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using store = x509_test;

std::string local_host_name()
{
    char buffer[256] = {};
    gethostname(buffer, sizeof buffer - 1);
    return buffer[0] ? buffer : "localhost";
}

TEST_F(store, keys_fold_the_name_and_only_domain_falls_back)
{
    REQUIRE_PKI();
    const str leaf = test_pki::pem("leaf"), leaf_key = test_pki::key("leaf");
    const str self = test_pki::pem("self"), self_key = test_pki::key("self");
    EXPECT_EQ(certificate_store::entry_key("server", "GlobalSign Root CA"), "server globalsign root ca");
    EXPECT_EQ(certificate_store::entry_key("default", "Whatever"), "default");
    EXPECT_EQ(certificate_store::entry_key("domain", ""), "domain ");

    ASSERT_FALSE(certificate_store::import("default", "ignored", self, self_key).empty());
    ASSERT_FALSE(certificate_store::import("domain", "PBX.Example.com", leaf, leaf_key).empty());
    const str leaf_body = test_pki::der("leaf"), self_body = test_pki::der("self");
    struct row {
        const char* type;
        const char* name;
        bool has;
        const str* body;  // null: an empty certificate
    } rows[] = {
        {"domain", "pbx.EXAMPLE.com", true, &leaf_body},
        {"domain", "other.example", false, &self_body},  // the default
        {"domain", "", false, &self_body},
        {"default", "anything", true, &self_body},
        {"server", "pbx.example.com", false, nullptr},
        {"client", "pbx.example.com", false, nullptr},
        {"Domain", "pbx.example.com", false, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.name);
        EXPECT_EQ(certificate_store::has_certificate(r.type, r.name), r.has);
        certificate found = certificate_store::get_certificate(r.type, r.name);
        if (r.body) EXPECT_EQ(found.get_body(), *r.body);
        else EXPECT_TRUE(found.empty());
    }
    // The own key comes with the certificate.
    EXPECT_FALSE(certificate_store::get_certificate("domain", "pbx.example.com").get_key_d().empty());

    // A type written with a capital letter is a type of its own; "DEFAULT" is
    // no default key.
    ASSERT_FALSE(certificate_store::import("Domain", "x.example", leaf, str()).empty());
    ASSERT_FALSE(certificate_store::import("DEFAULT", "x.example", leaf, str()).empty());
    EXPECT_FALSE(certificate_store::has_certificate("domain", "x.example"));
    EXPECT_TRUE(certificate_store::has_certificate("Domain", "X.example"));
    EXPECT_EQ(certificate_store::get_certificate("default", "").get_body(), self_body);

    // The later of two names that differ in case replaces the earlier.
    ASSERT_FALSE(certificate_store::import("server", "CA", test_pki::pem("root"), str()).empty());
    ASSERT_FALSE(certificate_store::import("server", "ca", test_pki::pem("inter"), str()).empty());
    EXPECT_EQ(certificate_store::get_certificate("server", "Ca").get_body(), test_pki::der("inter"));

    certificate_store::remove("server", "cA");
    EXPECT_FALSE(certificate_store::has_certificate("server", "ca"));
    certificate_store::remove("server", "never there");
}

TEST_F(store, an_import_that_does_not_parse_changes_nothing)
{
    REQUIRE_PKI();
    ASSERT_FALSE(certificate_store::import("server", "ca", test_pki::pem("root"), str()).empty());
    struct row {
        const char* what;
        str chain;
        str key;
    } rows[] = {
        {"no certificate", str("not a certificate"), str()},
        {"garbage in the block", str("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"), str()},
        {"the wrong key", test_pki::pem("inter"), test_pki::key("leaf")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(certificate_store::import("server", "ca", r.chain, r.key).empty());
        EXPECT_EQ(certificate_store::get_certificate("server", "ca").get_body(), test_pki::der("root"));
    }
}

// An own certificate without its key is never filed: the name it would
// answer for falls back to the default pair, also when the same name held
// the whole pair before. Keeping the default only drops every filed entry.
TEST_F(store, an_own_certificate_without_its_key_leaves_its_name_to_the_default)
{
    REQUIRE_PKI();
    const str leaf = test_pki::pem("leaf"), leaf_key = test_pki::key("leaf");
    ASSERT_FALSE(certificate_store::import("default", "", test_pki::pem("self"), test_pki::key("self")).empty());
    ASSERT_FALSE(certificate_store::import("domain", "pbx.example.com", leaf, leaf_key).empty());
    ASSERT_FALSE(certificate_store::import("server", "ca", test_pki::pem("root"), str()).empty());

    EXPECT_TRUE(certificate_store::import("domain", "pbx.example.com", leaf, str()).empty());
    EXPECT_TRUE(certificate_store::import("domain", "other.example", leaf, str()).empty());
    for (const char* name : {"pbx.example.com", "other.example"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(certificate_store::has_certificate("domain", name));
        const certificate answering = certificate_store::get_certificate("domain", name);
        EXPECT_EQ(answering.get_body(), test_pki::der("self"));
        EXPECT_FALSE(answering.get_key_d().empty());
    }
    // A trusted certificate needs no key.
    EXPECT_TRUE(certificate_store::has_certificate("server", "ca"));

    ASSERT_FALSE(certificate_store::import("domain", "pbx.example.com", leaf, leaf_key).empty());
    certificate_store::keep_default_only();
    EXPECT_FALSE(certificate_store::has_certificate("domain", "pbx.example.com"));
    EXPECT_FALSE(certificate_store::has_certificate("server", "ca"));
    EXPECT_EQ(certificate_store::get_certificate("default", "").get_body(), test_pki::der("self"));
}

TEST_F(store, the_first_start_makes_the_default_pair_and_the_next_reads_it)
{
    REQUIRE_OPENSSL();
    const std::string cert_file = certificate_store::default_certificate_file;
    const std::string key_file = certificate_store::default_key_file;
    certificate_store::init();
    ASSERT_TRUE(std::filesystem::exists(cert_file));
    ASSERT_TRUE(std::filesystem::exists(key_file));
    struct stat info = {};
    ASSERT_EQ(stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    certificate made = certificate_store::get_certificate("default", "");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.get_issuer(), made.get_subject());
    EXPECT_EQ(text_of(made.get_domain().front()), local_host_name());
    EXPECT_EQ(made.get_modulo().length(), 256);
    EXPECT_EQ(made.get_key_n(), made.get_modulo());
    EXPECT_EQ(made.get_ca(), 0);
    EXPECT_EQ(certificate_store::get_certificate("domain", "no.such.domain").get_body(), made.get_body());

    // openssl reads, checks and trusts what we made.
    EXPECT_EQ(run("openssl x509 -text -noout -in " + cert_file + " > text.txt"), 0);
    const std::string text = read_text("text.txt");
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos);
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(text.find("DNS:" + local_host_name()), std::string::npos);
    EXPECT_NE(text.find("CA:FALSE"), std::string::npos);
    EXPECT_EQ(run("openssl verify -CAfile " + cert_file + " -purpose sslserver " + cert_file + " > verify.txt"), 0);
    EXPECT_EQ(read_text("verify.txt"), cert_file + ": OK\n");
    EXPECT_EQ(run("openssl rsa -check -noout -in " + key_file + " > check.txt"), 0);
    EXPECT_NE(read_text("check.txt").find("RSA key ok"), std::string::npos);
    run("openssl x509 -noout -modulus -in " + cert_file + " > m1.txt");
    run("openssl rsa -noout -modulus -in " + key_file + " > m2.txt");
    EXPECT_EQ(read_text("m1.txt"), read_text("m2.txt"));

    // Our own verifier accepts it as a trusted self-signed server certificate.
    ASSERT_FALSE(certificate_store::import("server", local_host_name().c_str(),
                                           bytes_of(read_text(cert_file)), str()).empty());
    EXPECT_FALSE(certificate("server", made.get_body()).get_modulo().empty());

    // The next start reads the same pair and writes nothing.
    const std::string cert_text = read_text(cert_file), key_text = read_text(key_file);
    const auto cert_time = std::filesystem::last_write_time(cert_file);
    certificate_store::reset();
    certificate_store::init();
    EXPECT_EQ(certificate_store::get_certificate("default", "").get_body(), made.get_body());
    EXPECT_EQ(read_text(cert_file), cert_text);
    EXPECT_EQ(read_text(key_file), key_text);
    EXPECT_EQ(std::filesystem::last_write_time(cert_file), cert_time);

    // Removing "default" brings the same pair back at once.
    ASSERT_FALSE(certificate_store::import("default", "", test_pki::ready() ? test_pki::pem("self") : str(),
                                           test_pki::ready() ? test_pki::key("self") : str()).empty());
    certificate_store::remove("default", "x");
    EXPECT_EQ(certificate_store::get_certificate("default", "").get_body(), made.get_body());

    // Close to its end the certificate is issued again for the same key.
    test_now() = made.get_not_after() - 10 * 86400;
    restart_log();
    certificate_store::reset();
    certificate_store::init();
    certificate renewed = certificate_store::get_certificate("default", "");
    EXPECT_NE(renewed.get_body(), made.get_body());
    EXPECT_EQ(renewed.get_modulo(), made.get_modulo());
    EXPECT_GT(renewed.get_not_after(), made.get_not_after());
    EXPECT_EQ(read_text(key_file), key_text);
    EXPECT_NE(read_text(cert_file), cert_text);
    EXPECT_TRUE(logged("Issued a new self-signed certificate for " + local_host_name()));
}

TEST_F(store, a_pair_that_cannot_be_used_is_left_on_disk)
{
    REQUIRE_PKI();
    const std::string cert_file = certificate_store::default_certificate_file;
    const std::string key_file = certificate_store::default_key_file;
    // An administrator's certificate with a key that is not its own.
    write_text(cert_file, text_of(test_pki::pem("leaf")));
    write_text(key_file, text_of(test_pki::key("inter")));
    certificate_store::init();
    EXPECT_EQ(read_text(cert_file), text_of(test_pki::pem("leaf")));
    EXPECT_EQ(read_text(key_file), text_of(test_pki::key("inter")));
    EXPECT_TRUE(logged("Could not use the default certificate default_certificate.pem with the key "
                       "default_key.pem; using a temporary pair until they are fixed"));
    certificate temporary = certificate_store::get_certificate("default", "");
    EXPECT_FALSE(temporary.empty());
    EXPECT_EQ(temporary.get_key_n(), temporary.get_modulo());

    // A key whose certificate is missing gets a certificate of its own.
    std::filesystem::remove(cert_file);
    write_text(key_file, text_of(test_pki::key("leaf_rsa")));
    certificate_store::reset();
    certificate_store::init();
    certificate issued = certificate_store::get_certificate("default", "");
    EXPECT_EQ(issued.get_modulo(), certificate("default", test_pki::der("leaf")).get_modulo());
    EXPECT_TRUE(std::filesystem::exists(cert_file));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
