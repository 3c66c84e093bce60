// The trust list: the "certs" folder read into root_certificates, and the
// start-up installation into the table "certificates" and the store: a first
// start with the makers' certificates and a host CA bundle, a second start
// that changes nothing, the Yealink marker in setting version, a table whose rows
// were all deleted, rows without a subject, the installers, and the listed
// CAs that the host's own bundle (Debian's ca-certificates) carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "crypto/rsa.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"
#include "crypto/x509/trust_store.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/support/settings_util.h"
#include "x509_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str ou_oid = unhex("55040b");
const str o_oid = unhex("55040a");
const str cn_oid = unhex("550403");

rsa_keypair& test_key()
{
    static rsa_keypair* key = [] {
        auto* made = new rsa_keypair;
        made->generate(1024);
        return made;
    }();
    return *key;
}

int64_t time_of(int year, int month, int day)
{
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    return int64_t(timegm(&parts));
}

// A self-signed certificate of the test key with the given Name, years,
// signature hash and version.
str self_signed(const str& name, int first_year, int last_year, rsa_hash hash = rsa_hash::sha1, int version = 3)
{
    certificate_draft draft;
    draft.version = version;
    draft.issuer = name;
    draft.subject = name;
    draft.not_before = time_of(first_year, 5, 30);
    draft.not_after = time_of(last_year, 5, 30);
    draft.modulus = test_key().get_n().get_bytes(0);
    draft.exponent = test_key().get_e().get_bytes(0);
    if (version == 3) draft.extensions = x509_basic_constraints(true, true, -1);
    return x509_sign_certificate(draft, test_key(), hash);
}

str name_of(std::initializer_list<std::pair<str, const char*>> parts, unsigned char tag = 0x13)
{
    str content;
    for (const auto& [oid, value] : parts) content += x509_name_attribute(oid, tag, str(value));
    return der_element(0x30, content);
}

str pem_of(const str& der)
{
    return pem_encode(der, "CERTIFICATE");
}

// The makers' certificates, made up for the tests.
str test_maker_text(maker_certificate which)
{
    switch (which) {
    case maker_certificate::yealink_device_ca:
        return pem_of(self_signed(name_of({{cn_oid, "Yealink Equipment Issuing CA"}}), 2013, 2033));
    case maker_certificate::kvir_device_ca:
        return pem_of(self_signed(name_of({{cn_oid, "Kvir Technology AG CA"}}), 2008, 2037));
    case maker_certificate::polycom_root_ca:
        return pem_of(self_signed(name_of({{cn_oid, "Polycom Root CA"}}), 2009, 2044, rsa_hash::sha256));
    case maker_certificate::zentu_root_ca:
        return pem_of(self_signed(name_of({{cn_oid, "Zentu Root CA"}}), 2013, 2019));
    case maker_certificate::kvir_redirect:
        return pem_of(self_signed(name_of({{cn_oid, "provisioning.kvir.ch"}}), 2009, 2033, rsa_hash::md5));
    default:
        return str();
    }
}

class trust : public x509_test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        x509_test::SetUp();
        table::forget_key();
        // The column key is made now, so that its setting's save does not
        // count among those of the trust list.
        table::get_key();
        set_registry_value(setting::version, str("5.1.0"));
        saved_sources = host_ca_sources;
        host_ca_sources = {str("bundle.pem")};
        maker_certificate_text = &test_maker_text;
        open_table();
    }

    void TearDown() override
    {
        certificate_table = saved_table;
        host_ca_sources = saved_sources;
        maker_certificate_text = saved_makers;
        set_registry_value(setting::version, str());
        set_registry_value(setting::random, str());
        table::forget_key();
        root_certificates.clear();
        rows.reset();
        x509_test::TearDown();
    }

    // A table object as the schema declares it, reading the folder afresh:
    // what a restart sees.
    void open_table() REQUIRES(ctrl_run_mutex)
    {
        rows = std::make_unique<typed_table<certificates_col>>(true);
        rows->read("certificates");
        certificate_table = rows.get();
    }

    // A restart: the tables are read again and the store is filled anew.
    void start() REQUIRES(ctrl_run_mutex)
    {
        open_table();
        certificate_store::reset();
        install_trust_store();
    }

    // The bundle the first start takes the listed CAs from, in an order of
    // its own (the rows follow the list's order).
    static void write_bundle()
    {
        std::string bundle;
        // 29: a version 1 certificate named by its last organizationalUnitName.
        bundle += text_of(pem_of(self_signed(name_of({{o_oid, "VeriSign, Inc."},
                                                      {ou_oid, "Class 3 Public Primary Certification Authority - G2"},
                                                      {ou_oid, "VeriSign Trust Network"}}),
                                             1998, 2028, rsa_hash::sha1, 1)));
        // 26 and 25: the same subject twice; the first listed one is added.
        bundle += text_of(pem_of(self_signed(name_of({{cn_oid, "Thawte Server CA"}}), 1996, 2020, rsa_hash::md5)));
        bundle += text_of(thawte_server());
        // 10: no commonName.
        bundle += text_of(pem_of(self_signed(name_of({{o_oid, "Equifax"}, {ou_oid, "Equifax Secure Certificate Authority"}}),
                                             1998, 2018)));
        // Not listed: other years, another algorithm, not self-signed.
        bundle += text_of(pem_of(self_signed(name_of({{cn_oid, "Thawte Premium Server CA"}}), 1997, 2021)));
        bundle += text_of(pem_of(self_signed(name_of({{cn_oid, "GlobalSign Root CA"}}), 1998, 2028, rsa_hash::sha256)));
        write_text("bundle.pem", bundle);
    }

    static str thawte_server()
    {
        static const str text = pem_of(self_signed(name_of({{cn_oid, "Thawte Server CA"}}), 1996, 2021));
        return text;
    }

    struct row_values {
        std::string type, subject, publics;
        bool operator==(const row_values&) const = default;
    };

    std::vector<row_values> all_rows() const REQUIRES(ctrl_run_mutex)
    {
        std::vector<row_values> out;
        for (int id = rows->first(); id; id = rows->next(id))
            out.push_back({text_of(rows->get(id, certificates_col::type)),
                           text_of(rows->get(id, certificates_col::subject)),
                           text_of(rows->get(id, certificates_col::public_))});
        return out;
    }

    std::vector<std::string> subjects_and_types() const REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> out;
        for (const row_values& row : all_rows()) out.push_back(row.type + " " + row.subject);
        return out;
    }

    std::unique_ptr<typed_table<certificates_col>> rows;
    typed_table<certificates_col>* saved_table = certificate_table;
    std::list<str> saved_sources;
    str (*saved_makers)(maker_certificate) = maker_certificate_text;
};

std::string issuer_name(const str& issuer)
{
    std::list<str> names = get_certificate_names(issuer, str());
    return names.empty() ? std::string() : text_of(names.front());
}

TEST_F(trust, first_start_builds_the_list_and_the_next_start_changes_nothing)
{
    mutex_guard control(ctrl_run_mutex);
    write_bundle();
    const int saves = registry_save_count();
    start();
    const std::vector<std::string> expected = {
        "client Yealink Equipment Issuing CA",
        "client Kvir Technology AG CA",
        "server Kvir Technology AG CA",
        "client Polycom Root CA",
        "server Equifax Secure Certificate Authority",
        "server Thawte Server CA",
        "server VeriSign Trust Network",
    };
    EXPECT_EQ(subjects_and_types(), expected);
    EXPECT_EQ(all_rows()[5].publics, text_of(thawte_server()));
    EXPECT_EQ(registry_value(setting::version), "5.1.0 y534");
    EXPECT_EQ(registry_save_count(), saves + 1);

    std::vector<std::string> names;
    for (const str& issuer : get_client_ca_names()) names.push_back(issuer_name(issuer));
    EXPECT_EQ(names, (std::vector<std::string>{"Yealink Equipment Issuing CA", "Kvir Technology AG CA",
                                                "Polycom Root CA"}));
    EXPECT_TRUE(certificate_store::has_certificate("server", "VeriSign Trust Network"));
    EXPECT_TRUE(certificate_store::has_certificate("client", "kvir technology ag ca"));
    EXPECT_FALSE(certificate_store::has_certificate("server", "Polycom Root CA"));

    // Row files were written: a restart reads the same rows and adds none.
    const std::vector<row_values> before = all_rows();
    const int index = rows->get_index();
    start();
    EXPECT_EQ(all_rows(), before);
    EXPECT_EQ(rows->get_index(), index);
    EXPECT_EQ(registry_value(setting::version), "5.1.0 y534");
    EXPECT_EQ(registry_save_count(), saves + 1);
    EXPECT_EQ(get_client_ca_names().size(), 3u);
    EXPECT_TRUE(certificate_store::has_certificate("server", "Equifax Secure Certificate Authority"));
}

TEST_F(trust, the_marker_adds_the_yealink_row_once)
{
    mutex_guard control(ctrl_run_mutex);
    write_bundle();
    start();
    // An installation whose table predates the Yealink row.
    rows->remove(rows->find(certificates_col::subject, str("Yealink Equipment Issuing CA")));
    set_registry_value(setting::version, str("5.2.1"));
    const size_t count = all_rows().size();
    start();
    ASSERT_EQ(all_rows().size(), count + 1);
    EXPECT_EQ(subjects_and_types().back(), "client Yealink Equipment Issuing CA");
    EXPECT_EQ(registry_value(setting::version), "5.2.1 y534");
    EXPECT_EQ(issuer_name(get_client_ca_names().back()), "Yealink Equipment Issuing CA");

    // Deleted again while the marker stays: not added again.
    rows->remove(rows->find(certificates_col::subject, str("Yealink Equipment Issuing CA")));
    start();
    EXPECT_EQ(all_rows().size(), count);
}

TEST_F(trust, a_table_emptied_by_hand_is_filled_again_without_the_yealink_row)
{
    mutex_guard control(ctrl_run_mutex);
    write_bundle();
    start();
    rows->clear();
    start();
    EXPECT_EQ(subjects_and_types(),
              (std::vector<std::string>{"client Kvir Technology AG CA", "server Kvir Technology AG CA",
                                        "client Polycom Root CA", "server Equifax Secure Certificate Authority",
                                        "server Thawte Server CA", "server VeriSign Trust Network"}));
}

TEST_F(trust, rows_without_a_subject_are_deleted_and_broken_rows_stay)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::version, str("5.1.0 y534"));
    const int blank = rows->add(false);
    rows->set(blank, certificates_col::public_, thawte_server(), false);
    rows->set(blank, certificates_col::subject, str(" \t\r\n"), true);
    const int broken = rows->add(false);
    rows->set(broken, certificates_col::public_, str("not a certificate"), false);
    rows->set(broken, certificates_col::type, str("client"), false);
    rows->set(broken, certificates_col::subject, str("Broken CA"), true);
    start();
    // The broken row counts as usable, so no list is added.
    EXPECT_EQ(subjects_and_types(), std::vector<std::string>{"client Broken CA"});
    EXPECT_FALSE(certificate_store::has_certificate("client", "Broken CA"));
    ASSERT_EQ(get_client_ca_names().size(), 1u);
    EXPECT_TRUE(get_client_ca_names().front().empty());
}

TEST_F(trust, nothing_to_add_ends_the_first_start)
{
    mutex_guard control(ctrl_run_mutex);
    maker_certificate_text = saved_makers;  // this build's: none
    start();
    EXPECT_TRUE(all_rows().empty());
    EXPECT_EQ(registry_value(setting::version), "5.1.0");
    EXPECT_TRUE(get_client_ca_names().empty());
}

TEST_F(trust, installers_add_their_row_once)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::version, str("5.1.0 y534"));
    install_kvir_redirect_ca();
    install_kvir_redirect_ca();
    install_zentu_root_ca();
    EXPECT_EQ(subjects_and_types(),
              (std::vector<std::string>{"server provisioning.kvir.ch", "server Zentu Root CA"}));
    EXPECT_TRUE(certificate_store::has_certificate("server", "provisioning.kvir.ch"));
    rows->remove(rows->find(certificates_col::subject, str("provisioning.kvir.ch")));
    install_kvir_redirect_ca();
    EXPECT_EQ(all_rows().size(), 2u);
    // No certificate, no row.
    install_yealink_redirect_ca();
    install_htek_redirect_ca();
    EXPECT_EQ(all_rows().size(), 2u);

    add_trusted_ca(test_maker_text(maker_certificate::zentu_root_ca));
    EXPECT_EQ(all_rows().size(), 2u);
    add_trusted_ca(str("junk"));
    EXPECT_EQ(all_rows().size(), 2u);
}

// The listed CAs Debian's ca-certificates carries are taken from the host.
TEST_F(trust, the_host_bundle_gives_the_listed_cas_it_carries)
{
    mutex_guard control(ctrl_run_mutex);
    host_ca_sources = saved_sources;
    maker_certificate_text = saved_makers;
    bool present = false;
    for (const str& source : host_ca_sources) present = present || std::filesystem::exists(text_of(source));
    if (!present) {
        if (std::getenv("CI")) FAIL() << "ca-certificates is required under CI";
        GTEST_SKIP() << "no CA bundle on this host";
    }
    start();
    std::map<std::string, std::string> found;
    for (const row_values& row : all_rows()) found[row.subject] = row.type;
    // Those of the list that Debian 12 ships and that stay valid for years.
    for (const char* name : {"DigiCert High Assurance EV Root CA", "Entrust.net Certification Authority (2048)",
                             "GlobalSign Root CA", "Go Daddy Class 2 Certification Authority", "SecureTrust CA"}) {
        EXPECT_EQ(found[name], "server") << name;
        EXPECT_TRUE(certificate_store::has_certificate("server", name)) << name;
    }
    // GlobalSign R3 and R6 carry the commonName "GlobalSign" too, but the
    // listed one is R2 of 2006, which is gone from the bundle.
    EXPECT_EQ(found.count("GlobalSign"), 0u);
    EXPECT_LE(found.size(), 28u);
}

TEST_F(trust, certs_folder_yields_one_entry_per_file)
{
    mutex_guard control(ctrl_run_mutex);
    const str printable = name_of({{o_oid, "Alpha Org"}, {cn_oid, "Alpha CA"}});
    const str utf8 = name_of({{cn_oid, "Utf8 CA"}}, 0x0C);
    // The first certificate of a two-certificate file must have a Base64 text
    // without padding for the second to be seen.
    str first;
    for (std::string cn = "Beta CA"; first.empty() || first.length() % 3 != 0; cn += "x")
        first = self_signed(name_of({{cn_oid, cn.c_str()}}), 2010, 2030);
    const str second = self_signed(name_of({{cn_oid, "Gamma CA"}}), 2010, 2030);
    str padded;
    for (std::string cn = "Delta CA"; padded.empty() || padded.length() % 3 == 0; cn += "x")
        padded = self_signed(name_of({{cn_oid, cn.c_str()}}), 2010, 2030);
    const str cut = self_signed(name_of({{cn_oid, "Epsilon CA"}}), 2010, 2030);

    std::filesystem::create_directories("certs");
    write_text("certs/alpha.CER", text_of(pem_of(self_signed(printable, 2010, 2030))));
    write_text("certs/utf8.cer", text_of(pem_of(self_signed(utf8, 2010, 2030))));
    write_text("certs/two.cer", text_of(pem_of(first)) + text_of(pem_of(second)));
    write_text("certs/padded.cer", text_of(pem_of(padded)) + text_of(pem_of(second)));
    write_text("certs/other.pem", text_of(pem_of(second)));
    write_text("certs/cut.cer", "-----BEGIN CERTIFICATE-----\n" + text_of(base64_encode(cut.leftstr(60), 16)) +
                                    "\n-----END CERTIFICATE-----\n");
    // A version 1 file is read, but its position 3 is the validity: no name.
    write_text("certs/v1.cer", text_of(pem_of(self_signed(name_of({{cn_oid, "Version One CA"}}), 2010, 2030,
                                                          rsa_hash::sha1, 1))));
    load_root_certificates();

    std::vector<std::string> keys;
    for (const auto& [name, root] : root_certificates) keys.push_back(text_of(name));
    const std::string delta_name = text_of(certificate("default", padded).get_domain().front());
    std::vector<std::string> expected = {"Alpha CA", delta_name, "Gamma CA"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(root_certificates[str("Alpha CA")].issuer, printable);
    EXPECT_TRUE(logged("Certificate: Cannot read " + std::to_string(cut.length() - 4) + " bytes of certificate"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
