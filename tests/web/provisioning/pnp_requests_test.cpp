// The request side of provisioning: MACs read from names and user agents,
// the entry a name finds for a protocol, the binding of a phone's MAC to the
// extensions waiting for one, the plug-and-play window a request may only
// shorten, and the saved copies (private, under the account's folder, never
// under a name from outside) or, without saving, the log with secrets hidden.
#include "web/provisioning/pnp_requests.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "prov/pnp_description.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "tests/support/account_rows.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str loopback(static_cast<unsigned char>(127), static_cast<unsigned char>(0), static_cast<unsigned char>(0),
                   static_cast<unsigned char>(1));

class pnp_requests_test : public locked_tables_fixture {
protected:
    void SetUp() override
    {
        locked_tables_fixture::SetUp();
        previous = std::filesystem::current_path();
        work = std::filesystem::temp_directory_path() / ("pnp_requests_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(work);
        std::filesystem::current_path(work);
        load_pnp_description(str(
            "<plug-and-play>"
            "<file name=\"a.cfg\"><pattern mac=\"0\">############.cfg</pattern><protocol>tftp</protocol></file>"
            "<file name=\"b.cfg\"><pattern mac=\"0\">############.cfg</pattern></file>"
            "<file name=\"c.cfg\"><pattern mac=\"2\">c-############.xml</pattern><pattern>c-??.xml</pattern>"
            "<user-agent>yealink</user-agent><uamac>-12</uamac><anonymous>true</anonymous></file>"
            "<file name=\"d.cfg\"><pattern>d.cfg</pattern></file>"
            "<file name=\"d_tftp.cfg\"><pattern>t-d.cfg</pattern><protocol>tftp</protocol></file>"
            "</plug-and-play>"));
        domain = domains.add(false);
        domains.set(domain, domains_col::name, str("example.com"), false);
        domains.set(domain, domains_col::prov_pass, str("domain-secret"), false);
        for (const char* name : {"42", "40", "41"}) {
            const int account = users.add(false);
            while (extensions.add(false) < account) {
            }
            const int alias = user_alias.add(false);
            user_alias.set(alias, user_alias_col::name, str(name), false);
            user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
            users.set(account, users_col::alias, str(alias, 1), false);
            set_account_domain(account, domain);
            put_extension_value(account, str("password"), str("pw-") + str(name));
            accounts.push_back(account);
        }
    }
    void TearDown() override
    {
        macs.clear();
        accesslist.clear();
        domains.clear();
        user_alias.clear();
        webpages.clear();
        clear_accounts();
        pnp_entries.clear();
        forget_pnp_claims();
        pnp_claim_clock = [] { return rtimestamp::now(); };
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(work);
        locked_tables_fixture::TearDown();
    }
    std::string name_of(int account) REQUIRES(ctrl_run_mutex)
    {
        return text_of(user_alias.get(users.get(account, users_col::alias).to_int(), user_alias_col::name));
    }
    std::string names(const std::vector<int>& list) REQUIRES(ctrl_run_mutex)
    {
        std::string text;
        for (int account : list) text += (text.empty() ? "" : " ") + name_of(account);
        return text;
    }
    static str window(int seconds)
    {
        rtimestamp until = rtimestamp::now();
        until += rtimestamp::s2ticks(seconds);
        return until.get_string();
    }
    static int seconds_left(const str& stamp) { return rtimestamp(stamp).seconds_since(rtimestamp::now()); }

    std::filesystem::path previous;
    std::filesystem::path work;
    int domain = 0;
    std::vector<int> accounts;  // 42, 40, 41 in id order
};

TEST_F(pnp_requests_test, macs_from_text)
{
    const struct {
        const char* text;
        const char* mac;
    } cases[] = {
        {"00-11-22-aa-bb-cc", "001122AABBCC"}, {"001122aabbccxyz", "001122AABBCC"},
        {"00:11:22:aa:bb:cc.cfg", "001122AABBCC"}, {"00:11:22:Aa-bB.cfg", ""},
        {"001122gabbcc", ""},                   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(normalize_mac(str(c.text))), c.mac) << c.text;
}

TEST_F(pnp_requests_test, entry_search_by_name_protocol_and_user_agent)
{
    const struct {
        const char* name;
        const char* protocol;
        const char* agent;
        const char* entry;
        bool needs_auth;
        const char* mac;
        const char* match;
    } cases[] = {
        // The first entry by name matches but forbids HTTP: later ones stay hidden.
        {"001122aabbcc.cfg", "http", "", "", true, "", ""},
        {"001122aabbcc.cfg", "tftp", "", "a.cfg", true, "001122AABBCC", ""},
        // The MAC at the end of the User-Agent wins over the name's.
        {"c-00112233445f.xml", "http", "Yealink SIP-T46S 001122AABBCC", "c.cfg", false, "001122AABBCC", ""},
        {"c-ab.xml", "https", "yealink", "c.cfg", false, "", "ab"},
        // The user-agent expression must be found.
        {"c-ab.xml", "http", "grandstream", "", true, "", ""},
        {"d.cfg", "http", "", "d.cfg", true, "", ""},
        {"e.cfg", "http", "", "", true, "", ""},
    };
    for (const auto& c : cases) {
        bool needs_auth = true;
        str mac;
        str match;
        EXPECT_EQ(text_of(find_pnp_entry(str(c.name), str(c.protocol), str(c.agent), needs_auth, mac, match)), c.entry)
            << c.name << " " << c.protocol;
        if (*c.entry == 0) continue;
        EXPECT_EQ(needs_auth, c.needs_auth) << c.name;
        EXPECT_EQ(text_of(mac), c.mac) << c.name;
        EXPECT_EQ(text_of(match), c.match) << c.name;
    }
}

TEST_F(pnp_requests_test, waiting_extensions_bind_by_mark)
{
    // "$": every waiting account of the domain, in name order, bound for good.
    put_extension_value(accounts[0], str("mac"), str("$"));
    put_extension_value(accounts[2], str("mac"), str("$"));
    put_extension_value(accounts[1], str("mac"), str("*"));
    EXPECT_EQ(names(bind_mac(domain, str("001122AABBCC"), loopback, false)), "41 42");
    EXPECT_EQ(text_of(get_extension_value(accounts[0], extensions_col::mac)), "001122AABBCC");
    EXPECT_EQ(macs.select(macs_col::adr, str("001122AABBCC")).size(), 2u);
    // "*": only the first by name. Another domain's request finds nothing.
    put_extension_value(accounts[0], str("mac"), str("*"));
    EXPECT_TRUE(bind_mac(domain + 1, str("00112233445F"), loopback, false).empty());
    EXPECT_EQ(names(bind_mac(domain, str("00112233445F"), loopback, false)), "40");
    EXPECT_EQ(text_of(get_extension_value(accounts[0], extensions_col::mac)), "*");
    // "?": served for the request without a binding.
    put_extension_value(accounts[0], str("mac"), str("?"));
    EXPECT_EQ(names(bind_mac(domain, str("00112233445E"), loopback, false)), "42");
    EXPECT_TRUE(macs.select(macs_col::adr, str("00112233445E")).empty());
    EXPECT_TRUE(bind_mac(domain, str(), loopback, false).empty());
}

rtimestamp claim_now;

TEST_F(pnp_requests_test, a_temporary_extension_serves_only_the_first_phone_while_it_keeps_asking)
{
    claim_now = rtimestamp::now();
    pnp_claim_clock = [] { return claim_now; };
    const auto later = [](int seconds) { claim_now += rtimestamp::s2ticks(seconds); };
    system_log_capture log({log_category::PROV});
    put_extension_value(accounts[0], str("mac"), str("?"));
    const str phone("001122334455");
    const str made_up("0011223344FF");
    EXPECT_EQ(names(bind_mac(domain, phone, loopback, false)), "42");
    EXPECT_EQ(log.count_containing("Bound (temporarily) 001122334455 from 127.0.0.1 to 42@example.com"), 1);
    // Another MAC while the phone holds the extension: nothing, and no
    // binding of it anywhere.
    EXPECT_TRUE(bind_mac(domain, made_up, loopback, false).empty());
    EXPECT_TRUE(macs.select(macs_col::adr, made_up).empty());
    EXPECT_EQ(text_of(get_extension_value(accounts[0], extensions_col::mac)), "?");
    EXPECT_EQ(log.count_containing("0011223344FF from 127.0.0.1 asked while 42@example.com waits for 001122334455"), 1);
    // The phone asking again keeps it, logged once.
    later(pnp_claim_seconds - 1);
    EXPECT_EQ(names(bind_mac(domain, phone, loopback, false)), "42");
    later(pnp_claim_seconds - 1);
    EXPECT_TRUE(bind_mac(domain, made_up, loopback, false).empty());
    EXPECT_EQ(log.count_containing("Bound (temporarily)"), 1);
    // A phone that stopped asking lets it go.
    later(2);
    EXPECT_EQ(names(bind_mac(domain, made_up, loopback, false)), "42");
    EXPECT_TRUE(bind_mac(domain, phone, loopback, false).empty());

    // Two extensions waiting: each phone takes one, a third gets nothing.
    forget_pnp_claims();
    put_extension_value(accounts[1], str("mac"), str("?"));
    EXPECT_EQ(names(bind_mac(domain, phone, loopback, false)), "40");
    EXPECT_EQ(names(bind_mac(domain, str("001122334466"), loopback, false)), "42");
    EXPECT_TRUE(bind_mac(domain, made_up, loopback, false).empty());
    EXPECT_EQ(names(bind_mac(domain, phone, loopback, false)), "40");
}

TEST_F(pnp_requests_test, the_waiting_order_follows_changes_between_phones)
{
    // Phones binding one after another are served from an order kept
    // between requests; every change an administrator makes in between
    // (a new waiting extension, a rename, a move to another domain) counts.
    for (int account : accounts) put_extension_value(account, str("mac"), str("*"));
    EXPECT_EQ(names(bind_mac(domain, str("001122000001"), loopback, false)), "40");
    EXPECT_EQ(names(bind_mac(domain, str("001122000002"), loopback, false)), "41");
    put_extension_value(accounts[1], str("mac"), str("*"));
    EXPECT_EQ(names(bind_mac(domain, str("001122000003"), loopback, false)), "40");
    put_extension_value(accounts[1], str("mac"), str("*"));
    user_alias.set(users.get(accounts[1], users_col::alias).to_int(), user_alias_col::name, str("43"), false);
    EXPECT_EQ(names(bind_mac(domain, str("001122000004"), loopback, false)), "42");
    set_account_domain(accounts[1], domain + 1);
    user_alias.set(users.get(accounts[1], users_col::alias).to_int(), user_alias_col::domain, str(domain + 1, 1), false);
    EXPECT_TRUE(bind_mac(domain, str("001122000005"), loopback, false).empty());
    EXPECT_EQ(names(bind_mac(domain + 1, str("001122000005"), loopback, false)), "43");
    EXPECT_EQ(text_of(get_extension_value(accounts[1], extensions_col::mac)), "001122000005");
}

TEST_F(pnp_requests_test, a_bound_phone_needs_an_open_window_that_requests_only_shorten)
{
    put_extension_value(accounts[1], str("mac"), str("*"));
    ASSERT_EQ(names(bind_mac(domain, str("001122AABBCC"), loopback, false)), "40");
    // Bound, but the window is closed: nothing unless authenticated.
    EXPECT_TRUE(bind_mac(domain, str("001122AABBCC"), loopback, false).empty());
    EXPECT_EQ(names(bind_mac(domain, str("001122AABBCC"), loopback, true)), "40");
    EXPECT_TRUE(get_extension_value(accounts[1], extensions_col::pnp_open).empty());
    // A long window shrinks to five minutes; a short one stays as it is.
    put_extension_value(accounts[1], str("pnp_open"), window(3600));
    EXPECT_EQ(names(bind_mac(domain, str("001122AABBCC"), loopback, false)), "40");
    const int left = seconds_left(get_extension_value(accounts[1], extensions_col::pnp_open));
    EXPECT_GE(left, pnp_window_seconds - 5);
    EXPECT_LE(left, pnp_window_seconds);
    put_extension_value(accounts[1], str("pnp_open"), window(60));
    EXPECT_EQ(names(bind_mac(domain, str("001122AABBCC"), loopback, false)), "40");
    EXPECT_LE(seconds_left(get_extension_value(accounts[1], extensions_col::pnp_open)), 60);
    // The phone's address went on the access list as a temporary allowed row.
    const int row = accesslist.find(accesslist_col::adr, str("127.0.0.1:0"), accesslist_col::mask, str("32"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(text_of(accesslist.get(row, accesslist_col::type)), "true");
    EXPECT_EQ(text_of(accesslist.get(row, accesslist_col::comment)), "prov");
    EXPECT_FALSE(accesslist.get(row, accesslist_col::expires).empty());
    put_extension_value(accounts[1], str("pnp_open"), window(-5));
    EXPECT_TRUE(bind_mac(domain, str("001122AABBCC"), loopback, false).empty());
}

TEST_F(pnp_requests_test, copies_are_private_and_named_safely)
{
    const int page = webpages.add(false);
    webpages.set(page, webpages_col::name, str("d.cfg"), false);
    webpages.set(page, webpages_col::content, str("user={account} pass={password}\n"), false);
    pnp_vars variables{{str("ip"), loopback}, {str("filename"), str("../../x")}};
    const std::vector<int> list{accounts[1], accounts[2]};
    EXPECT_EQ(text_of(render_pnp_file(list, str("d.cfg"), variables)), "user=40 pass=pw-40\n");
    EXPECT_EQ(text_of(variables[str("content-type")]), "text/plain");
    for (const char* account : {"40", "41"}) {
        const std::filesystem::path folder = work / "generated" / "example.com" / account;
        const std::filesystem::path copy = folder / "d.cfg";
        ASSERT_TRUE(std::filesystem::exists(copy)) << account;
        struct stat info {};
        ASSERT_EQ(stat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((folder / "history.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
        EXPECT_NE(entry.path().filename(), "x") << entry.path();
    EXPECT_TRUE(render_pnp_file(list, str("unknown.cfg"), variables).empty());
}

// The TFTP twin of a template follows the copies of the web template unless
// it has a copy of its own at the same or a closer level.
TEST_F(pnp_requests_test, a_tftp_twin_renders_the_closest_copy_of_its_template)
{
    struct copy {
        const char* name;
        const char* level;  // "user", "domain" or "system"
    };
    const struct {
        const char* what;
        std::vector<copy> copies;
        const char* rendered;
    } cases[] = {
        {"the domain's copy of the web template", {{"d.cfg", "domain"}}, "d.cfg domain\n"},
        {"the twin's own beside it", {{"d.cfg", "domain"}, {"d_tftp.cfg", "domain"}}, "d_tftp.cfg domain\n"},
        {"the user's copy before the domain's twin", {{"d.cfg", "user"}, {"d_tftp.cfg", "domain"}}, "d.cfg user\n"},
        {"the domain's copy before the system's twin", {{"d_tftp.cfg", "system"}, {"d.cfg", "domain"}},
         "d.cfg domain\n"},
        {"the system's copy", {{"d.cfg", "system"}}, "d.cfg system\n"},
    };
    const int account = accounts[1];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        webpages.clear();
        for (const copy& each : c.copies) {
            const int page = webpages.add(false);
            const std::string level = each.level;
            webpages.set(page, webpages_col::name, str(each.name), false);
            if (level != "system") webpages.set(page, webpages_col::domain, str(domain, 1), false);
            if (level == "user") webpages.set(page, webpages_col::user, str(account, 1), false);
            webpages.set(page, webpages_col::content, str(each.name) + " " + str(each.level) + "\n", false);
        }
        pnp_vars variables{{str("ip"), loopback}};
        EXPECT_EQ(text_of(render_pnp_file({account}, str("d_tftp.cfg"), variables)), c.rendered);
    }
}

TEST_F(pnp_requests_test, a_copy_made_in_a_batch_lands_private_with_the_batch)
{
    const int page = webpages.add(false);
    webpages.set(page, webpages_col::name, str("d.cfg"), false);
    webpages.set(page, webpages_col::content, str("pass={password}\n"), false);
    const std::filesystem::path copy = work / "generated" / "example.com" / "40" / "d.cfg";
    // An older copy readable by others is replaced by a private one.
    std::filesystem::create_directories(copy.parent_path());
    FILE* old = std::fopen(copy.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fclose(old);
    ASSERT_EQ(chmod(copy.c_str(), 0644), 0);
    pnp_vars variables{{str("ip"), loopback}};
    {
        row_write_batch batch;
        EXPECT_EQ(text_of(render_pnp_file({accounts[1]}, str("d.cfg"), variables)), "pass=pw-40\n");
        EXPECT_TRUE(batch.finish());
    }
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 11);
    const std::filesystem::path history = copy.parent_path() / "history.txt";
    ASSERT_EQ(stat(history.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream lines(history);
    const std::string text((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(": 127.0.0.1 d.cfg"), std::string::npos);
}

TEST_F(pnp_requests_test, unsaved_files_are_logged_with_secrets_hidden)
{
    ctrl_write_registry(setting::tftp_log, str("false"), false);
    const int page = webpages.add(false);
    webpages.set(page, webpages_col::name, str("d.cfg"), false);
    webpages.set(page, webpages_col::content, str("pass={password} admin={admin-pass} mac={mac}\n"), false);
    system_log_capture log({log_category::PROV});
    pnp_vars variables{{str("ip"), loopback}, {str("mac"), str("001122AABBCC")}};
    EXPECT_EQ(text_of(render_pnp_file({accounts[1]}, str("d.cfg"), variables)),
              "pass=pw-40 admin=domain-secret mac=001122AABBCC\n");
    EXPECT_TRUE(log.has("Generated PnP file:\r\npass=*** admin=*** mac=001122AABBCC\n"));
    EXPECT_EQ(log.count_containing("pw-40"), 0);
    EXPECT_EQ(log.count_containing("domain-secret"), 0);
    EXPECT_FALSE(std::filesystem::exists(work / "generated"));
}

// A phone with several lines carries each line's credentials: the log hides
// those of every line, not only the first.
TEST_F(pnp_requests_test, every_line_s_credentials_are_hidden_in_the_log)
{
    ctrl_write_registry(setting::tftp_log, str("false"), false);
    put_extension_value(accounts[2], str("web_pass"), str("web-41-pass"));
    put_extension_value(accounts[2], str("mb_pin"), str("9753"));
    const int page = webpages.add(false);
    webpages.set(page, webpages_col::name, str("d.cfg"), false);
    webpages.set(page, webpages_col::content,
                 str("line1={password}\nline2=pw-41 web2=web-41-pass pin2=9753 mac={mac}\n"), false);
    system_log_capture log({log_category::PROV});
    pnp_vars variables{{str("ip"), loopback}, {str("mac"), str("001122AABBCC")}};
    EXPECT_EQ(text_of(render_pnp_file({accounts[1], accounts[2]}, str("d.cfg"), variables)),
              "line1=pw-40\nline2=pw-41 web2=web-41-pass pin2=9753 mac=001122AABBCC\n");
    EXPECT_TRUE(log.has("Generated PnP file:\r\nline1=***\nline2=*** web2=*** pin2=*** mac=001122AABBCC\n"));
    for (const char* secret : {"pw-40", "pw-41", "web-41-pass", "9753"}) EXPECT_EQ(log.count_containing(secret), 0);
}

// What GNU tar makes of an archive: its listing with full times, and the
// content of one member.
std::string gnu_tar(const std::string& arguments, const str& archive)
{
    const std::string path = "archive.tar";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return "";
    std::fwrite(archive.get_chars(), 1, size_t(archive.length()), file);
    std::fclose(file);
    std::string output;
    std::FILE* tar = popen(("TZ=UTC tar " + arguments + " -f " + path + " 2>&1").c_str(), "r");
    if (tar == nullptr) return "";
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, tar)) > 0;) output.append(buffer, n);
    pclose(tar);
    return output;
}

TEST_F(pnp_requests_test, a_tar_entry_packs_the_nearest_stored_image_with_a_fixed_time)
{
    load_pnp_description(str("<plug-and-play><file name=\"logo.tar\" encoding=\"tar\" category=\"logo\" "
                             "resolution=\"320x240\"><pattern>logo.tar</pattern></file></plug-and-play>"));
    const std::vector<int> list{accounts[1]};
    pnp_vars variables;
    // No image stored: nothing, and the content type is not claimed.
    EXPECT_TRUE(render_pnp_file(list, str("logo.tar"), variables).empty());
    EXPECT_NE(text_of(variables[str("content-type")]), "application/tar");

    const auto store = [](const char* owner_domain, const char* owner_user, const char* resolution,
                          const char* content) REQUIRES(ctrl_run_mutex) {
        const int row = images.add(false);
        images.set(row, images_col::domain, str(owner_domain), false);
        images.set(row, images_col::user, str(owner_user), false);
        images.set(row, images_col::category, str("logo"), false);
        images.set(row, images_col::resolution, str(resolution), false);
        images.set(row, images_col::content, str(content), false);
        return row;
    };
    const std::string own_domain = std::to_string(domain);
    const std::string own_account = std::to_string(accounts[1]);
    store("", "", "640x480", "wrong size");
    store("", "", "320x240", "system image");
    const struct {
        const char* domain;
        const char* user;
        const char* content;
    } nearer[] = {{"", "", "system image"}, {own_domain.c_str(), "", "domain image"},
                  {own_domain.c_str(), own_account.c_str(), "account image"}};
    for (const auto& step : nearer) {
        if (*step.domain) store(step.domain, step.user, "320x240", step.content);
        variables.clear();
        const str body = render_pnp_file(list, str("logo.tar"), variables);
        EXPECT_EQ(text_of(variables[str("content-type")]), "application/tar") << step.content;
        EXPECT_EQ(gnu_tar("-xO logo.tar", body), step.content);
        // The same image gives the same bytes: phones compare the hash.
        EXPECT_EQ(text_of(render_pnp_file(list, str("logo.tar"), variables)), text_of(body));
    }
    const std::string listing = gnu_tar("--full-time -tv", render_pnp_file(list, str("logo.tar"), variables));
    EXPECT_NE(listing.find("2009-12-22 00:00:00 logo.tar"), std::string::npos) << listing;
    images.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
