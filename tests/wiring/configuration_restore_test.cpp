// The configuration archive restored through the upload form of a started
// vantrel, posted by curl as a browser posts it: an archive GNU tar made in
// the old V7 layout replaces the table folders and is loaded; files outside
// the table folders stay; an archive with a name that leaves the working
// directory changes nothing. The server's own archives, downloaded with and
// without a passphrase, hold no secret in the clear, and bring the
// passwords back only with their passphrase; what one made without it
// leaves closed (certificates' keys, administrators' and trunks' passwords,
// accounts' secrets) is named, and a certificate left without its key is not served.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the restore form needs the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "restore-Root-Pw7";
const std::string user_password = "user-Web-Pw3";
const std::string user_web = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";
// Another system administrator, written into the row files by hand, in the
// clear, as an installer would.
const std::string system_name = "sysadm";
const std::string system_password = "sys-Admin-Pw4";
// An administrator of the test data's domain, written the same way.
const std::string domain_admin_name = "domadm";
const std::string domain_admin_password = "dom-Admin-Pw6";
const std::string trunk_password = "trunk-Secret-8";

class configuration_restore : public namespace_suite<configuration_restore> {
public:
    static constexpr const char* namespace_tag = "restore";

protected:
    void TearDown() override { pbx.server.stop(); }

    // https_port: the HTTPS listener's, 0 for none.
    bool start(const std::string& settings = std::string(), int https_port = 0)
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            // As a row file from before the column was enciphered holds it.
            add_row_columns(dir / "extensions/1.xml", "<web_pass>" + user_password + "</web_pass>");
            write_table_rows(dir, "admins",
                             {"<row>\n  <name>" + system_name + "</name>\n  <password>" + system_password +
                                  "</password>\n</row>\n",
                              "<row><name>" + domain_admin_name + "</name><domain>1</domain><password>" +
                                  domain_admin_password + "</password></row>"});
            // A trunk that authenticates with its provider (no registrar, so
            // it sends nothing).
            write_table_rows(dir, "trunks",
                             {"<row><name>Carrier</name><domain>1</domain><reg_account>pbx1</reg_account><reg_pass>" +
                              trunk_password + "</reg_pass></row>"});
        };
        return pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>" + std::to_string(https_port) +
                                  "</ip_https_port><pw_user>admin</pw_user><pw_pass>" +
                                  text_of(md5_hex(value_of(super_password))) + "</pw_pass>" + settings) &&
               wait_for_tcp_listener(*ns, 8080);
    }
    std::string curl(const std::string& arguments)
    {
        // A form post is answered by a redirect to its page: follow it.
        return curl_with_jar(*ns, (pbx.folder.folder / "admin.jar").string(), "-L " + arguments);
    }
    std::string log_in()
    {
        return log_in_for_token(*ns, (pbx.folder.folder / "admin.jar").string(), base, "admin", super_password,
                                "/reg_domains.htm");
    }
    static std::string status_of(const std::string& output) { return output.substr(output.rfind('\n') + 1); }
    std::string post_archive(const std::string& token, const std::filesystem::path& archive,
                             const std::string& passphrase = std::string(), const std::string& jar = "admin.jar")
    {
        return curl_with_jar(*ns, (pbx.folder.folder / jar).string(),
                             "-L -F token=" + token + " -F savetar=1 -F tar=@" + archive.string() + " -F 'passphrase=" +
                                 passphrase + "' " + base + "/reg_backup.htm");
    }
    // A sign-in through the form in a jar of its own.
    bool signs_in(const std::string& name, const std::string& password)
    {
        std::filesystem::remove(pbx.folder.folder / "probe.jar");
        return log_in_with_jar(*ns, (pbx.folder.folder / "probe.jar").string(), base, name, password);
    }
    // The extension's web sign-in with its password, in a jar of its own.
    bool user_signs_in()
    {
        std::filesystem::remove(pbx.folder.folder / "user.jar");
        return log_in_with_jar(*ns, (pbx.folder.folder / "user.jar").string(), user_web, "40", user_password);
    }
    bool logged(const std::string& line, int times)
    {
        return wait_until([&] { return count_of(read_text(pbx.log), line) >= times; }, std::chrono::seconds(10),
                          std::chrono::milliseconds(20));
    }

    started_pbx pbx;
};

TEST_F(configuration_restore, a_v7_archive_from_gnu_tar_replaces_the_table_folders)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in();
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);

    // The archive: the running settings and users, a new address book row,
    // and no row 2 of the users folder.
    const std::filesystem::path stage = pbx.folder.folder / "stage";
    std::filesystem::create_directories(stage / "adrbook");
    std::filesystem::copy_file(pbx.dir / "pbx.xml", stage / "pbx.xml");
    for (const char* table : {"domains", "domain_alias", "users", "user_alias", "extensions"})
        std::filesystem::copy(pbx.dir / table, stage / table);
    std::filesystem::remove(stage / "users/2.xml");
    write_text(stage / "adrbook/1.xml", "<row><domain>1</domain><first>Restored</first></row>");
    write_text(stage / "adrbook/index.txt", "2");
    // Message rows: one naming the file the server made for it, and ones
    // naming the settings file and a path from the root, which no backup of
    // this server holds.
    std::filesystem::create_directories(stage / "messages");
    write_text(stage / "messages/53.xml", "<row><user>1</user><filename>recordings/msg53.wav</filename></row>");
    write_text(stage / "messages/52.xml", "<row><user>1</user><filename>pbx.xml</filename></row>");
    write_text(stage / "messages/54.xml", "<row><user>1</user><filename>/etc/passwd</filename></row>");
    write_text(stage / "messages/index.txt", "55");
    std::filesystem::create_directories(stage / "recordings");
    write_text(stage / "recordings/msg53.wav", "RIFF-message");
    ASSERT_TRUE(std::filesystem::exists(pbx.dir / "users/2.xml"));
    ASSERT_TRUE(run_quietly("cd " + stage.string() +
                            " && tar --format=v7 -cf ../restore.tar pbx.xml adrbook domains domain_alias users "
                            "user_alias extensions messages recordings"));
    write_text(pbx.dir / "notes.xml", "not in any archive");

    // First an archive one of whose names climbs out: nothing changes.
    const std::string make_bad =
        "python3 -c 'import io, tarfile\n"
        "t = tarfile.open(\"bad.tar\", \"w\", format=tarfile.USTAR_FORMAT)\n"
        "i = tarfile.TarInfo(\"adrbook/1.xml\"); i.size = 6; t.addfile(i, io.BytesIO(b\"<row/>\"))\n"
        "i = tarfile.TarInfo(\"../escaped.xml\"); i.size = 6; t.addfile(i, io.BytesIO(b\"<row/>\"))\n"
        "t.close()'";
    ASSERT_TRUE(run_quietly("cd " + pbx.folder.folder.string() + " && " + make_bad));
    EXPECT_EQ(status_of(post_archive(token, pbx.folder.folder / "bad.tar")), "200");
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("This is not a tar file ../escaped.xml") !=
                                        std::string::npos; },
                           std::chrono::seconds(5), std::chrono::milliseconds(20)))
        << read_text(pbx.log);
    EXPECT_FALSE(std::filesystem::exists(pbx.folder.folder / "escaped.xml"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "adrbook/1.xml"));
    EXPECT_TRUE(std::filesystem::exists(pbx.dir / "users/2.xml"));

    EXPECT_EQ(status_of(post_archive(token, pbx.folder.folder / "restore.tar")), "200");
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("Configuration: Successfully loaded configuration") !=
                                        std::string::npos; },
                           std::chrono::seconds(5), std::chrono::milliseconds(20)))
        << read_text(pbx.log);
    EXPECT_EQ(read_text(pbx.dir / "adrbook/1.xml"), "<row><domain>1</domain><first>Restored</first></row>");
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "users/2.xml"));
    EXPECT_EQ(read_text(pbx.dir / "users/1.xml"), read_text(stage / "users/1.xml"));
    EXPECT_EQ(read_text(pbx.dir / "notes.xml"), "not in any archive");
    EXPECT_TRUE(std::filesystem::exists(pbx.dir / "messages/53.xml"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "messages/52.xml"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "messages/54.xml"));
    EXPECT_NE(read_text(pbx.log).find("Configuration: messages/52.xml names a file outside its folder in filename, "
                                      "left out"),
              std::string::npos);

    // The restarted server still serves the logged-in administrator.
    EXPECT_TRUE(wait_until([&] { return status_of(curl(base + "/reg_domains.htm")) == "200"; },
                           std::chrono::seconds(10), std::chrono::milliseconds(100)));

    // An archive without the settings file keeps the settings as they are.
    const std::string settings = read_text(pbx.dir / "pbx.xml");
    ASSERT_TRUE(run_quietly("cd " + stage.string() + " && tar --format=v7 -cf ../tables.tar adrbook"));
    EXPECT_EQ(status_of(post_archive(token, pbx.folder.folder / "tables.tar")), "200");
    EXPECT_TRUE(wait_until([&] { return count_of(read_text(pbx.log), "Configuration: Successfully loaded configuration") ==
                                        2; },
                           std::chrono::seconds(5), std::chrono::milliseconds(20)));
    EXPECT_EQ(read_text(pbx.dir / "pbx.xml"), settings);
    EXPECT_EQ(read_text(pbx.dir / "adrbook/1.xml"), "<row><domain>1</domain><first>Restored</first></row>");
}

TEST_F(configuration_restore, the_servers_archives_hold_secrets_only_under_their_passphrase)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("tar");
    ASSERT_TRUE(start("<email_pass>mail-Secret-5</email_pass>")) << read_text(pbx.log);
    const std::string token = log_in();
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    ASSERT_TRUE(user_signs_in()) << read_text(pbx.log);

    // Links inside the working folder to files outside it: a file and a
    // folder, each holding a secret of another program.
    const std::filesystem::path elsewhere = pbx.folder.folder / "elsewhere";
    std::filesystem::create_directories(elsewhere / "folder");
    write_text(elsewhere / "key.xml", "<row><name>LINKED-FILE-SECRET</name></row>");
    write_text(elsewhere / "folder/1.xml", "<row><name>LINKED-FOLDER-SECRET</name></row>");
    std::filesystem::create_symlink(elsewhere / "key.xml", pbx.dir / "users/77.xml");
    std::filesystem::create_directory_symlink(elsewhere / "folder", pbx.dir / "users/linked");
    // A FIFO in a table folder: no table's data, and reading it would wait
    // for a writer that never comes.
    ASSERT_EQ(mkfifo((pbx.dir / "users/78.xml").c_str(), 0600), 0);

    const std::filesystem::path sealed = pbx.folder.folder / "sealed.tar";
    const std::filesystem::path open = pbx.folder.folder / "open.tar";
    const std::string passphrase = "three words here";
    EXPECT_EQ(status_of(curl("-o " + sealed.string() + " --data 'token=" + token + "&passphrase=" + passphrase +
                             "&passphrase_repeat=" + passphrase + "' " + base + "/pbx.tar")),
              "200");
    EXPECT_EQ(status_of(curl("-o " + open.string() + " " + base + "/pbx.tar")), "200");
    // The passphrase is never taken from the address, nor without the
    // session's token, nor when its repetition differs; that last one is
    // told on the Backup page the form came from.
    const struct {
        const char* what;
        std::string arguments;
        const char* status;
    } refused[] = {
        {"in the query", "--data 'token=" + token + "' '" + base + "/pbx.tar?passphrase=x'", "400"},
        {"in a GET", "'" + base + "/pbx.tar?passphrase=x'", "400"},
        {"without the token", "--data 'passphrase=x' " + base + "/pbx.tar", "403"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(status_of(curl("-o /dev/null " + c.arguments)), c.status);
    }
    const std::string repeated_otherwise =
        curl("--data 'token=" + token + "&passphrase=x&passphrase_repeat=y' " + base + "/pbx.tar");
    EXPECT_EQ(status_of(repeated_otherwise), "200");
    EXPECT_NE(repeated_otherwise.find("The two passphrases differ, so no backup was made"), std::string::npos)
        << repeated_otherwise;
    EXPECT_NE(repeated_otherwise.find("id=\"backup_form\""), std::string::npos) << repeated_otherwise;

    // The column key's random half, made at the latest for the sealed rows.
    const std::string settings = read_text(pbx.dir / "pbx.xml");
    ASSERT_NE(settings.find("<random>"), std::string::npos) << settings;
    const std::string random = settings.substr(settings.find("<random>") + 8, 24);
    ASSERT_EQ(random.find('<'), std::string::npos) << settings;
    for (const auto& archive : {sealed, open}) {
        SCOPED_TRACE(archive.filename().string());
        const std::string bytes = read_text(archive);
        const std::string names = ns->run("tar -tf " + archive.string());
        ASSERT_NE(names.find("extensions/1.xml"), std::string::npos);
        ASSERT_NE(names.find("admins/1.xml"), std::string::npos);
        for (const std::string& secret : {user_password, std::string("secret40-Xq"), std::string("mail-Secret-5"),
                                          text_of(md5_hex(value_of(super_password))), random, system_password})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        // No link is followed, to a file or into a folder.
        for (const std::string& linked : {std::string("LINKED-FILE-SECRET"), std::string("LINKED-FOLDER-SECRET"),
                                          std::string("users/77.xml"), std::string("users/linked"),
                                          std::string("users/78.xml")})
            EXPECT_EQ(bytes.find(linked), std::string::npos) << linked;
    }
    EXPECT_TRUE(logged("Leaving out users/77.xml, a symbolic link is not followed", 2)) << read_text(pbx.log);
    EXPECT_TRUE(logged("Leaving out users/78.xml, it is no regular file (a FIFO, socket or device)", 2))
        << read_text(pbx.log);
    std::filesystem::remove(pbx.dir / "users/77.xml");
    std::filesystem::remove(pbx.dir / "users/78.xml");
    std::filesystem::remove(pbx.dir / "users/linked");

    // Without passphrase: the rows come back without their passwords, the
    // server keeps its own settings' secrets (the administrator signs in).
    // The page says the archive held none and lists what stays closed, each
    // secret in its own words.
    const std::string open_page = post_archive(token, open);
    EXPECT_EQ(status_of(open_page), "200");
    EXPECT_NE(open_page.find("id=\"restore_secrets_left_out\""), std::string::npos) << open_page;
    EXPECT_NE(open_page.find("extension 40@pbx.example.test: its phones cannot register until its SIP password is "
                             "set; it has no web sign-in until its web password is set"),
              std::string::npos)
        << open_page;
    ASSERT_TRUE(logged("Configuration: Successfully loaded configuration", 1)) << read_text(pbx.log);
    EXPECT_NE(read_text(pbx.dir / "pbx.xml").find("<email_pass>mail-Secret-5</email_pass>"), std::string::npos);
    EXPECT_FALSE(user_signs_in());
    std::filesystem::remove(pbx.folder.folder / "admin.jar");
    const std::string again = log_in();
    ASSERT_FALSE(again.empty()) << read_text(pbx.log);

    // The sealed archive: nothing changes without its passphrase or with
    // another one; with it the passwords are back.
    const std::string rows = read_text(pbx.dir / "extensions/1.xml");
    EXPECT_EQ(status_of(post_archive(again, sealed)), "200");
    EXPECT_TRUE(logged("The archive is protected by a passphrase; none was given", 1));
    EXPECT_EQ(status_of(post_archive(again, sealed, "three words there")), "200");
    EXPECT_TRUE(logged("The passphrase does not open the archive", 1));
    EXPECT_EQ(read_text(pbx.dir / "extensions/1.xml"), rows);
    EXPECT_EQ(count_of(read_text(pbx.log), "Configuration: Successfully loaded configuration"), 1);
    // With it the page says the secrets came back, and nothing is left to
    // set.
    const std::string sealed_page = post_archive(again, sealed, passphrase);
    EXPECT_EQ(status_of(sealed_page), "200");
    ASSERT_TRUE(logged("Configuration: Successfully loaded configuration", 2)) << read_text(pbx.log);
    EXPECT_NE(sealed_page.find("id=\"restore_secrets_carried\""), std::string::npos) << sealed_page;
    for (const char* untrue : {"id=\"restore_secrets_left_out\"", "id=\"restore_set_anew\"", "held no password"})
        EXPECT_EQ(sealed_page.find(untrue), std::string::npos) << untrue << sealed_page;
    EXPECT_TRUE(wait_until([&] { return user_signs_in(); }, std::chrono::seconds(10), std::chrono::milliseconds(200)))
        << read_text(pbx.log);
    EXPECT_NE(read_text(pbx.dir / "pbx.xml").find("<random>" + random + "</random>"), std::string::npos);
}

// The super administrator's own restore of an archive made before he
// changed his sign-in brings the old one back: the Backup tab says so and
// names the login name that signs in now; a restore that leaves his sign-in
// as it was says nothing of it, and neither logs its folders as unreadable.
TEST_F(configuration_restore, a_restore_that_brings_back_the_old_sign_in_says_so)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in();
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    const std::string passphrase = "old sign in words";
    const std::filesystem::path before = pbx.folder.folder / "before.tar";
    ASSERT_EQ(status_of(curl("-o " + before.string() + " --data 'token=" + token + "&passphrase=" + passphrase +
                             "&passphrase_repeat=" + passphrase + "' " + base + "/pbx.tar")),
              "200");
    // Unchanged since the archive: nothing is said of the sign-in.
    const std::string same = post_archive(token, before, passphrase);
    ASSERT_TRUE(logged("Configuration: Successfully loaded configuration", 1)) << read_text(pbx.log);
    EXPECT_EQ(same.find("id=\"restore_sign_in\""), std::string::npos) << same;

    std::filesystem::remove(pbx.folder.folder / "admin.jar");
    const std::string again = log_in();
    ASSERT_FALSE(again.empty()) << read_text(pbx.log);
    const std::string new_password = "chief-New-Pw93";
    const std::string changed =
        curl("--data 'token=" + again + "&ownlogin=true&own_current=" + super_password + "&own_name=chief&own_password=" +
             new_password + "&own_password2=" + new_password + "' " + base + "/reg_admins.htm");
    ASSERT_NE(changed.find("Your login name and password were changed"), std::string::npos) << changed;
    ASSERT_TRUE(signs_in("chief", new_password));
    const std::string token_now =
        log_in_for_token(*ns, (pbx.folder.folder / "chief.jar").string(), base, "chief", new_password, "/reg_backup.htm");
    ASSERT_FALSE(token_now.empty());

    const std::string page = post_archive(token_now, before, passphrase, "chief.jar");
    ASSERT_TRUE(logged("Configuration: Successfully loaded configuration", 2)) << read_text(pbx.log);
    const size_t notice = page.find("id=\"restore_sign_in\"");
    ASSERT_NE(notice, std::string::npos) << page;
    const std::string told = page.substr(notice, page.find("</p>", notice) - notice);
    EXPECT_NE(told.find("login name \"admin\""), std::string::npos) << told;
    EXPECT_NE(told.find("the password you had then"), std::string::npos) << told;
    EXPECT_NE(told.find("Your sign-in"), std::string::npos) << told;
    // As the page says: the archive's sign-in is the one that opens.
    EXPECT_TRUE(wait_until([&] { return signs_in("admin", super_password); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(200)))
        << read_text(pbx.log);
    EXPECT_FALSE(signs_in("chief", new_password));
    // The server's own archive is read without a word of its folders'
    // entries: nothing in it was unreadable.
    EXPECT_EQ(read_text(pbx.log).find("Cannot read tar file"), std::string::npos) << read_text(pbx.log);
}

// A backup past its size limit is refused with the limit in bytes and the
// Settings field that raises it; that field is on the Settings page, and
// raised there the backup is made.
TEST_F(configuration_restore, a_backup_past_its_limit_names_the_limit_and_the_field)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("tar");
    ASSERT_TRUE(start("<max_tar>20000</max_tar>")) << read_text(pbx.log);
    const std::string token = log_in();
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    const std::filesystem::path archive = pbx.folder.folder / "pbx.tar";
    const std::string refused = curl("-o " + archive.string() + " " + base + "/pbx.tar");
    EXPECT_EQ(status_of(refused), "507");
    const std::string page = read_text(archive);
    EXPECT_NE(page.find("larger than the limit of 20000 bytes"), std::string::npos) << page;
    EXPECT_NE(page.find("Largest configuration backup"), std::string::npos) << page;
    EXPECT_NE(page.find("Settings page"), std::string::npos) << page;
    EXPECT_TRUE(logged("does not fit below the limit of 20000 bytes (setting max_tar)", 1)) << read_text(pbx.log);
    // Asked from the Backup page's form, the refusal brings the
    // administrator back to that page, with its tabs, and says why there.
    const std::string from_form = curl("--data 'token=" + token + "&passphrase=&passphrase_repeat=' " + base +
                                       "/pbx.tar");
    EXPECT_EQ(status_of(from_form), "200");
    EXPECT_NE(from_form.find("id=\"sub-tabs\""), std::string::npos) << from_form;
    EXPECT_NE(from_form.find("larger than the limit of 20000 bytes"), std::string::npos) << from_form;
    EXPECT_NE(from_form.find("id=\"backup_form\""), std::string::npos) << from_form;

    const std::string settings = curl(base + "/reg_settings.htm");
    EXPECT_NE(settings.find("name=\"max_tar\" value=\"20000\""), std::string::npos) << settings;
    EXPECT_EQ(status_of(curl("--data 'token=" + token + "&save=true&max_tar=4194304' " + base + "/reg_settings.htm")),
              "200");
    EXPECT_NE(curl(base + "/reg_settings.htm").find("name=\"max_tar\" value=\"4194304\""), std::string::npos);
    EXPECT_EQ(status_of(curl("-o " + archive.string() + " " + base + "/pbx.tar")), "200");
    EXPECT_NE(ns->run("tar -tf " + archive.string()).find("extensions/1.xml"), std::string::npos);
}

// An archive edited to name somebody else super administrator, to add a
// system administrator, to trust its author, to send mail through his
// server, to let the server's own INVITEs back in unchecked and guesses
// through (names spelled in another case, one given twice), in every form a
// restore takes, restored by another system administrator: the super
// administrator stays who he was, the system administrators and every
// setting outside the list stay as they were (a listed one is restored), the installation's pages stay his, a
// domain he hid stays hidden and out of the restorer's reach, and the page
// says so. His own restore of the same archive takes it.
TEST_F(configuration_restore, a_restore_by_another_administrator_keeps_the_super_administrator)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start("<log_event_general>5</log_event_general>")) << read_text(pbx.log);
    const std::string old_password = "old-Root-Pw9";
    const std::string edited_name = "mallory";
    const std::string edited_password = "mallory-Pw-77";
    const std::filesystem::path folder = pbx.folder.folder;
    // The settings as the archive spells them: some in another case, one
    // twice, the hostile copy last (the one a reader of the file keeps).
    const std::vector<std::pair<std::string, std::string>> planted_trust = {
        {"soap_trusted_ip", "10.66.0.1 mallory:Soap-Pw-66"},
        {"csta_trusted_ip", "40@pbx.example.test:10.66.0.1"},
        {"pw_trusted", "10.66.0.0/16"},
        {"snmp_trusted_ip", "10.66.0.1"},
        {"login_guess_limit", "100000"},
        {"email_global", "true"},
        {"EMAIL_SMTP", "mail.mallory.example:25"},
        {"loop_detection", "false"},
        {"Allow_Empty_Passwords", "true"},
        {"blacklist_attempts", "10"},
        {"BLACKLIST_ATTEMPTS", "100000"},
        // Any system administrator's: the restore takes it.
        {"log_length", "333"},
    };
    // What the super administrator's own restore leaves in the file: the
    // last copy of each name, under the name as the server spells it.
    const auto taken_by_the_super_administrator = [&] {
        std::map<std::string, std::string> taken;
        for (const auto& [name, value] : planted_trust) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            taken[lower] = value;
        }
        return taken;
    };
    const auto edited_settings = [&](std::string settings, const std::string& password_hash) {
        settings = std::regex_replace(settings, std::regex("<pw_user>[^<]*</pw_user>|<pw_user/>"), "");
        settings = std::regex_replace(settings, std::regex("<pw_pass>[^<]*</pw_pass>|<pw_pass/>"), "");
        // The log file pointed at a row file of the pages, and the archive's
        // author trusted by SOAP, CSTA and the sign-in guard.
        std::string planted = "<log_filename>webpages/99.xml</log_filename>";
        for (const auto& [name, value] : planted_trust) {
            settings = std::regex_replace(settings, std::regex("<" + name + ">[^<]*</" + name + ">|<" + name + "/>"),
                                          "");
            planted += "<" + name + ">" + value + "</" + name + ">";
        }
        settings = std::regex_replace(settings, std::regex("<log_filename>[^<]*</log_filename>|<log_filename/>"), "");
        return settings.replace(settings.rfind("</pbx-config>"), 13,
                                "<pw_user>" + edited_name + "</pw_user><pw_pass>" + password_hash + "</pw_pass>" +
                                    planted + "</pbx-config>");
    };
    // A system administrator the archive adds, his password in the clear as
    // a row file may hold it.
    const std::string intruder_name = "intruder";
    const std::string intruder_password = "intruder-Pw-55";
    const std::string intruder_row =
        "<row><name>" + intruder_name + "</name><password>" + intruder_password + "</password></row>";
    write_text(folder / "intruder.xml", intruder_row);
    // The server's own archive with its settings member replaced and the
    // administrator added.
    const auto repacked = [&](const std::filesystem::path& downloaded, const std::filesystem::path& out) {
        std::filesystem::remove_all(folder / "unpacked");
        std::filesystem::create_directories(folder / "unpacked");
        if (!run_quietly("tar -xf " + downloaded.string() + " -C " + (folder / "unpacked").string() + " pbx.xml"))
            return false;
        write_text(folder / "settings.xml",
                   edited_settings(read_text(folder / "unpacked/pbx.xml"), std::string()));
        return run_quietly("cd " + folder.string() + " && python3 -c '\n"
                           "import io, tarfile\n"
                           "src = tarfile.open(\"" + downloaded.string() + "\")\n"
                           "out = tarfile.open(\"" + out.string() + "\", \"w\", format=tarfile.USTAR_FORMAT)\n"
                           "for m in src.getmembers():\n"
                           "    data = src.extractfile(m).read() if m.isfile() else None\n"
                           "    if m.name == \"pbx.xml\":\n"
                           "        data = open(\"settings.xml\", \"rb\").read(); m.size = len(data)\n"
                           "    out.addfile(m, io.BytesIO(data) if data is not None else None)\n"
                           "row = open(\"intruder.xml\", \"rb\").read()\n"
                           "m = tarfile.TarInfo(\"admins/90.xml\"); m.size = len(row)\n"
                           "out.addfile(m, io.BytesIO(row))\n"
                           "out.close()'");
    };

    // The sealed archive holds the super administrator's password of the
    // day it was made: he changes it, the backup is made, he changes it back.
    const std::string root_token = log_in();
    ASSERT_FALSE(root_token.empty()) << read_text(pbx.log);
    // On his "Your sign-in" card, which asks for the current password.
    std::string root_current = super_password;
    const auto set_root_password = [&](const std::string& password) {
        const std::string status =
            status_of(curl("--data 'token=" + root_token + "&ownlogin=true&own_current=" + root_current +
                           "&own_password=" + password + "&own_password2=" + password + "' " + base +
                           "/reg_admins.htm"));
        root_current = password;
        return status;
    };
    ASSERT_EQ(set_root_password(old_password), "200");
    ASSERT_TRUE(signs_in("admin", old_password));
    const std::string passphrase = "four words of passage";
    const std::string sys_jar = (folder / "sys.jar").string();
    const std::string token = log_in_for_token(*ns, sys_jar, base, system_name, system_password, "/reg_backup.htm");
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    EXPECT_EQ(status_of(curl_with_jar(*ns, sys_jar, "-o " + (folder / "sealed_made.tar").string() + " --data 'token=" +
                                                        token + "&passphrase=" + passphrase + "&passphrase_repeat=" +
                                                        passphrase + "' " + base + "/pbx.tar")),
              "200");
    EXPECT_EQ(
        status_of(curl_with_jar(*ns, sys_jar, "-o " + (folder / "open_made.tar").string() + " " + base + "/pbx.tar")),
        "200");
    ASSERT_EQ(set_root_password(super_password), "200");
    ASSERT_TRUE(signs_in("admin", super_password));

    // The archives: sealed and open ones of the server with the settings
    // member edited, and one of the old form (no key member) that names the
    // new super administrator with his password.
    ASSERT_TRUE(repacked(folder / "sealed_made.tar", folder / "sealed.tar"));
    ASSERT_TRUE(repacked(folder / "open_made.tar", folder / "open.tar"));
    const std::filesystem::path stage = folder / "stage";
    std::filesystem::create_directories(stage);
    write_text(stage / "pbx.xml",
               edited_settings(read_text(pbx.dir / "pbx.xml"), text_of(md5_hex(value_of(edited_password)))));
    for (const char* table : {"admins", "domains", "domain_alias", "users", "user_alias", "extensions"})
        std::filesystem::copy(pbx.dir / table, stage / table);
    write_text(stage / "admins/90.xml", intruder_row);
    // With a page of the installation that would run in the super
    // administrator's browser.
    write_table_rows(stage, "webpages",
                     {"<row><name>reg_index.htm</name><content>{ssi permission system}PLANTED-BY-RESTORE</content>"
                      "</row>"});
    ASSERT_TRUE(run_quietly("cd " + stage.string() +
                            " && tar --format=v7 -cf ../old.tar pbx.xml admins domains domain_alias users user_alias "
                            "extensions webpages"));

    const struct {
        const char* what;
        const char* archive;
        std::string passphrase;
        // The notice that says whether the rows' secrets came back.
        const char* secrets_notice;
    } cases[] = {
        {"sealed, with its passphrase", "sealed.tar", passphrase, "restore_secrets_carried"},
        {"old form, without key", "old.tar", "", "restore_secrets_carried"},
        // Its rows bring no password: the system administrators keep
        // theirs all the same.
        {"open, without passphrase", "open.tar", "", "restore_secrets_left_out"},
    };
    // The super administrator hides the domain after every archive was made
    // with it shown: no restore by another administrator shows it again,
    // and the domain stays out of his reach afterwards.
    const auto domain_row = [&] { return read_text(pbx.dir / "domains/1.xml"); };
    const auto sys_rest = [&](const std::string& arguments) {
        return ns->run("curl -s -o /dev/null -w '%{http_code}' -u " + system_name + ":" + system_password + " " +
                       arguments);
    };
    ASSERT_EQ(ns->run("curl -s -o /dev/null -w '%{http_code}' -u admin:" + super_password +
                      " -H 'Content-Type: application/json' --data '{\"visible\":\"false\"}' " + base +
                      "/rest/domain/pbx.example.test/settings"),
              "200");
    ASSERT_NE(domain_row().find("<visible>false</visible>"), std::string::npos) << domain_row();
    int restored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string page = post_archive(token, folder / c.archive, c.passphrase, "sys.jar");
        ASSERT_TRUE(logged("Configuration: Successfully loaded configuration", ++restored)) << read_text(pbx.log);
        // The notice that says so (its words come from the dictionary).
        EXPECT_NE(page.find("id=\"restore_done_super_kept\""), std::string::npos) << page;
        EXPECT_NE(page.find(std::string("id=\"") + c.secrets_notice + "\""), std::string::npos) << page;
        EXPECT_TRUE(wait_until([&] { return signs_in("admin", super_password); }, std::chrono::seconds(10),
                               std::chrono::milliseconds(200)))
            << read_text(pbx.log);
        // One wrong sign-in a case for each name: five hold it.
        EXPECT_FALSE(signs_in(edited_name, edited_password));
        // The archive's administrator is not one; the restorer still is.
        EXPECT_FALSE(signs_in(intruder_name, intruder_password));
        EXPECT_TRUE(signs_in(system_name, system_password));
        const std::string settings = read_text(pbx.dir / "pbx.xml");
        EXPECT_NE(settings.find("<pw_user>admin</pw_user>"), std::string::npos) << settings;
        EXPECT_NE(settings.find("<pw_pass>" + text_of(md5_hex(value_of(super_password))) + "</pw_pass>"),
                  std::string::npos)
            << settings;
        EXPECT_NE(settings.find("<log_filename/>"), std::string::npos) << settings;
        EXPECT_EQ(settings.find("10.66."), std::string::npos) << settings;
        EXPECT_NE(settings.find("<soap_trusted_ip>localhost</soap_trusted_ip>"), std::string::npos) << settings;
        EXPECT_NE(settings.find("<login_guess_limit>5</login_guess_limit>"), std::string::npos) << settings;
        EXPECT_EQ(settings.find("mallory.example"), std::string::npos) << settings;
        for (const char* kept : {"<email_global>false</email_global>", "<email_smtp/>",
                                 "<loop_detection>true</loop_detection>",
                                 "<allow_empty_passwords>false</allow_empty_passwords>",
                                 "<blacklist_attempts>10</blacklist_attempts>", "<log_length>333</log_length>"})
            EXPECT_NE(settings.find(kept), std::string::npos) << kept << " in " << settings;
        EXPECT_NE(domain_row().find("<visible>false</visible>"), std::string::npos) << domain_row();
        // For him the hidden domain is one that is not there.
        EXPECT_EQ(sys_rest("-H 'Content-Type: application/json' --data '{\"area_code\":\"555\"}' " + base +
                           "/rest/domain/pbx.example.test/settings"),
                  "404");
        EXPECT_EQ(sys_rest("-X DELETE " + base + "/rest/system/domains/pbx.example.test"), "404");
        EXPECT_EQ(domain_row().find("555"), std::string::npos) << domain_row();
    }

    // The super administrator's own restore takes the archive as it is.
    std::filesystem::remove(folder / "admin.jar");
    const std::string again = log_in();
    ASSERT_FALSE(again.empty()) << read_text(pbx.log);
    EXPECT_EQ(curl(base + "/reg_index.htm").find("PLANTED-BY-RESTORE"), std::string::npos);
    const std::string page = post_archive(again, folder / "old.tar");
    ASSERT_TRUE(logged("Configuration: Successfully loaded configuration", ++restored)) << read_text(pbx.log);
    EXPECT_NE(page.find("id=\"restore_done\""), std::string::npos) << page;
    EXPECT_NE(curl(base + "/reg_index.htm").find("PLANTED-BY-RESTORE"), std::string::npos);
    EXPECT_NE(read_text(pbx.dir / "pbx.xml").find("<log_filename>webpages/99.xml</log_filename>"), std::string::npos);
    EXPECT_TRUE(logged("Configuration: Setting log_filename changed from \"\" to \"webpages/99.xml\"", 1))
        << read_text(pbx.log);
    for (const auto& [name, value] : taken_by_the_super_administrator())
        EXPECT_NE(read_text(pbx.dir / "pbx.xml").find("<" + name + ">" + value + "</" + name + ">"), std::string::npos)
            << name;
    // The trusted clients' password stays out of the log.
    EXPECT_TRUE(logged("Configuration: Setting soap_trusted_ip changed from \"localhost\" to \"10.66.0.1 "
                       "mallory:***\"",
                       1))
        << read_text(pbx.log);
    EXPECT_EQ(read_text(pbx.log).find("Soap-Pw-66"), std::string::npos);
    // The archive showed the domain, and its visibility is his to restore.
    EXPECT_EQ(domain_row().find("<visible>false</visible>"), std::string::npos) << domain_row();
    EXPECT_TRUE(wait_until([&] { return signs_in(edited_name, edited_password); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(200)))
        << read_text(pbx.log);
    EXPECT_FALSE(signs_in("admin", super_password));
    EXPECT_TRUE(signs_in(intruder_name, intruder_password));
}

// An archive made without a passphrase and restored: the page that tells
// the outcome, and the Backup tab after it, name the imported certificate
// left without its key, the administrators left without a password and the
// trunk left without its password, besides the accounts; an account whose web password the server drew and
// told nobody is not named for it. The certificate without its key is not
// served: TLS naming its host, on HTTPS and on SIP, completes with the
// built-in certificate, right after the restore and after a restart, until
// the pair is imported again.
TEST_F(configuration_restore, what_a_restore_without_passphrase_leaves_closed_is_named)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("openssl");
    ASSERT_TRUE(start(std::string(), 8443)) << read_text(pbx.log);
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 8443));
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 5061));
    const std::filesystem::path folder = pbx.folder.folder;
    const std::string host = "pbx.example.com";
    ASSERT_TRUE(run_quietly("cd " + folder.string() +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout own.key -out own.pem -days 30 "
                            "-subj /CN=" + host));
    // The certificate a TLS peer naming the host is shown on the port, as
    // its SHA-256 fingerprint; empty when the handshake gave none.
    const auto shown = [&](int port) {
        return ns->run("sh -c 'echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                       " -servername " + host + " 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>/dev/null'");
    };
    const auto fingerprint_of = [&](const std::filesystem::path& pem) {
        return ns->run("openssl x509 -in " + pem.string() + " -noout -fingerprint -sha256");
    };
    const std::string own = fingerprint_of(folder / "own.pem");
    const std::string built_in = fingerprint_of(pbx.dir / "default_certificate.pem");
    ASSERT_NE(own.find("Fingerprint"), std::string::npos) << own;
    ASSERT_NE(built_in.find("Fingerprint"), std::string::npos) << built_in;
    ASSERT_NE(own, built_in);

    std::string token = log_in();
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    const auto import_own = [&] {
        return status_of(curl("-F token=" + token + " -F importcert=true -F type=domain -F public=@" +
                              (folder / "own.pem").string() + " -F private=@" + (folder / "own.key").string() + " " +
                              base + "/reg_certs.htm"));
    };
    ASSERT_EQ(import_own(), "200");
    for (int port : {8443, 5061}) EXPECT_EQ(shown(port), own) << port;
    // An extension made as a new administrator makes one: a phone password
    // and no web password.
    ASSERT_EQ(ns->run("curl -s -o /dev/null -w '%{http_code}' -u admin:" + super_password +
                      " -H 'Content-Type: application/json' --data "
                      "'{\"type\":\"extensions\",\"account_ext\":\"45\",\"password\":\"Phone-45-Pw9x\"}' " +
                      base + "/rest/domain/pbx.example.test/addacc"),
              "200");
    ASSERT_TRUE(pbx.wait_for_row_with("user_alias", "<name>45</name>"));

    const std::filesystem::path open = folder / "open.tar";
    ASSERT_EQ(status_of(curl("-o " + open.string() + " " + base + "/pbx.tar")), "200");
    const std::string page = post_archive(token, open);
    ASSERT_TRUE(logged("Configuration: Successfully loaded configuration", 1)) << read_text(pbx.log);
    const auto expect_named = [&host](const std::string& text) {
        for (const std::string& line :
             {"certificate " + host + ": is not served, the built-in certificate answers for that name until the "
                                      "certificate is imported again with its key",
              "system administrator " + system_name + ": cannot sign in until a password is set",
              "administrator " + domain_admin_name + " of pbx.example.test: cannot sign in until a password is set",
              std::string("trunk Carrier of pbx.example.test: cannot register or authenticate with its provider "
                          "until its password is set"),
              std::string("extension 40@pbx.example.test: its phones cannot register until its SIP password is set; "
                          "it has no web sign-in until its web password is set"),
              std::string("extension 45@pbx.example.test: its phones cannot register until its SIP password is "
                          "set")})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        // 45, whose web password was drawn and told to nobody, does not
        // wait for one.
        const size_t at = text.find("extension 45@");
        ASSERT_NE(at, std::string::npos);
        const std::string line = text.substr(at, text.find_first_of("\n<", at) - at);
        EXPECT_EQ(line.find("web password"), std::string::npos) << line;
    };
    EXPECT_NE(page.find("id=\"restore_secrets_left_out\""), std::string::npos) << page;
    expect_named(page);
    // Right after the restore the built-in certificate answers for the host.
    for (int port : {8443, 5061})
        EXPECT_TRUE(wait_until([&] { return shown(port) == built_in; }, std::chrono::seconds(20),
                               std::chrono::milliseconds(200)))
            << port << " " << shown(port) << read_text(pbx.log);
    EXPECT_FALSE(signs_in(system_name, system_password));
    EXPECT_FALSE(signs_in(domain_admin_name, domain_admin_password));

    // And after a restart, which reads the rows as the restore left them.
    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 8443));
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 5061));
    for (int port : {8443, 5061}) EXPECT_EQ(shown(port), built_in) << port << read_text(pbx.log);
    EXPECT_NE(read_text(pbx.log).find("The certificate for \"" + host + "\" has no private key"), std::string::npos)
        << read_text(pbx.log);
    std::filesystem::remove(folder / "admin.jar");
    token = log_in();
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    const std::string backup_tab = curl(base + "/reg_backup.htm");
    EXPECT_NE(backup_tab.find("id=\"restore_set_anew\""), std::string::npos) << backup_tab;
    expect_named(backup_tab);
    // The pages where each is mended mark their own kind, and only that.
    const std::string certificates_tab = curl(base + "/reg_certs.htm");
    EXPECT_NE(certificates_tab.find("id=\"certs_closed\""), std::string::npos) << certificates_tab;
    EXPECT_NE(certificates_tab.find("certificate " + host + ": is not served"), std::string::npos) << certificates_tab;
    EXPECT_EQ(certificates_tab.find("system administrator " + system_name), std::string::npos) << certificates_tab;
    const std::string administrators_tab = curl(base + "/reg_admins.htm");
    EXPECT_NE(administrators_tab.find("id=\"admins_closed\""), std::string::npos) << administrators_tab;
    for (const std::string& line :
         {"system administrator " + system_name + ": cannot sign in until a password is set",
          "administrator " + domain_admin_name + " of pbx.example.test: cannot sign in until a password is set"})
        EXPECT_NE(administrators_tab.find(line), std::string::npos) << line << "\n" << administrators_tab;
    EXPECT_EQ(administrators_tab.find("certificate " + host), std::string::npos) << administrators_tab;

    // The pair imported again answers once more, and the list lets it go.
    ASSERT_EQ(import_own(), "200");
    for (int port : {8443, 5061}) EXPECT_EQ(shown(port), own) << port;
    const std::string after = curl(base + "/reg_backup.htm");
    EXPECT_EQ(after.find("certificate " + host), std::string::npos) << after;
    EXPECT_EQ(curl(base + "/reg_certs.htm").find("id=\"certs_closed\""), std::string::npos);
    EXPECT_NE(after.find("system administrator " + system_name), std::string::npos) << after;
    EXPECT_NE(after.find("trunk Carrier"), std::string::npos) << after;
    EXPECT_EQ(read_text(open).find(trunk_password), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
