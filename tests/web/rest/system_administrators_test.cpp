// The system administrators list and the certificates: replacing the list
// leaves domain administrators alone, and certificates made by openssl are
// imported, listed, downloaded and removed together with the live store.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/x509/certificate_store.h"
#include "tests/server/server_test_util.h"
#include "tests/support/working_folder.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class system_administrators : public rest_fixture {
protected:
    std::string root() const { return basic("root", "root-pw"); }
    std::string administrators() REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("GET", "/rest/system/administrators", root()));
    }
    std::string replace(const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("POST", "/rest/system/administrators", root(), body));
    }
};

TEST_F(system_administrators, the_list_shows_no_password_and_is_replaced_whole)
{
    EXPECT_EQ(administrators(), R"([{"name":"sysadm", "email":"", "phone":""}])");
    const int sysadm = admins.find(admins_col::name, str("sysadm"));
    EXPECT_EQ(replace(R"([{"name":"sysadm","phone":"12"},{"name":"new","password":"new-pw","email":"n@x"},)"
                      R"({"name":"nopass"},{"name":"a@b","password":"x"},{"name":"num","password":5}])"),
              "{}");
    EXPECT_EQ(administrators(),
              R"([{"name":"sysadm", "email":"", "phone":"12"},{"name":"new", "email":"n@x", "phone":""}])");
    // Without a password member the stored one stays.
    EXPECT_EQ(text_of(admins.get(sysadm, admins_col::password)), "sys-pw");
    EXPECT_EQ(administrators().find("pw"), std::string::npos);
    // A body that is no array changes nothing.
    EXPECT_EQ(replace(R"({"name":"x"})"), "{}");
    EXPECT_EQ(admins.select(admins_col::domain, str()).size(), 2u);
    EXPECT_EQ(replace("[]"), "{}");
    EXPECT_EQ(administrators(), "[]");
    EXPECT_NE(admins.find(admins_col::name, str("dadm")), 0);
    EXPECT_NE(admins.find(admins_col::name, str("oadm")), 0);
    EXPECT_EQ(status_of(rest("GET", "/rest/system/administrators", basic("dadm", "dom-pw"))),
              "HTTP/1.1 403 Permission Denied");
}

// The list is the super administrator's: another system administrator
// neither reads nor changes it, and nobody is given the master login's name.
TEST_F(system_administrators, only_the_super_administrator_reads_and_replaces_the_list)
{
    const std::string before = administrators();
    for (const char* method : {"GET", "POST", "PUT"}) {
        const std::string reply = rest(method, "/rest/system/administrators", basic("sysadm", "sys-pw"),
                                       R"([{"name":"sys2","password":"two-Pw9!x"}])");
        EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Permission Denied") << method;
        EXPECT_EQ(body_of(reply).find("sysadm"), std::string::npos) << method;
    }
    EXPECT_EQ(admins.find(admins_col::name, str("sys2")), 0);
    const std::string taken =
        rest("POST", "/rest/system/administrators", root(), R"([{"name":"root","password":"root-Pw9!x"}])");
    EXPECT_EQ(status_of(taken), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(taken), R"({"error":"name: another administrator signs in with this name"})");
    EXPECT_EQ(administrators(), before);
    // A domain administrator signs in by his bare name at his domain and
    // over REST, and by his full address everywhere; the name before the
    // '@' is read in full, case and all.
    for (const char* name : {"dadm", "dadm@pbx.example.test", "oadm@OTHER.example.test"}) {
        const std::string reply = rest("POST", "/rest/system/administrators", root(),
                                       std::string(R"([{"name":")") + name + R"(","password":"new-Pw9!x"}])");
        EXPECT_EQ(body_of(reply), R"({"error":"name: another administrator signs in with this name"})") << name;
        EXPECT_EQ(administrators(), before) << name;
    }
    EXPECT_EQ(body_of(rest("POST", "/rest/system/administrators", root(),
                           R"([{"name":"sysadm"},{"name":"Dadm","password":"new-Pw9!x"}])")),
              "{}");
    EXPECT_NE(admins.find(admins_col::name, str("Dadm"), admins_col::domain, str()), 0);
}

TEST_F(system_administrators, certificates_travel_between_table_and_store_together)
{
    working_folder folder;
    ASSERT_EQ(std::system("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2 "
                          "-subj /CN=pbx.test >/dev/null 2>&1"),
              0);
    const std::string chain = read_text(folder.folder / "c.pem");
    const std::string key = read_text(folder.folder / "k.pem");
    const auto escaped = [](const std::string& pem) {
        std::string out;
        for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    };
    const std::string body = R"({"type":"domain","public":")" + escaped(chain) + R"(","private":")" + escaped(key) +
                             "\"}";
    EXPECT_EQ(body_of(rest("GET", "/rest/system/certs", root())), "[]");
    EXPECT_EQ(body_of(rest("POST", "/rest/system/certs", root(), body)), "{}");
    EXPECT_EQ(body_of(rest("POST", "/rest/system/certs", root(), body)), "{}");
    EXPECT_TRUE(certificate_store::has_certificate(str("domain"), str("pbx.test")));
    const int row = certificates.find(certificates_col::subject, str("pbx.test"));
    ASSERT_NE(row, 0);
    const std::string listed = body_of(rest("GET", "/rest/system/certs", root()));
    EXPECT_EQ(listed, "[{\"id\":" + std::to_string(row) +
                          R"(,"subject":"pbx.test","type":"domain","cert":"certificate.cert"}])");
    EXPECT_EQ(listed.find("PRIVATE"), std::string::npos);
    const std::string download = rest("GET", "/rest/system/certs/" + std::to_string(row), root());
    EXPECT_EQ(header_of(download, "Content-Type"), "application/x-x509-ca-cert");
    EXPECT_EQ(body_of(download), chain);
    // A key of another certificate does not load; nothing changes.
    ASSERT_EQ(std::system("openssl genrsa -out k2.pem 2048 >/dev/null 2>&1"), 0);
    const std::string mismatched = R"({"type":"domain","public":")" + escaped(chain) + R"(","private":")" +
                                   escaped(read_text(folder.folder / "k2.pem")) + "\"}";
    EXPECT_EQ(status_of(rest("POST", "/rest/system/certs", root(), mismatched)), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/certs/abc", root())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("PUT", "/rest/system/certs", root(), body)), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/certs/" + std::to_string(row), root())), "\"ok\"");
    EXPECT_FALSE(certificate_store::has_certificate(str("domain"), str("pbx.test")));
    EXPECT_FALSE(certificates.exists(row));
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/certs/" + std::to_string(row), root())),
              "HTTP/1.1 404 notfound");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
