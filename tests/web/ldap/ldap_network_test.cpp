// The LDAP server behind the real main loop on loopback listeners of a
// namespace of the test's own: ldapsearch binds, searches, starts TLS and
// talks LDAPS against the directory of example.test, and a raw client sends
// the messages no ldapsearch option makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "web/ldap/ldap_server.h"
#include "runtime/sync/mutex.h"
#include "server/ber.h"
#include "server/listening_ports.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"
#include "tests/web/server/web_test_server.h"

namespace VANTREL_TEST_FILE_ID {

using namespace std::string_literals;

namespace {

constexpr int ldap_port = 3389;
constexpr int ldaps_port = 3636;
const char* const web_password = "web-201-Pw";

int entries_in(const std::string& output)
{
    int count = 0;
    for (size_t at = output.find("dn: "); at != std::string::npos; at = output.find("dn: ", at + 1)) count++;
    return count;
}

void serve_once() REQUIRES(ctrl_run_mutex)
{
    run_server_cycle(10);
    run_due_timers();
}

std::string element(unsigned char tag, const std::string& content)
{
    return text_of(ber_element_bytes(tag, value_of(content)));
}

// An LDAPMessage of the message ID's content octets and the operation.
std::string message(const std::string& id, const std::string& operation)
{
    return element(0x30, element(0x02, id) + operation);
}

std::string simple_bind(const std::string& id, const std::string& name, const std::string& password)
{
    return message(id, element(0x60, element(0x02, "\x03") + element(0x04, name) + element(0x80, password)));
}

// A search for (sn=<initial>*) asking for cn.
std::string search(const std::string& id, const std::string& initial)
{
    const std::string substrings = element(0xA4, element(0x04, "sn") + element(0x30, element(0x80, initial)));
    return message(id, element(0x63, element(0x04, "") + element(0x0A, "\x02") + element(0x0A, "\x00"s) +
                                         element(0x02, "\x00"s) + element(0x02, "\x00"s) + element(0x01, "\x00"s) +
                                         substrings + element(0x30, element(0x04, "cn"))));
}

// The result code of the LDAPResult that ends a response of that tag and
// message ID; -1 when the text holds no such response.
int result_code(const std::string& received, const std::string& id, unsigned char tag)
{
    const std::string head = element(0x02, id) + std::string(1, char(tag));
    const size_t at = received.find(head);
    if (at == std::string::npos) return -1;
    size_t position = at + head.size();
    // The operation's length octets, then ENUMERATED 0x0A 0x01 code.
    const unsigned char first = static_cast<unsigned char>(received[position]);
    position += first < 0x80 ? 1 : 1 + (first & 0x07);
    if (received.compare(position, 2, "\x0A\x01") != 0) return -1;
    return static_cast<unsigned char>(received[position + 2]);
}

class ldap_network : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("ldap"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        REQUIRE_PEER("ldapsearch");
        REQUIRE_PEER("openssl");
        settings_file = str("pbx.xml");
        init_tables();
        // The LDAPS listener's certificate, signed by a CA ldapsearch is told
        // to trust.
        ASSERT_TRUE(make_test_ca(folder.folder / "ca", "vantrel test ca",
                                 {{"pbx", "127.0.0.1", "IP:127.0.0.1,DNS:localhost"}}));
        std::filesystem::copy_file(folder.folder / "ca" / "pbx.pem", certificate_store::default_certificate_file);
        std::filesystem::copy_file(folder.folder / "ca" / "pbx.key", certificate_store::default_key_file);
        certificate_store::reset();
        certificate_store::init();
        web_test::listen_on_loopback();
        install_boundary(web_request_hooks, {.handle_request = web_test::handle, .ldap_input = ldap_input});
        set_registry_value(setting::blacklist_attempts, str("2"));
        set_registry_value(setting::blacklist_period, str("600000"));
        http_set_port2(str("127.0.0.1:3389"), false, ldap_service);
        http_set_port2(str("127.0.0.1:3636"), true, ldap_service);

        domain = make_domain("example.test");
        account = make_extension(domain, {"201"});
        put_extension_value(account, str("web_pass"), str(web_password));
        put_extension_value(account, str("first_name"), str("Sandra"));
        put_extension_value(account, str("display_name"), str("Smith"));
        const int colleague = make_extension(domain, {"202"});
        put_extension_value(colleague, str("first_name"), str("Bert"));
        put_extension_value(colleague, str("display_name"), str("Miller"));
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(domain, 1), false);
        adrbook.set(row, adrbook_col::first, str("Mia"), false);
        adrbook.set(row, adrbook_col::name, str("Smirnova"), false);
        adrbook.set(row, adrbook_col::number, str("4155550100"), false);
        const int contact = synced_contacts.add(false);
        synced_contacts.set(contact, synced_contacts_col::user, str(account, 1), false);
        synced_contacts.set(contact, synced_contacts_col::first, str("Sam"), false);
        synced_contacts.set(contact, synced_contacts_col::name, str("Smiley"), false);
        synced_contacts.set(contact, synced_contacts_col::number, str("+4930123456"), false);
        synced_contacts.set(contact, synced_contacts_col::mobile, str("+4917712345"), false);
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        web_test::stop_listening();
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        extensions.clear();
        adrbook.clear();
        synced_contacts.clear();
        set_registry_value(setting::blacklist_attempts, str());
        set_registry_value(setting::blacklist_period, str());
        certificate_store::reset();
    }

    // ldapsearch inside the namespace, its errors after its output.
    peer_result ldapsearch(const std::string& arguments) REQUIRES(ctrl_run_mutex)
    {
        const std::string command = "env LDAPTLS_CACERT=" + (folder.folder / "ca" / "ca.pem").string() +
                                    " ldapsearch -x -LLL -o nettimeout=20 " + arguments;
        return run_peer_while(ns->inside("sh -c \"" + command + " 2>&1\""), serve_once,
                              std::chrono::milliseconds(30000));
    }
    static std::string bound_as(const std::string& name, const std::string& password)
    {
        return "-D '" + name + "' -w '" + password + "'";
    }

    inline static suite_namespace ns;
    working_folder folder;
    int domain = 0;
    int account = 0;
};

}  // namespace

TEST_F(ldap_network, ldapsearch_finds_extensions_address_book_and_synced_contacts_by_either_bind_name)
{
    mutex_guard control(ctrl_run_mutex);
    for (const std::string name : {"cn=201,dc=example.test", "cn=201,dc=example,dc=test", "example.test\\\\201"}) {
        SCOPED_TRACE(name);
        const peer_result found =
            ldapsearch("-H ldap://127.0.0.1:3389 " + bound_as(name, web_password) +
                       " -b '' '(sn=smi*)' cn telephoneNumber mobile");
        EXPECT_EQ(found.status, 0) << found.output;
        EXPECT_EQ(found.output,
                  "dn: cn=Mia Smirnova,dc=example,dc=test\ncn: Mia Smirnova\ntelephoneNumber: 4155550100\n\n"
                  "dn: cn=Sam Smiley,dc=example,dc=test\ncn: Sam Smiley\nmobile: +4917712345\n"
                  "telephoneNumber: +4930123456\n\n"
                  "dn: cn=Sandra Smith,dc=example,dc=test\ncn: Sandra Smith\ntelephoneNumber: 201\n\n");
    }
}

TEST_F(ldap_network, the_size_limit_starttls_and_ldaps_work_with_ldapsearch)
{
    mutex_guard control(ctrl_run_mutex);
    for (int i = 0; i < 8; i++) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(domain, 1), false);
        adrbook.set(row, adrbook_col::first, str::sprintf("Guest%d", str::make_arg(i)), false);
        adrbook.set(row, adrbook_col::name, str("Smithson"), false);
    }
    const std::string bind = bound_as("cn=201,dc=example.test", web_password);
    const peer_result limited = ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -z 5 -b '' '(sn=smi*)' cn");
    EXPECT_EQ(entries_in(limited.output), 5) << limited.output;
    EXPECT_EQ(limited.status, 4) << limited.output;
    EXPECT_NE(limited.output.find("Size limit exceeded (4)"), std::string::npos) << limited.output;
    // A limit the search does not reach is no cut.
    const peer_result roomy = ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -z 11 -b '' '(sn=smi*)' cn");
    EXPECT_EQ(entries_in(roomy.output), 11) << roomy.output;
    EXPECT_EQ(roomy.status, 0) << roomy.output;
    const peer_result all = ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -b '' '(sn=smi*)' cn");
    EXPECT_EQ(entries_in(all.output), 11) << all.output;

    const peer_result started_tls = ldapsearch("-H ldap://127.0.0.1:3389 -ZZ " + bind + " -b '' '(sn=smil*)' cn");
    EXPECT_EQ(started_tls.status, 0) << started_tls.output;
    EXPECT_EQ(started_tls.output, "dn: cn=Sam Smiley,dc=example,dc=test\ncn: Sam Smiley\n\n");
    const peer_result secured = ldapsearch("-H ldaps://127.0.0.1:3636 " + bind + " -b '' '(sn=smil*)' cn");
    EXPECT_EQ(secured.status, 0) << secured.output;
    EXPECT_EQ(secured.output, "dn: cn=Sam Smiley,dc=example,dc=test\ncn: Sam Smiley\n\n");
}

TEST_F(ldap_network, wrong_passwords_give_invalid_credentials_and_then_lock_the_source_out)
{
    mutex_guard control(ctrl_run_mutex);
    // blacklist_attempts is 2 and a bind names no host: each failure weighs
    // a full attempt.
    for (int attempt = 1; attempt <= 2; attempt++) {
        SCOPED_TRACE(attempt);
        const peer_result refused = ldapsearch("-H ldap://127.0.0.1:3389 " +
                                               bound_as("cn=201,dc=example.test", "guess") + " -b '' '(sn=smi*)'");
        EXPECT_EQ(refused.status, 49) << refused.output;
        EXPECT_NE(refused.output.find("Invalid credentials (49)"), std::string::npos) << refused.output;
    }
    const peer_result locked = ldapsearch("-H ldap://127.0.0.1:3389 " +
                                          bound_as("cn=201,dc=example.test", web_password) + " -b '' '(sn=smi*)'");
    // Listed: the right password no longer gets a connection.
    EXPECT_NE(locked.status, 0) << locked.output;
    EXPECT_NE(locked.output.find("Can't contact LDAP server"), std::string::npos) << locked.output;
}

// An anonymous bind is refused as the wrong kind of authentication and is
// no guess at a password: the source is not listed for it.
TEST_F(ldap_network, an_anonymous_bind_is_inappropriate_and_counts_as_no_failure)
{
    mutex_guard control(ctrl_run_mutex);
    for (const std::string bind : {"", "-D 'cn=201,dc=example,dc=test' -w ''"}) {
        SCOPED_TRACE(bind);
        for (int attempt = 1; attempt <= 3; attempt++) {
            const peer_result refused = ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -b '' '(sn=smi*)'");
            EXPECT_EQ(refused.status, 48) << refused.output;
            EXPECT_NE(refused.output.find("Inappropriate authentication (48)"), std::string::npos) << refused.output;
        }
    }
    const peer_result bound = ldapsearch("-H ldap://127.0.0.1:3389 " +
                                         bound_as("cn=201,dc=example.test", web_password) + " -b '' '(sn=smil*)' cn");
    EXPECT_EQ(bound.status, 0) << bound.output;
    EXPECT_EQ(entries_in(bound.output), 1) << bound.output;
}

// Directory browsers list the book by (objectClass=*) under the domain's
// base; every DN they are given names that entry again when used as a base.
TEST_F(ldap_network, the_book_lists_by_object_class_and_every_dn_reads_back_as_a_base)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string bind = bound_as("cn=201,dc=example,dc=test", web_password);
    const peer_result book =
        ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -b 'dc=example,dc=test' '(objectClass=*)' dn");
    EXPECT_EQ(book.status, 0) << book.output;
    EXPECT_EQ(book.output,
              "dn: cn=Bert Miller,dc=example,dc=test\n\n"
              "dn: cn=Mia Smirnova,dc=example,dc=test\n\n"
              "dn: cn=Sam Smiley,dc=example,dc=test\n\n"
              "dn: cn=Sandra Smith,dc=example,dc=test\n\n");
    const peer_result people =
        ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -b 'dc=example,dc=test' '(objectClass=person)' dn");
    EXPECT_EQ(entries_in(people.output), 4) << people.output;
    const peer_result groups =
        ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -b 'dc=example,dc=test' '(objectClass=groupOfNames)' dn");
    EXPECT_EQ(groups.status, 0) << groups.output;
    EXPECT_EQ(entries_in(groups.output), 0) << groups.output;

    for (size_t at = book.output.find("dn: "); at != std::string::npos; at = book.output.find("dn: ", at + 1)) {
        const std::string dn = book.output.substr(at + 4, book.output.find('\n', at) - at - 4);
        SCOPED_TRACE(dn);
        const peer_result one = ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -s base -b '" + dn +
                                           "' '(objectClass=*)'");
        EXPECT_EQ(one.status, 0) << one.output;
        EXPECT_EQ(entries_in(one.output), 1) << one.output;
        EXPECT_EQ(one.output.rfind("dn: " + dn + "\n", 0), 0u) << one.output;
        // No attributes asked: all of them, the classes among them.
        EXPECT_NE(one.output.find("objectClass: inetOrgPerson\n"), std::string::npos) << one.output;
        EXPECT_NE(one.output.find("cn: "), std::string::npos) << one.output;
        // An entry has nothing below it.
        const peer_result below = ldapsearch("-H ldap://127.0.0.1:3389 " + bind + " -s one -b '" + dn +
                                             "' '(objectClass=*)'");
        EXPECT_EQ(below.status, 0) << below.output;
        EXPECT_EQ(entries_in(below.output), 0) << below.output;
    }
}

TEST_F(ldap_network, raw_messages_get_the_answers_rfc_4511_gives_them)
{
    mutex_guard control(ctrl_run_mutex);
    bool ended = false;
    {
        web_test::client raw(ldap_port);
        ASSERT_TRUE(raw.connected);
        // A search before any bind: refused at once, the connection stays.
        ASSERT_TRUE(raw.send_text(search("\x01", "smi")));
        const std::string refused = raw.read_until(element(0x04, "") + element(0x04, ""), ended);
        EXPECT_EQ(result_code(refused, "\x01", 0x65), 50) << testing::PrintToString(refused);
        // Abandon gets nothing; a delete gets its own response with 53; a
        // bind in three pieces is run once whole; message ID 200 comes back
        // as it was sent.
        ASSERT_TRUE(raw.send_text(message("\x02", element(0x50, "\x01"))));
        EXPECT_TRUE(raw.quiet());
        ASSERT_TRUE(raw.send_text(message("\x03", element(0x4A, "cn=x"))));
        const std::string deleted = raw.read_until(element(0x04, "") + element(0x04, ""), ended);
        EXPECT_EQ(result_code(deleted, "\x03", 0x6B), 53) << testing::PrintToString(deleted);
        const std::string bind = simple_bind("\x00\xC8"s, "cn=201,dc=example.test", web_password);
        ASSERT_TRUE(raw.send_text(bind.substr(0, 3)));
        EXPECT_TRUE(raw.quiet());
        ASSERT_TRUE(raw.send_text(bind.substr(3, 10)));
        EXPECT_TRUE(raw.quiet());
        ASSERT_TRUE(raw.send_text(bind.substr(13) + search("\x04", "smil")));
        const std::string answers = raw.read_until(element(0x04, "") + element(0x04, ""), ended);
        EXPECT_EQ(result_code(answers, "\x00\xC8"s, 0x61), 0) << testing::PrintToString(answers);
        // The search came in the same segment as the rest of the bind.
        const std::string entry = raw.read_until(element(0x04, "") + element(0x04, ""), ended);
        EXPECT_NE((answers + entry).find("Sam Smiley"), std::string::npos) << testing::PrintToString(answers + entry);
        EXPECT_EQ(result_code(answers + entry, "\x04", 0x65), 0);
        // An unbind ends the connection without an answer.
        ASSERT_TRUE(raw.send_text(message("\x05", element(0x42, ""))));
        EXPECT_EQ(raw.read_until("", ended), "");
        EXPECT_TRUE(ended);
    }
    {
        // A bind sent behind StartTLS in the same segment, before the answer
        // could have been read: the StartTLS is refused with protocolError,
        // the bind never runs (no bind response at all) and the connection
        // ends. A StartTLS alone still starts TLS (ldapsearch -ZZ below).
        web_test::client raw(ldap_port);
        ASSERT_TRUE(raw.connected);
        const std::string start_tls = message("\x07", element(0x77, element(0x80, "1.3.6.1.4.1.1466.20037")));
        ASSERT_TRUE(raw.send_text(start_tls + simple_bind("\x08", "cn=201,dc=example.test", web_password)));
        const std::string answer = raw.read_until("", ended);
        EXPECT_TRUE(ended);
        EXPECT_EQ(result_code(answer, "\x07", 0x78), 2) << testing::PrintToString(answer);
        EXPECT_EQ(result_code(answer, "\x08", 0x61), -1) << testing::PrintToString(answer);
    }
    {
        // A length of 2^31 ends the connection at once.
        web_test::client raw(ldap_port);
        ASSERT_TRUE(raw.connected);
        ASSERT_TRUE(raw.send_text("\x30\x84\x80\x00\x00\x00"s));
        raw.read_until("", ended);
        EXPECT_TRUE(ended);
    }
}

}  // namespace VANTREL_TEST_FILE_ID
