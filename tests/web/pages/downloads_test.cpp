// The downloads of a session: who gets which chart and archive, what each
// holds as its real reader sees it (file, tar, openssl), and that a refused
// request goes on as the page it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <string>

#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "tests/web/server/login_fixture.h"
#include "web/pages/downloads.h"

namespace login_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

// Runs the command over the bytes (written to a file named by %s) and gives
// what it printed.
std::string run_over(const std::string& command, const std::string& bytes)
{
    const std::string path = "download.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    std::string said;
    char line[512];
    snprintf(line, sizeof line, command.c_str(), path.c_str());
    if (FILE* pipe = ::popen(line, "r")) {
        char buffer[512];
        while (::fgets(buffer, sizeof buffer, pipe)) said += buffer;
        ::pclose(pipe);
    }
    std::remove(path.c_str());
    return said;
}

class downloads : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        web_router_hooks.download = serve_download;
        other = make_domain("other.example.test");
        trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    }
    void TearDown() override
    {
        certificates.clear();
        login_fixture::TearDown();
    }

    std::string add_session(const char* id, session::session_t type, int session_domain, int account = 0,
                            int session_trunk = 0) REQUIRES(ctrl_run_mutex)
    {
        session s;
        s.type = type;
        s.variables[str("domain")] = str(session_domain, 1);
        if (account != 0) s.variables[str("id")] = str(account, 1);
        if (session_trunk != 0) s.variables[str("trunk")] = str(session_trunk, 1);
        http_sessions[str(id)] = s;
        return id;
    }
    std::string fetch(const std::string& session_id, const std::string& target) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return exchange(c, get(target, cookie(session_id)));
    }

    int other = 0;
    int trunk = 0;
};

TEST_F(downloads, each_download_goes_only_to_who_may_have_it)
{
    const std::string own_trunk_admin = add_session("dadmsession000000001", session::domain_admin, domain, 0, trunk);
    const std::string other_admin = add_session("oadmsession000000001", session::domain_admin, other, 0, trunk);
    const std::string plain_admin = add_session("dadmsession000000002", session::domain_admin, domain);
    const std::string extension_admin = add_session("dadmsession000000003", session::domain_admin, domain, alice);
    const std::string system_elsewhere = add_session("syssession0000000001", session::system_admin, other, 0, trunk);
    const std::string system = add_session("syssession0000000002", session::system_admin, domain);
    const std::string user = add_session("usersession000000001", session::user, domain, alice);
    const struct {
        const char* label;
        std::string session;
        const char* url;
        bool served;
    } cases[] = {
        {"trunk chart for its domain's administrator", own_trunk_admin, "/calls.bmp", true},
        {"trunk quality for its domain's administrator", own_trunk_admin, "/mos.bmp", true},
        {"trunk chart for another domain's administrator", other_admin, "/calls.bmp", false},
        {"trunk chart for a system administrator of another domain", system_elsewhere, "/calls.bmp", false},
        {"system chart for a domain administrator", plain_admin, "/calls.bmp", false},
        {"system chart for a system administrator", system, "/calls.bmp", true},
        {"extension quality for its domain's administrator", extension_admin, "/mos.bmp", true},
        {"system quality for a domain administrator", plain_admin, "/mos.bmp", false},
        {"system quality for a system administrator", system, "/mos.bmp", true},
        {"performance for a domain administrator", own_trunk_admin, "/performance.bmp", false},
        {"registrations for a domain administrator", own_trunk_admin, "/registrations.bmp", false},
        {"traffic for a domain administrator", own_trunk_admin, "/traffic.bmp", false},
        {"configuration for a domain administrator", own_trunk_admin, "/pbx.tar", false},
        {"own domain's archive for its administrator", plain_admin, "/domain.tar?domain=pbx.example.test", false},
        {"quality for a user", user, "/mos.bmp", false},
        {"performance for a system administrator", system, "/performance.bmp", true},
        {"registrations for a system administrator", system, "/registrations.bmp", true},
        {"traffic for a system administrator", system, "/traffic.bmp", true},
    };
    for (const auto& c : cases) {
        const std::string reply = fetch(c.session, c.url);
        if (c.served) {
            EXPECT_EQ(header_of(reply, "Content-Type"), "image/bmp") << c.label;
            EXPECT_EQ(header_of(reply, "Cache-Control"), "no-cache") << c.label;
            EXPECT_EQ(run_over("file -b %s", body_of(reply)).rfind("PC bitmap, Windows 3.x format, 241 x 101", 0), 0u)
                << c.label << ": " << run_over("file -b %s", body_of(reply));
        } else {
            // The router goes on with the page of that name.
            const std::string page = std::string(c.url + 1).substr(0, std::string(c.url + 1).find('?'));
            EXPECT_EQ(body_of(reply).rfind("page " + page, 0), 0u) << c.label << ": " << reply;
        }
    }
}

TEST_F(downloads, the_archives_list_with_tar_and_an_unknown_domain_is_not_found)
{
    const std::string system = add_session("syssession0000000002", session::system_admin, domain);
    const std::string configuration = fetch(system, "/pbx.tar");
    EXPECT_EQ(header_of(configuration, "Content-Type"), "application/x-tar");
    EXPECT_EQ(header_of(configuration, "Content-Disposition"), "");
    const std::string listed = run_over("tar tf %s 2>&1", body_of(configuration));
    EXPECT_NE(listed.find("domains/"), std::string::npos) << listed;

    for (const std::string& named : {std::to_string(other), std::string("other.example.test"),
                                    std::string("OTHER.example.test")}) {
        const std::string archive = fetch(system, "/domain.tar?domain=" + named);
        EXPECT_EQ(header_of(archive, "Content-Type"), "application/x-tar") << named;
        EXPECT_NE(run_over("tar tf %s 2>&1", body_of(archive)).find("domain.xml"), std::string::npos) << named;
        EXPECT_NE(run_over("tar xOf %s domain.xml 2>&1", body_of(archive)).find("other.example.test"),
                  std::string::npos)
            << named;
    }
    // A hidden domain is the super administrator's alone.
    domains.set(other, domains_col::visible, str("false"), false);
    const std::string super = add_session("supsession0000000001", session::super_admin, domain);
    for (const std::string& named : {std::to_string(other), std::string("other.example.test")}) {
        EXPECT_EQ(status_of(fetch(system, "/domain.tar?domain=" + named)), "HTTP/1.1 404 Not Found") << named;
        EXPECT_EQ(header_of(fetch(super, "/domain.tar?domain=" + named), "Content-Type"), "application/x-tar")
            << named;
    }
    // No other domain stands in for a name that is none, not even one
    // called "localhost".
    make_domain("localhost");
    for (const char* named : {"nowhere.example.test", "", "999"}) {
        const std::string reply = fetch(system, std::string("/domain.tar?domain=") + named);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found") << named;
    }
}

TEST_F(downloads, a_certificate_row_is_handed_out_as_its_first_der_certificate)
{
    ASSERT_EQ(std::system("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=pbx.example.test -days 2 "
                          "-keyout cert_key.pem -out cert.pem 2>/dev/null && "
                          "openssl x509 -in cert.pem -outform DER -out cert.der"),
              0);
    const auto whole = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const int row = certificates.add(false);
    certificates.set(row, certificates_col::public_, value_of(whole("cert.pem")), false);
    const std::string system = add_session("syssession0000000002", session::system_admin, domain);
    const std::string reply = fetch(system, "/certificate.cert?id=" + std::to_string(row));
    EXPECT_EQ(header_of(reply, "Content-Type"), "application/x-x509-ca-cert");
    EXPECT_EQ(body_of(reply), whole("cert.der"));
    // A row that is none, or a session that is no administrator's, gets the
    // page of that name.
    EXPECT_EQ(body_of(fetch(system, "/certificate.cert?id=" + std::to_string(row + 1))).rfind("page ", 0), 0u);
    const std::string user = add_session("usersession000000001", session::user, domain, alice);
    EXPECT_EQ(body_of(fetch(user, "/certificate.cert?id=" + std::to_string(row))).rfind("page ", 0), 0u);
}

TEST_F(downloads, the_system_log_is_a_text_file_for_system_administrators_only)
{
    clear_log();
    clear_log(domain);
    // Two hours east of UTC all year.
    load_test_zones();
    const str zone_before = ctrl_read_registry(setting::timezone);
    ctrl_write_setting(setting::timezone, str("Fixed"));
    const auto keep = [](int in_domain, int level, const char* text, const char* tag) {
        log_domain::log_entry entry;
        entry.level = level;
        entry.time = atimestamp(1456481970u);
        entry.text = str(text);
        entry.tag = str(tag);
        mutex_guard guard(log_mutex);
        (in_domain == 0 ? get_system_log() : get_domain_log(in_domain)).entries.push_back(entry);
    };
    keep(0, 3, "Call ended", "");
    keep(0, 5, "a<b & c", "INVITE sip:x SIP/2.0");
    keep(domain, 2, "Only the domain's", "");
    const std::string system = add_session("syssession0000000002", session::system_admin, domain);
    const std::string reply = fetch(system, "/log.txt");
    EXPECT_EQ(header_of(reply, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header_of(reply, "Content-Disposition"), "attachment; filename=\"log.txt\"");
    // Plain text in the system's zone: nothing is escaped; the attachment
    // follows its line; the domain's own lines are not the system's.
    EXPECT_EQ(body_of(reply), "[3] 2016/02/26 12:19:30: Call ended\r\n"
                              "[5] 2016/02/26 12:19:30: a<b & c\r\nINVITE sip:x SIP/2.0\r\n");
    for (const std::string& refused : {add_session("dadmsession000000002", session::domain_admin, domain),
                                       add_session("usersession000000001", session::user, domain, alice)})
        EXPECT_EQ(body_of(fetch(refused, "/log.txt")).rfind("page log.txt", 0), 0u);
    ctrl_write_setting(setting::timezone, zone_before);
    clear_log();
    clear_log(domain);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace login_test
