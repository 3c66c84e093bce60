// Contacts synchronised from outside address books reach the started
// vantrel's LDAP directory. Extension 40 saves its ActiveSync settings
// through the web form (curl with the login's token), or its domain
// administrator hands its CardDAV authorisation code over REST; the Python
// ActiveSync server, or the OAuth2 provider and CardDAV book, over TLS with
// a test CA in the trust list hands over three contacts, and an `ldapsearch
// -x` bound as 40 finds them among its entries, while 41, bound as itself,
// does not see 40's contacts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"

#if !defined(VANTREL_SOURCE_DIR) || !defined(VANTREL_TEMPLATE_FIXTURES)
#error "the test needs the source folder for its peer script and the packed web files for the login"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// The ActiveSync peer keeps 8080 for itself, so the web pages move aside.
const std::string base = "http://127.0.0.1:8081";
const std::string activesync_script =
    std::string(VANTREL_SOURCE_DIR) + "/tests/integrations/activesync/activesync_peer.py";
const std::string carddav_script = std::string(VANTREL_SOURCE_DIR) + "/tests/integrations/carddav/carddav_peer.py";

class synced_directory : public namespace_suite<synced_directory> {
public:
    static constexpr const char* namespace_tag = "syncdir";

protected:
    void TearDown() override
    {
        book_server.stop(SIGKILL);
        pbx.server.stop();
    }

    // 40 and 41 with web passwords, 40 with the columns given, and the
    // test CA in the trust list; extra writes more files before the start.
    bool start(const std::string& columns_of_40,
               const std::function<void(const std::filesystem::path&)>& extra = nullptr)
    {
        const std::string ca_pem = read_text(pbx.folder.folder / "pki" / "ca.pem");
        pbx.prepare = [ca_pem, columns_of_40, extra](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>user40-Pw7</web_pass>" + columns_of_40);
            add_row_columns(dir / "extensions" / "2.xml", "<web_pass>user41-Pw7</web_pass>");
            write_trusted_ca(dir, "Contacts Test CA", ca_pem);
            if (extra) extra(dir);
        };
        return pbx.start(*ns,
                         "<ip_http_port>8081</ip_http_port><ip_https_port>0</ip_https_port>"
                         "<ip_ldap_port>3389</ip_ldap_port><ip_ldaps_port></ip_ldaps_port>"
                         "<log_event_webclient>9</log_event_webclient>") &&
               wait_for_tcp_listener(*ns, 8081) && wait_for_tcp_listener(*ns, 3389);
    }
    // The mail server's test CA and the certificate of 127.0.0.1 it signs.
    bool make_ca()
    {
        return make_test_ca(pbx.folder.folder / "pki", "Contacts Test CA", {{"peer", "peer", "IP:127.0.0.1"}});
    }

    // ldapsearch -x bound as the extension with its web password: its
    // output, then its errors, then a line "status N".
    std::string ldapsearch(const std::string& extension, const std::string& password, const std::string& filter)
    {
        return ns->run("sh -c \"ldapsearch -x -LLL -o nettimeout=20 -H ldap://127.0.0.1:3389 -D cn=" + extension +
                       ",dc=pbx.example.test -w " + password + " -b '' '" + filter +
                       "' cn telephoneNumber mobile 2>&1; echo status \\$?\"");
    }

    std::string report() const
    {
        return pbx.report() + "--- requests\n" + read_text(pbx.folder.folder / "requests.jsonl") + "--- peer\n" +
               read_text(pbx.folder.folder / "peer.out.err");
    }

    started_pbx pbx;
    peer_process book_server;
};

TEST_F(synced_directory, activesync_contacts_of_the_account_appear_in_its_ldapsearch)
{
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("xml2wbxml");
    REQUIRE_PEER("ldapsearch");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(make_ca());
    // The certificate is checked (against the test CA), the calendar left out.
    ASSERT_TRUE(start("<actsync_username>anna@example.test</actsync_username><actsync_password>secret"
                      "</actsync_password><actsync_address>https://127.0.0.1:8443</actsync_address>"
                      "<actsync_cert>true</actsync_cert><actsync_calendar>false</actsync_calendar>"
                      "<actsync_timer>0</actsync_timer>"))
        << read_text(pbx.log);
    ASSERT_TRUE(start_ready_peer(book_server, ns->name,
                                 {"/usr/bin/python3", activesync_script, pbx.folder.folder.string(),
                                  (pbx.folder.folder / "pki").string()},
                                 (pbx.folder.folder / "peer.out").string()))
        << report();

    // Before any synchronisation the directory has no contact of the mail
    // server: what the search finds afterwards came through the sync.
    EXPECT_EQ(ldapsearch("40", "user40-Pw7", "(sn=Diaz)"), "status 0\n") << report();

    const std::string jar = (pbx.folder.folder / "user.jar").string();
    const std::string token = log_in_for_token(*ns, jar, base, "40", "user40-Pw7", "/usr_core_settings.htm");
    ASSERT_FALSE(token.empty()) << report();
    const std::string saved =
        curl_with_jar(*ns, jar, "-L --data 'token=" + token + "&activesync=1&id=1' " + base + "/usr_index.htm");
    EXPECT_EQ(saved.substr(saved.rfind('\n') + 1), "200") << saved;
    ASSERT_TRUE(wait_until(
        [&] { return read_text(pbx.log).find("Activesync: Syncing contacts complete.") != std::string::npos; },
        seconds(60), milliseconds(100)))
        << report();
    // The certificate was checked and the account's credentials sent.
    EXPECT_NE(read_text(pbx.folder.folder / "requests.jsonl").find("Basic YW5uYUBleGFtcGxlLnRlc3Q6c2VjcmV0"),
              std::string::npos)
        << report();

    // The work number is kept in the domain's global form (country code 1),
    // the mobile shown in its local form.
    const std::string found = ldapsearch("40", "user40-Pw7", "(|(sn=O*)(sn=Diaz)(sn=Stone))");
    EXPECT_EQ(found,
              "dn: cn=Ann & Bob O'Neil,dc=pbx,dc=example,dc=test\ncn: Ann & Bob O'Neil\n"
              "telephoneNumber: +12125550100\n\n"
              "dn: cn=Carla Diaz,dc=pbx,dc=example,dc=test\ncn: Carla Diaz\nmobile: 3125550111\n"
              "telephoneNumber: +12125550122\n\n"
              "dn: cn=Eve Stone,dc=pbx,dc=example,dc=test\ncn: Eve Stone\nmobile: 3125550133\n\n"
              "status 0\n")
        << report();
    // The extensions stay in the same directory beside them.
    EXPECT_NE(ldapsearch("40", "user40-Pw7", "(sn=Dahl)").find("cn: Carl Dahl\n"), std::string::npos);
    // The contacts are 40's own: 41's search does not reach them.
    EXPECT_EQ(ldapsearch("41", "user41-Pw7", "(|(sn=O*)(sn=Diaz)(sn=Stone))"), "status 0\n");
}

TEST_F(synced_directory, carddav_contacts_of_the_account_appear_in_its_ldapsearch)
{
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("ldapsearch");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(make_ca());
    const std::string provider = "https://127.0.0.1:8443";
    ASSERT_TRUE(start("<carddav_email>anna@example.test</carddav_email>",
                      [provider](const std::filesystem::path& dir) {
                          write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>"
                                                           "dom-Pw7x</password></row>"});
                          write_text(dir / "carddav-oauth.xml",
                                     "<?xml version=\"1.0\"?><carddav-oauth><token_url>" + provider +
                                         "/o/oauth2/token</token_url><principals_url>" + provider +
                                         "/carddav/v1/principals</principals_url><scope>" + provider +
                                         "/auth/carddav</scope><client_id>1234567890123-abc.apps.example.test"
                                         "</client_id><client_secret>Book-S3cret</client_secret></carddav-oauth>");
                      }))
        << read_text(pbx.log);
    ASSERT_TRUE(start_ready_peer(book_server, ns->name,
                                 {"/usr/bin/python3", carddav_script, (pbx.folder.folder / "pki").string(),
                                  (pbx.folder.folder / "requests.jsonl").string()},
                                 (pbx.folder.folder / "peer.out").string()))
        << report();
    const std::string wanted = "(|(sn=Lee)(sn=Diaz)(sn=Stone))";
    EXPECT_EQ(ldapsearch("40", "user40-Pw7", wanted), "status 0\n") << report();

    const std::string posted = ns->run(
        "curl -s --max-time 20 -u dadm:dom-Pw7x -X POST -H 'Content-Type: application/json' --data "
        "'{\"table\":\"users\",\"settings\":[{\"name\":\"carddav_authcode\",\"value\":\"good-code\"}]}' " +
        base + "/rest/domain/pbx.example.test/account/40/user_settings");
    EXPECT_EQ(posted, "{}") << report();
    // The listing follows the token exchange a few seconds on: the search is
    // repeated until the contacts are there.
    std::string found;
    ASSERT_TRUE(wait_until(
        [&] {
            found = ldapsearch("40", "user40-Pw7", wanted);
            return found.find("dn: cn=Eve Stone,") != std::string::npos;
        },
        seconds(60), milliseconds(500)))
        << found << report();
    EXPECT_NE(read_text(pbx.folder.folder / "requests.jsonl").find("addressbook-multiget"), std::string::npos)
        << report();
    // The work number in the domain's global form, the mobile in its local
    // form; a home number is kept as the second number, which the directory
    // does not show, so Carla has a name alone.
    EXPECT_EQ(found,
              "dn: cn=Ann Lee,dc=pbx,dc=example,dc=test\ncn: Ann Lee\nmobile: 3125550111\n"
              "telephoneNumber: +12125550100\n\n"
              "dn: cn=Carla Diaz,dc=pbx,dc=example,dc=test\ncn: Carla Diaz\n\n"
              "dn: cn=Eve Stone,dc=pbx,dc=example,dc=test\ncn: Eve Stone\ntelephoneNumber: +12125550133\n\n"
              "status 0\n")
        << report();
    EXPECT_EQ(ldapsearch("41", "user41-Pw7", wanted), "status 0\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
