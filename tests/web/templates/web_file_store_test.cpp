// The web file store: which source a file comes from for which domain and
// account (stored copies, the disk by setting http_content, the built-in
// files), names and links that are never followed on disk, byte-order
// marks, removal of copies, the built-in container and its packer (the
// shipped files and the fixtures read back byte-equal), and help links.
#include "web/templates/web_file_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "core/string/file_helpers.h"
#include "runtime/locale/date_text.h"
#include "server/command_line.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/web_file_container.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using container_entries = std::vector<std::pair<std::string, std::string>>;

std::string read_binary(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_binary(const std::string& path, const std::string& data)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? std::filesystem::path(".")
                                            : std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

class web_file_store : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        builtin_web_files.files.clear();
        builtin_web_file_path = str("vantrel.dat");
        http_dir = str("html/");
    }
    void TearDown() override
    {
        builtin_web_files.files.clear();
        fixture::TearDown();
    }
    int store_copy(const char* name, const char* domain, const char* user, const char* content,
                   const char* stamp = "Jan, 2 2020 03:04:05 GMT") REQUIRES(ctrl_run_mutex)
    {
        const int row = webpages.add(false);
        webpages.set(row, webpages_col::name, str(name), false);
        webpages.set(row, webpages_col::domain, str(domain), false);
        webpages.set(row, webpages_col::user, str(user), false);
        webpages.set(row, webpages_col::content, str(content), false);
        webpages.set(row, webpages_col::timestamp, str(stamp), false);
        return row;
    }
    std::string file(const char* name, int domain, int account) REQUIRES(ctrl_run_mutex)
    {
        str stamp;
        return text_of(get_web_file(str(name), stamp, domain, account));
    }
    std::string stamp_of(const char* name, int domain, int account) REQUIRES(ctrl_run_mutex)
    {
        str stamp;
        get_web_file(str(name), stamp, domain, account);
        return text_of(stamp);
    }
    void load_container(const container_entries& entries)
    {
        std::string data;
        ASSERT_TRUE(web_file_container::pack(entries, data));
        write_binary("vantrel.dat", data);
        read_builtin_web_files();
    }
};

TEST_F(web_file_store, stored_copies_then_disk_then_built_in_files)
{
    const int domain = make_domain("a.example");
    const int other = make_domain("b.example");
    const int account = make_extension(domain, {"40"});
    const str domain_text(domain, 1);
    load_container({{"x.htm", "built in"}});
    write_binary("html/x.htm", "html folder");
    write_binary("pbxwebui/x.htm", "pbxwebui folder");
    write_binary("html/a.example/x.htm", "domain folder");
    write_binary("html/a.example/40/x.htm", "account folder");
    const int system_copy = store_copy("x.htm", "", "", "system copy");
    const int domain_copy = store_copy("x.htm", text_of(domain_text).c_str(), "", "domain copy");
    // An account copy is found by its account alone, whatever its domain.
    const int account_copy = store_copy("x.htm", "999", text_of(str(account, 1)).c_str(), "account copy");

    EXPECT_EQ(file("x.htm", domain, account), "account copy");
    EXPECT_EQ(file("x.htm", 0, account), "system copy") << "an account copy needs a domain too";
    EXPECT_EQ(file("x.htm", domain, 0), "domain copy");
    EXPECT_EQ(file("x.htm", other, 0), "system copy") << "a domain's copy is its own";
    EXPECT_EQ(stamp_of("x.htm", domain, account), "Jan, 2 2020 03:04:05 GMT");
    webpages.remove(account_copy);
    webpages.remove(system_copy);
    // A domain's copy hides the disk file from that domain only.
    EXPECT_EQ(file("x.htm", domain, account), "domain copy");
    EXPECT_EQ(file("x.htm", other, 0), "pbxwebui folder");
    EXPECT_EQ(file("x.htm", 0, 0), "pbxwebui folder");
    webpages.remove(domain_copy);

    // By setting http_content: "system" (and any other text) the two
    // system folders, "pbxwebui/" first; "all" the domain's and account's
    // folders before them; "none" no folder at all.
    const struct {
        const char* setting_value;
        int domain;
        int account;
        const char* expected;
    } cases[] = {
        {"system", domain, account, "pbxwebui folder"},
        {"", domain, account, "pbxwebui folder"},
        {"all", domain, account, "account folder"},
        {"all", domain, 0, "domain folder"},
        {"all", other, 0, "pbxwebui folder"},
        {"none", domain, account, "built in"},
    };
    for (const auto& c : cases) {
        set_registry_value(setting::http_content, str(c.setting_value));
        EXPECT_EQ(file("x.htm", c.domain, c.account), c.expected) << c.setting_value;
    }
    set_registry_value(setting::http_content, str("system"));
    std::filesystem::remove("pbxwebui/x.htm");
    EXPECT_EQ(file("x.htm", 0, 0), "html folder");
    EXPECT_EQ(stamp_of("x.htm", 0, 0), text_of(file_date(file_mtime(str("html/x.htm")))));
    // An empty file counts as missing.
    write_binary("html/x.htm", "");
    EXPECT_EQ(file("x.htm", 0, 0), "built in");
    EXPECT_EQ(stamp_of("x.htm", 0, 0), text_of(builtin_file_stamp()));
}

// A copy stored for a domain or an account is served to that domain's own
// people; one of a page meant for a role above them (a system page, a page
// the domain's administrators see above an account) is passed over, as
// copies kept from before or brought in by an archive may be, and logged.
TEST_F(web_file_store, a_copy_of_a_page_meant_for_a_higher_role_is_not_served_and_not_stored)
{
    const int domain = make_domain("a.example");
    const int account = make_extension(domain, {"40"});
    const std::string domain_text = text_of(str(domain, 1));
    const std::string account_text = text_of(str(account, 1));
    const struct {
        const char* name;
        const char* built_in;  // nullptr: none
        bool domain_copy;
        bool account_copy;
    } cases[] = {
        {"reg_x.htm", "built in", false, false},
        {"sys.htm", "{ssi permission system}built in", false, false},
        {"lists.htm", "{ssi permission lists}built in", false, false},
        {"dom.htm", "{ssi permission domain}built in", true, false},
        {"usr.htm", "<p>{ssi permission  user}built in", true, true},
        {"free.htm", "built in", true, true},
        {"new.htm", nullptr, true, true},
    };
    container_entries entries;
    for (const auto& c : cases)
        if (c.built_in) entries.emplace_back(c.name, c.built_in);
    load_container(entries);
    system_log_capture log({log_category::WEBSERVER});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(may_store_web_file_copy(str(c.name), domain, 0), c.domain_copy);
        EXPECT_EQ(may_store_web_file_copy(str(c.name), domain, account), c.account_copy);
        EXPECT_TRUE(may_store_web_file_copy(str(c.name), 0, 0)) << "the system's own copy";
        const std::string fallback = c.built_in ? c.built_in : "";
        const int domain_copy = store_copy(c.name, domain_text.c_str(), "", "domain copy");
        EXPECT_EQ(file(c.name, domain, 0), c.domain_copy ? "domain copy" : fallback);
        const int account_copy = store_copy(c.name, domain_text.c_str(), account_text.c_str(), "account copy");
        EXPECT_EQ(file(c.name, domain, account),
                  c.account_copy ? "account copy" : c.domain_copy ? "domain copy" : fallback);
        webpages.remove(domain_copy);
        webpages.remove(account_copy);
    }
    EXPECT_EQ(log.level_of("Web Server: The copy of reg_x.htm stored for domain a.example is not served", true), 2);
    EXPECT_EQ(log.level_of("Web Server: The copy of dom.htm stored for account 40 is not served", true), 2);

    // The system's own text decides, its stored copy first: a domain's copy
    // cannot lower the guard of the page it copies.
    store_copy("free.htm", "", "", "{ssi permission system}system copy");
    EXPECT_FALSE(may_store_web_file_copy(str("free.htm"), domain, 0));
    store_copy("dom.htm", domain_text.c_str(), "", "no guard here");
    EXPECT_FALSE(may_store_web_file_copy(str("dom.htm"), domain, account));
}

TEST_F(web_file_store, a_missing_file_is_empty_with_an_empty_stamp_and_logged)
{
    system_log_capture log({log_category::WEBSERVER});
    str stamp("old");
    EXPECT_EQ(get_web_file(str("nowhere.htm"), stamp, 0, 0), str());
    EXPECT_EQ(stamp, str());
    EXPECT_EQ(log.level_of("Web Server: File nowhere.htm not found"), 5);
}

TEST_F(web_file_store, names_and_links_that_lead_out_are_never_read_from_disk)
{
    std::filesystem::create_directories("html/sub");
    write_binary("secret.txt", "secret");
    write_binary("html/sub/ok.htm", "inside");
    ASSERT_EQ(symlink("../secret.txt", "html/link.htm"), 0);
    ASSERT_EQ(symlink("../../secret.txt", "html/sub/link.htm"), 0);
    EXPECT_EQ(file("sub/ok.htm", 0, 0), "inside");
    // An absolute link that leads back inside is followed; one to a file
    // that does not exist finds nothing, as a missing name does.
    ASSERT_EQ(symlink(std::filesystem::absolute("html/sub/ok.htm").c_str(), "html/back.htm"), 0);
    ASSERT_EQ(symlink(std::filesystem::absolute("html/none.htm").c_str(), "html/nowhere.htm"), 0);
    EXPECT_EQ(file("back.htm", 0, 0), "inside");
    EXPECT_EQ(file("nowhere.htm", 0, 0), "");
    EXPECT_EQ(file("none.htm", 0, 0), "");
    for (const char* name : {"../secret.txt", "sub/../../secret.txt", "/etc/hostname", "\\x", ".hidden", "a:b",
                             "link.htm", "sub/link.htm"})
        EXPECT_EQ(file(name, 0, 0), "") << name;
    // A stored copy or a built-in file of such a name is still served.
    store_copy("../secret.txt", "", "", "stored");
    load_container({{"a:b", "built in"}});
    EXPECT_EQ(file("../secret.txt", 0, 0), "stored");
    EXPECT_EQ(file("a:b", 0, 0), "built in");

    // A domain or account name is one folder of the path, and the domain's
    // folder may not lead out either.
    set_registry_value(setting::http_content, str("all"));
    const int domain = make_domain("c.example");
    std::filesystem::create_directories("elsewhere");
    write_binary("elsewhere/y.htm", "outside");
    ASSERT_EQ(symlink("../elsewhere", "html/c.example"), 0);
    EXPECT_EQ(file("y.htm", domain, 0), "");
}

TEST_F(web_file_store, a_byte_order_mark_is_removed_on_delivery)
{
    const std::string mark = "\xEF\xBB\xBF";
    load_container({{"b.htm", mark + "built"}});
    write_binary("html/d.htm", mark + "disk");
    store_copy("s.htm", "", "", (mark + "stored").c_str());
    EXPECT_EQ(file("b.htm", 0, 0), "built");
    EXPECT_EQ(file("d.htm", 0, 0), "disk");
    EXPECT_EQ(file("s.htm", 0, 0), "stored");
    str stamp;
    EXPECT_EQ(text_of(get_file2(str("d.htm"), stamp, 0, 0)), mark + "disk");
    // The default text of a domain loses it only from the built-in table.
    EXPECT_EQ(text_of(get_domain_web_file(str("b.htm"), 0)), "built");
    EXPECT_EQ(text_of(get_domain_web_file(str("d.htm"), 0)), mark + "disk");
}

TEST_F(web_file_store, the_default_text_of_a_domain_ignores_account_copies_and_pbxwebui)
{
    const int domain = make_domain("a.example");
    const int account = make_extension(domain, {"40"});
    load_container({{"x.htm", "built in"}});
    write_binary("pbxwebui/x.htm", "pbxwebui folder");
    store_copy("x.htm", "", "", "system copy");
    store_copy("x.htm", "", text_of(str(account, 1)).c_str(), "account copy");
    EXPECT_EQ(text_of(get_domain_web_file(str("x.htm"), domain)), "system copy");
    EXPECT_EQ(text_of(get_domain_web_file(str("x.htm"), 0)), "built in") << "domain 0 ignores every stored copy";
    write_binary("html/x.htm", "html folder");
    EXPECT_EQ(text_of(get_domain_web_file(str("x.htm"), 0)), "html folder");
}

TEST_F(web_file_store, delete_file_removes_one_copy_at_the_level_asked)
{
    const int domain = make_domain("a.example");
    const int account = make_extension(domain, {"40"});
    const int other_account = make_extension(domain, {"41"});
    const std::string domain_text = text_of(str(domain, 1));
    const int system_copy = store_copy("x.htm", "", "", "s");
    const int domain_copy = store_copy("x.htm", domain_text.c_str(), "", "d");
    const int account_copy = store_copy("x.htm", domain_text.c_str(), text_of(str(account, 1)).c_str(), "a");

    delete_file(str("x.htm"), domain, account);
    EXPECT_FALSE(webpages.exists(account_copy));
    EXPECT_TRUE(webpages.exists(domain_copy));
    // An account without a copy: the domain's copy goes.
    delete_file(str("x.htm"), domain, other_account);
    EXPECT_FALSE(webpages.exists(domain_copy));
    EXPECT_TRUE(webpages.exists(system_copy));
    // A domain without a copy removes nothing more.
    delete_file(str("x.htm"), domain, 0);
    EXPECT_TRUE(webpages.exists(system_copy));
    delete_file(str("x.htm"), 0, 0);
    EXPECT_FALSE(webpages.exists(system_copy));
}

TEST_F(web_file_store, every_built_in_file_carries_the_build_date_in_five_words)
{
    load_container({{"a.css", "x"}, {"b.js", "y"}});
    const std::string stamp = stamp_of("a.css", 0, 0);
    EXPECT_EQ(stamp, stamp_of("b.js", 0, 0));
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[A-Z][a-z]{2}, [0-9]{1,2} 20[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
        << stamp;
    EXPECT_EQ(stamp.substr(0, 3), std::string(__DATE__, 3));
}

TEST_F(web_file_store, the_container_is_read_as_packed_and_a_damaged_one_leaves_no_files)
{
    // Every byte value, names at the length limit, a later entry of the same
    // name replacing the earlier one.
    std::string all_bytes;
    for (int i = 0; i < 256; i++) all_bytes += char(i);
    const std::string long_name(255, 'n');
    load_container({{"bytes.bin", all_bytes}, {long_name, "long"}, {"twice.htm", "first"}, {"twice.htm", "second"},
                    {"empty.txt", ""}});
    EXPECT_EQ(text_of(builtin_web_files.files[str("bytes.bin")]), all_bytes);
    EXPECT_EQ(text_of(builtin_web_files.files[str(long_name.c_str())]), "long");
    EXPECT_EQ(text_of(builtin_web_files.files[str("twice.htm")]), "second");
    EXPECT_EQ(builtin_web_files.files.size(), 4u);

    std::string packed;
    EXPECT_FALSE(web_file_container::pack({{std::string(256, 'n'), "x"}}, packed));
    EXPECT_TRUE(packed.empty());

    // A cut-off last entry keeps its declared length, the missing bytes read
    // as 0 before unscrambling.
    ASSERT_TRUE(web_file_container::pack({{"a.htm", "abcdef"}}, packed));
    container_entries entries;
    ASSERT_TRUE(web_file_container::unpack(packed.substr(0, packed.size() - 2), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second.size(), 6u);
    EXPECT_EQ(entries[0].second.substr(0, 4), "abcd");

    system_log_capture log({log_category::WEBSERVER});
    for (const std::string& damaged : {std::string(), std::string("QZR"), "QZRX" + packed.substr(4)}) {
        builtin_web_files.files.clear();
        write_binary("vantrel.dat", damaged);
        read_builtin_web_files();
        EXPECT_TRUE(builtin_web_files.files.empty());
        EXPECT_EQ(log.level_of("The built-in web files vantrel.dat cannot be read", true), 0);
    }
    // None at all: the start-up says so at the level always logged.
    builtin_web_files.files.clear();
    builtin_web_file_path = str("no-such-folder/vantrel.dat");
    read_builtin_web_files();
    EXPECT_TRUE(builtin_web_files.files.empty());
    EXPECT_EQ(log.level_of("The built-in web files no-such-folder/vantrel.dat are neither", true), 0);
    // The bytes after the magic are scrambled: no name stands in clear.
    EXPECT_EQ(packed.substr(0, 4), "QZRN");
    EXPECT_EQ(packed.find("a.htm"), std::string::npos);
}

// The build packs web/files/ and the fixture templates with the packer tool;
// a start reads every file back byte-equal.
TEST_F(web_file_store, the_packer_output_of_the_build_reads_back_byte_equal)
{
    const struct {
        const char* container;
        std::vector<const char*> folders;
    } packs[] = {
        {VANTREL_BINARY_DIR "/vantrel.dat", {VANTREL_SOURCE_DIR "/web/files"}},
        {VANTREL_BINARY_DIR "/tests/web/templates/fixtures.dat",
         {VANTREL_SOURCE_DIR "/web/files", VANTREL_SOURCE_DIR "/tests/web/templates/fixtures"}},
    };
    for (const auto& pack : packs) {
        SCOPED_TRACE(pack.container);
        builtin_web_files.files.clear();
        builtin_web_file_path = str(pack.container);
        read_builtin_web_files();
        // A name in two folders is read as the later folder's file.
        std::map<std::string, std::filesystem::path> expected;
        for (const char* folder : pack.folders) {
            size_t in_folder = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                // A link to a file is packed, under its own name, as the file
                // it names.
                if (!entry.is_regular_file()) continue;
                in_folder++;
                expected[entry.path().lexically_relative(folder).generic_string()] = entry.path();
            }
            EXPECT_GT(in_folder, 0u) << folder;
        }
        for (const auto& [name, path] : expected) {
            const auto found = builtin_web_files.files.find(str(name.c_str()));
            ASSERT_NE(found, builtin_web_files.files.end()) << name;
            EXPECT_TRUE(text_of(found->second) == read_binary(path)) << name;
        }
        EXPECT_EQ(builtin_web_files.files.size(), expected.size());
    }
    // Without a web folder on disk, start-up's readers get the shipped file.
    builtin_web_files.files.clear();
    builtin_web_file_path = str(packs[0].container);
    read_builtin_web_files();
    EXPECT_TRUE(text_of(read_web_file_for_startup(str("timezones.xml"))) ==
                read_binary(VANTREL_SOURCE_DIR "/web/files/timezones.xml"));
}

TEST_F(web_file_store, help_links_are_empty_and_the_base_is_the_setting)
{
    set_registry_value(setting::app_help, str("https://help.example.test/"));
    for (const bool full : {false, true})
        for (const char* language : {"en", "de", ""})
            EXPECT_EQ(get_help_link(str("Users"), str(language), full), str()) << language;
    EXPECT_EQ(get_help_base(str("de")), str("https://help.example.test/"));
    EXPECT_EQ(get_help_base(str()), str("https://help.example.test/"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
