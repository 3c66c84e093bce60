// The configuration archive: what GNU tar finds in a backup (the settings
// file first, then the table folders as they lie), a backup refused rather
// than cut short by the size limit, and archives the restore refuses as a
// whole, leaving files and tables as they were.
#include "admin/backup/configuration_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "admin/backup/archive_key.h"
#include "admin/backup/tar_file.h"
#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "crypto/aes.h"
#include "db/schema.h"
#include "db/table_internal.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string joined(const std::list<str>& blocks)
{
    std::string all;
    for (const str& block : blocks) all.append(block.get_chars(), static_cast<size_t>(block.length()));
    return all;
}

// The column key as anybody holding an archive can build it: the archived
// settings file's random half XOR the constant every copy of the program
// carries, as the server builds it.
str column_key_from(const std::string& settings)
{
    std::smatch found;
    const std::regex random("<random>([^<]*)</random>");
    const str random_part = std::regex_search(settings, found, random) ? base64_decode(value_of(found[1].str())) : str();
    str key = str::bit_xor(random_part, str(default_column_constant));
    if (key.length() < 16) key += str(static_cast<unsigned char>(0), 16 - key.length());
    return key;
}

// The enciphered value of the column in an XML row file, deciphered with the
// key (IV, then AES-128-CFB); empty when the file holds none.
std::string deciphered(const std::string& row_file, const std::string& column, const str& key)
{
    std::smatch found;
    const std::regex value("<" + column + " encrypted=\"true\">([^<]*)</" + column + ">");
    if (!std::regex_search(row_file, found, value)) return std::string();
    const str stored = base64_decode(value_of(found[1].str()));
    if (stored.length() <= 16) return std::string();
    aes cipher;
    cipher.init(128, aes::mode_cfb);
    cipher.set_decrypt_key(key, stored.leftstr(16));
    return text_of(cipher.decrypt(stored.midstr(16)));
}

class configuration_backup : public locked_tables_fixture {
protected:
    // The folder exists before the fixture reads the settings and tables.
    configuration_backup()
    {
        write_text(work.folder / "pbx.xml", "<?xml version=\"1.0\"?>\r\n<pbx-config><max_tar>0</max_tar></pbx-config>");
        for (const str& folder : configuration_folders())
            std::filesystem::create_directory(work.folder / text_of(folder));
        write_text(work.folder / "domains/1.xml", "<row><name>pbx.example.test</name></row>");
        write_text(work.folder / "domains/index.txt", "2");
        write_text(work.folder / "users/1.xml", "<row><domain>1</domain><type>extensions</type></row>");
        std::filesystem::create_directory(work.folder / "recordings/audio_en");
        write_text(work.folder / "recordings/audio_en/tone.wav", std::string(100000, 'w'));
        write_text(work.folder / "recordings/name1.wav", std::string(700, 'n'));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        set_registry_value(setting::max_tar, str());
        locked_tables_fixture::TearDown();
    }
    // A sibling folder, so that unpacking does not change what is compared.
    std::filesystem::path outside(const std::string& name) const
    {
        return work.folder.parent_path() / (work.folder.filename().string() + "_" + name);
    }
    // The named files of the archive as GNU tar unpacks them.
    std::map<std::string, std::string> unpacked(const std::string& archive, std::initializer_list<std::string> names)
    {
        const std::filesystem::path file = outside("unpack.tar");
        const std::filesystem::path folder = outside("unpacked_files");
        write_text(file, archive);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        EXPECT_TRUE(run_quietly("tar -xf " + file.string() + " -C " + folder.string()));
        std::map<std::string, std::string> files;
        for (const std::string& name : names)
            files[name] = std::filesystem::exists(folder / name) ? read_text(folder / name) : std::string();
        std::filesystem::remove_all(folder);
        std::filesystem::remove(file);
        return files;
    }

    working_folder work;
};

TEST_F(configuration_backup, gnu_tar_unpacks_the_working_folder_as_it_lies)
{
    REQUIRE_PEER("tar");
    std::list<str> blocks;
    backup_failure failure;
    ASSERT_TRUE(backup_configuration(blocks, failure, str(), writer_role::super_admin)) << text_of(failure.file);
    const std::filesystem::path archive = outside("pbx.tar");
    const std::filesystem::path unpacked = outside("unpacked");
    write_text(archive, joined(blocks));
    std::filesystem::create_directory(unpacked);

    std::istringstream names(command_output("tar -tf " + archive.string()));
    std::string first;
    std::getline(names, first);
    EXPECT_EQ(first, "pbx.xml");
    std::string line;
    std::vector<std::string> folders;
    while (std::getline(names, line))
        if (line.back() == '/' && line.find('/') == line.size() - 1) folders.push_back(line);
    ASSERT_EQ(folders.size(), 42u);
    EXPECT_EQ(folders.front(), "accesslist/");
    // The recordings, which rows name, come after every table.
    EXPECT_EQ(folders.back(), "recordings/");

    ASSERT_TRUE(run_quietly("tar -xf " + archive.string() + " -C " + unpacked.string()));
    // Beside the working folder's files, only the key member that says the
    // archive holds no secret.
    EXPECT_TRUE(std::filesystem::exists(unpacked / "archive_key.xml"));
    std::filesystem::remove(unpacked / "archive_key.xml");
    EXPECT_EQ(command_output("diff -r " + unpacked.string() + " " + work.folder.string() + " 2>&1"), "");
    std::filesystem::remove_all(unpacked);
    std::filesystem::remove(archive);
}

// A system administrator's backup leaves out every row and file of a
// domain the super administrator hid from him: the domain's rows, its
// accounts with their type rows, the voicemail and call records of its
// accounts (by domain or by account), the files its rows name and the
// recordings the server named for its accounts and names. The super
// administrator's holds them all.
TEST_F(configuration_backup, a_system_administrators_backup_leaves_out_what_a_hidden_domain_holds)
{
    REQUIRE_PEER("tar");
    const std::filesystem::path& w = work.folder;
    write_text(w / "domains/2.xml", "<row><name>hidden.example.test</name><visible>false</visible></row>");
    write_text(w / "domains/index.txt", "3");
    write_text(w / "domain_alias/1.xml", "<row><domain>1</domain><name>pbx.example.test</name></row>");
    write_text(w / "domain_alias/2.xml", "<row><domain>2</domain><name>hidden.example.test</name></row>");
    write_text(w / "users/2.xml", "<row><alias>2</alias><type>extensions</type><id>2</id></row>");
    write_text(w / "user_alias/1.xml", "<row><user>1</user><domain>1</domain><name>40</name></row>");
    write_text(w / "user_alias/2.xml", "<row><user>2</user><domain>2</domain><name>50</name></row>");
    write_text(w / "extensions/2.xml", "<row><first_name>Hidden</first_name></row>");
    write_text(w / "messages/1.xml", "<row><user>2</user><filename>recordings/msg1.wav</filename></row>");
    write_text(w / "messages/2.xml", "<row><user>1</user><filename>recordings/msg2.wav</filename></row>");
    write_text(w / "cdr/1.xml", "<row><i>hidden-call</i><d>2</d></row>");
    write_text(w / "cdr/2.xml", "<row><i>shown-call</i><d>1</d></row>");
    write_text(w / "cdre/1.xml", "<row><u>2</u></row>");
    write_text(w / "adrbook/1.xml", "<row><user>2</user><name>Contact</name></row>");
    std::filesystem::create_directories(w / "recordings/prompts/2");
    const char* hidden_files[] = {"recordings/msg1.wav",         "recordings/name2.wav", "recordings/personal2-1.wav",
                                  "recordings/att3_2.wav",       "recordings/alias2.wav", "recordings/extensions2.jpg",
                                  "recordings/prompts/2/greeting.wav"};
    for (const char* file : hidden_files) write_text(w / file, "hidden");
    // A message's recording of the shown domain, and files that no hidden
    // account's or name's form fits: another account's, and one of no form.
    for (const char* file : {"recordings/msg2.wav", "recordings/name12.wav", "recordings/msg2x.wav"})
        write_text(w / file, "shown");
    init_tables();
    const auto members = [&](writer_role maker) {
        std::list<str> blocks;
        backup_failure failure;
        EXPECT_TRUE(backup_configuration(blocks, failure, str(), maker)) << text_of(failure.file);
        const std::filesystem::path archive = outside("hidden.tar");
        write_text(archive, joined(blocks));
        const std::string names = command_output("tar -tf " + archive.string());
        std::filesystem::remove(archive);
        return names;
    };
    const std::string his = members(writer_role::system_admin);
    const std::string all = members(writer_role::super_admin);
    std::vector<std::string> hidden = {"domains/2.xml", "domain_alias/2.xml", "users/2.xml",   "user_alias/2.xml",
                                       "extensions/2.xml", "messages/1.xml", "cdr/1.xml",    "cdre/1.xml",
                                       "adrbook/1.xml"};
    hidden.insert(hidden.end(), std::begin(hidden_files), std::end(hidden_files));
    for (const std::string& member : hidden) {
        EXPECT_EQ(his.find(member + "\n"), std::string::npos) << member;
        EXPECT_NE(all.find(member + "\n"), std::string::npos) << member;
    }
    for (const char* member : {"domains/1.xml", "domain_alias/1.xml", "users/1.xml", "user_alias/1.xml",
                               "messages/2.xml", "cdr/2.xml", "recordings/msg2.wav", "recordings/name12.wav",
                               "recordings/msg2x.wav", "recordings/name1.wav"})
        EXPECT_NE(his.find(std::string(member) + "\n"), std::string::npos) << member;
}

// A value that waits for the lazy round (an extension's last call) is in
// the archive, though its row file does not hold it yet.
TEST_F(configuration_backup, values_waiting_for_the_lazy_round_are_in_the_archive)
{
    const int row = extensions.add(false);
    extensions.set(row, extensions_col::first_name, str("Anna"), true);
    extensions.set(row, extensions_col::lastcall, str("1700000000"), true);
    const std::string row_file = "extensions/" + std::to_string(row) + ".xml";
    ASSERT_NE(read_text(row_file).find("<first_name>Anna</first_name>"), std::string::npos);
    EXPECT_EQ(read_text(row_file).find("<lastcall>"), std::string::npos);
    std::list<str> blocks;
    backup_failure failure;
    ASSERT_TRUE(backup_configuration(blocks, failure, str(), writer_role::super_admin)) << text_of(failure.file);
    EXPECT_NE(joined(blocks).find("<lastcall>1700000000</lastcall>"), std::string::npos);
    EXPECT_NE(read_text(row_file).find("<lastcall>1700000000</lastcall>"), std::string::npos);
}

TEST_F(configuration_backup, a_file_past_the_limit_fails_the_backup_by_name)
{
    system_log_capture log({log_category::GENERAL, log_category::WEBSERVER});
    std::list<str> blocks;
    backup_failure failure;
    ASSERT_TRUE(backup_configuration(blocks, failure, str(), writer_role::super_admin));
    int64_t whole = 0;
    for (const str& block : blocks) whole += block.length();

    // The large prompt does not fit, everything else would.
    set_registry_value(setting::max_tar, str(std::to_string(whole - 50000).c_str()));
    blocks.push_back(str("stale"));
    EXPECT_FALSE(backup_configuration(blocks, failure, str(), writer_role::super_admin));
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(failure.file, "recordings/audio_en/tone.wav") << text_of(failure.file);
    // The refusal names the limit, for the page to tell.
    EXPECT_EQ(failure.size_limit, whole - 50000);
    EXPECT_TRUE(log.has("tar: Cannot add file because it would exceed the total size"));
    EXPECT_TRUE(log.has("Configuration: Backup failed, recordings/audio_en/tone.wav does not fit below the limit of " +
                        std::to_string(whole - 50000) + " bytes (setting max_tar)"));

    // Everything fits but the end blocks: still no archive.
    set_registry_value(setting::max_tar, str(std::to_string(whole - 1).c_str()));
    EXPECT_FALSE(backup_configuration(blocks, failure, str(), writer_role::super_admin));
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(failure.size_limit, whole - 1);

    // A FIFO in a table folder (reading it would wait for a writer) is no
    // table's data: it is left out with a log line, as a link is, and the
    // backup is made without it.
    set_registry_value(setting::max_tar, str("0"));
    ASSERT_EQ(::mkfifo((work.folder / "users/77.xml").c_str(), 0600), 0);
    EXPECT_TRUE(backup_configuration(blocks, failure, str(), writer_role::super_admin));
    EXPECT_TRUE(failure.file.empty());
    const std::string archive = joined(blocks);
    EXPECT_EQ(archive.find("users/77.xml"), std::string::npos);
    EXPECT_NE(archive.find("users/1.xml"), std::string::npos);
    std::filesystem::remove(work.folder / "users/77.xml");
}

TEST_F(configuration_backup, unusable_archives_change_nothing)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("tar");
    system_log_capture log;
    ASSERT_EQ(domains.get(1, domains_col::name), "pbx.example.test");
    const std::string make = "python3 -c '\n"
                             "import io, sys, tarfile\n"
                             "def add(t, name, data=b\"x\", kind=tarfile.REGTYPE, link=\"\"):\n"
                             "    i = tarfile.TarInfo(name); i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
                             "    i.type = kind; i.linkname = link\n"
                             "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
                             "for out, bad in ((\"up.tar\", sys.argv[1]), (\"abs.tar\", sys.argv[2])):\n"
                             "    with tarfile.open(out, \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
                             "        add(t, \"users/2.xml\", b\"<row/>\"); add(t, bad)\n"
                             "with tarfile.open(\"link.tar\", \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
                             "    add(t, \"users/2.xml\", b\"<row/>\")\n"
                             "    add(t, \"users/3.xml\", kind=tarfile.SYMTYPE, link=\"/etc/passwd\")\n"
                             "with tarfile.open(\"empty.tar\", \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
                             "    add(t, \"users/2.xml\", b\"<row/>\"); add(t, \"users/3.xml\", b\"\")\n"
                             "'";
    const std::filesystem::path folder = outside("archives");
    std::filesystem::create_directory(folder);
    // Both escapes name places of this test alone, so that a file another
    // process keeps at a common path cannot pass for one the restore wrote.
    const std::string escaped = "x-" + std::to_string(::getpid());
    const std::string up = "../" + escaped;
    const std::string absolute = "/" + escaped;
    ASSERT_TRUE(run_quietly("cd " + folder.string() + " && " + make + " " + up + " " + absolute));
    const std::string users_before = read_text(work.folder / "users/1.xml");
    const std::string settings_before = read_text(work.folder / "pbx.xml");

    const struct {
        const char* file;
        std::string line;
    } cases[] = {
        {"up.tar", "Configuration: This is not a tar file " + up},
        {"abs.tar", "Configuration: This is not a tar file " + absolute},
        {"link.tar", "Configuration: This is not a tar file users/3.xml"},
        {"empty.tar", "Configuration: This is not a tar file users/3.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = read_text(folder / c.file);
        EXPECT_EQ(restore_configuration(str(bytes.data(), static_cast<int>(bytes.size())), str(), false),
                  restore_outcome::refused);
        EXPECT_TRUE(log.has(c.line));
        EXPECT_FALSE(std::filesystem::exists(work.folder / "users/2.xml"));
        EXPECT_EQ(read_text(work.folder / "users/1.xml"), users_before);
        EXPECT_EQ(read_text(work.folder / "pbx.xml"), settings_before);
        EXPECT_EQ(domains.get(1, domains_col::name), "pbx.example.test");
    }
    EXPECT_FALSE(std::filesystem::exists(work.folder.parent_path() / escaped));
    EXPECT_FALSE(std::filesystem::exists(absolute));

    // A bad size field, and an empty upload.
    std::string sized = read_text(folder / "up.tar");
    sized[124] = '9';
    EXPECT_EQ(restore_configuration(str(sized.data(), static_cast<int>(sized.size())), str(), false),
              restore_outcome::refused);
    EXPECT_GE(log.level_of("Configuration: Invalid length", true), 0);
    EXPECT_EQ(restore_configuration(str(), str(), false), restore_outcome::refused);
    EXPECT_TRUE(log.has("Configuration: No tar file specified"));
    EXPECT_EQ(read_text(work.folder / "users/1.xml"), users_before);
    std::filesystem::remove_all(folder);
}

// Secrets in the settings file and in rows (one written by the table, one
// still in the clear in a row file from before its column was enciphered,
// PINs the files keep in the clear): no archive holds one in the clear, an
// archive without passphrase holds none at all, and the key built from an archive and
// the program's constant opens none, though it opens the working folder.
TEST_F(configuration_backup, no_archive_opens_with_the_program_constant)
{
    REQUIRE_PEER("tar");
    const char* const random = "AAECAwQFBgcICQoLDA0ODw==";
    set_registry_value(setting::random, str(random));
    set_registry_value(setting::email_pass, str("mail-Secret-5"));
    set_registry_value(setting::pw_pass, str("master-Secret-6"));
    table::forget_key();
    ASSERT_TRUE(save_registry());
    const int row = extensions.add(false);
    extensions.set(row, extensions_col::password, str("sip-Secret-1"), true);
    const std::string row_file = "extensions/" + std::to_string(row) + ".xml";
    write_text(work.folder / "extensions/900.xml", "<row><first_name>Old</first_name><web_pass>web-Secret-2</web_pass></row>");
    // An administrator written by hand, laid out as people write XML.
    std::filesystem::create_directories(work.folder / "admins");
    write_text(work.folder / "admins/900.xml",
               "<row>\n  <name>keeper</name>\n  <password>admin-Secret-3</password>\n</row>\n");
    ASSERT_EQ(deciphered(read_text(row_file), "password", column_key_from(read_text("pbx.xml"))), "sip-Secret-1");
    // Secrets the files keep in the clear: a room's and a booking's PINs,
    // and the traces of an account's old passwords.
    const struct {
        table* rows;
        const char* folder;
        const char* column;
        const char* value;
    } clear_secrets[] = {
        {&table_access::whole(conferences), "conferences", "pin", "pin-Secret-7"},
        {&table_access::whole(conferences), "conferences", "upin", "upin-Secret-8"},
        {&table_access::whole(schedules), "schedules", "upin", "upin-Secret-9"},
        {&table_access::whole(schedules), "schedules", "mpin", "mpin-Secret-10"},
        {&table_access::whole(extensions), "extensions", "sip_hist", "hist-Secret-11"},
        {&table_access::whole(extensions), "extensions", "web_hist", "hist-Secret-12"},
    };
    std::map<table*, int> secret_rows;
    for (const auto& c : clear_secrets) {
        if (secret_rows.count(c.rows) == 0) secret_rows[c.rows] = c.rows->add(false);
        ASSERT_TRUE(c.rows->set(secret_rows[c.rows], str(c.column), str(c.value), true));
        const std::string file = std::string(c.folder) + "/" + std::to_string(secret_rows[c.rows]) + ".xml";
        ASSERT_NE(read_text(file).find(c.value), std::string::npos) << file;
    }

    for (const char* passphrase : {"", "a long passphrase"}) {
        SCOPED_TRACE(passphrase);
        std::list<str> blocks;
        backup_failure failure;
        ASSERT_TRUE(backup_configuration(blocks, failure, str(passphrase), writer_role::super_admin)) << text_of(failure.file);
        const std::string archive = joined(blocks);
        for (const char* secret : {"sip-Secret-1", "web-Secret-2", "admin-Secret-3", "mail-Secret-5", "master-Secret-6",
                                   random})
            EXPECT_EQ(archive.find(secret), std::string::npos) << secret;
        for (const auto& c : clear_secrets) {
            SCOPED_TRACE(std::string(c.folder) + " " + c.column);
            EXPECT_EQ(archive.find(c.value), std::string::npos);
            const std::string file = std::string(c.folder) + "/" + std::to_string(secret_rows[c.rows]) + ".xml";
            const std::string member = unpacked(archive, {file})[file];
            ASSERT_FALSE(member.empty());
            if (*passphrase == '\0') {
                for (const char* after : {">", " "})
                    EXPECT_EQ(member.find("<" + std::string(c.column) + after), std::string::npos) << member;
            } else {
                EXPECT_EQ(deciphered(member, c.column, table::get_key()), c.value) << member;
            }
        }
        std::map<std::string, std::string> members = unpacked(archive, {"pbx.xml", row_file, "extensions/900.xml"});
        EXPECT_NE(members["pbx.xml"].find("<max_tar>0</max_tar>"), std::string::npos) << "other settings stay";
        const str key = column_key_from(members["pbx.xml"]);
        EXPECT_NE(deciphered(members[row_file], "password", key), "sip-Secret-1");
        EXPECT_NE(deciphered(members["extensions/900.xml"], "web_pass", key), "web-Secret-2");
        EXPECT_NE(members["extensions/900.xml"].find("<first_name>Old</first_name>"), std::string::npos);
        if (*passphrase == '\0') {
            EXPECT_EQ(members[row_file].find("<password"), std::string::npos) << members[row_file];
            EXPECT_EQ(members["extensions/900.xml"].find("<web_pass"), std::string::npos);
            // The row says which of its secrets the archive left out, so
            // that a restore keeps it closed until they are set anew.
            EXPECT_NE(members["extensions/900.xml"].find("<secrets_out>web_pass</secrets_out>"), std::string::npos)
                << members["extensions/900.xml"];
        } else {
            // Kept, enciphered under the column key the archive seals.
            EXPECT_EQ(deciphered(members[row_file], "password", table::get_key()), "sip-Secret-1");
            EXPECT_EQ(deciphered(members["extensions/900.xml"], "web_pass", table::get_key()), "web-Secret-2");
        }
    }
    set_registry_value(setting::random, str());
    set_registry_value(setting::email_pass, str());
    set_registry_value(setting::pw_pass, str());
    table::forget_key();
}

// Another system administrator's archive, opened with his own passphrase,
// holds none of the super administrator's secrets: no secret setting in its
// sealed text or its settings file, no trusted SOAP client's password, and
// rows whose enciphered columns the column key made from his archive does
// not open.
TEST_F(configuration_backup, another_makers_archive_opens_to_none_of_the_super_administrators_secrets)
{
    REQUIRE_PEER("tar");
    const char* const random = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string md5 = "3d7ff49d6f1e0a3b5c2d4e6f8a9b0c1d";
    set_registry_value(setting::random, str(random));
    set_registry_value(setting::pw_pass, value_of(md5));
    set_registry_value(setting::email_pass, str("mail-Secret-5"));
    set_registry_value(setting::soap_trusted_ip, str("10.0.0.7 robot:soap-Secret-6"));
    set_registry_value(setting::ip_snmp_community, str("snmp-Secret-7"));
    table::forget_key();
    ASSERT_TRUE(save_registry());
    const int row = extensions.add(false);
    extensions.set(row, extensions_col::password, str("sip-Secret-1"), true);
    const std::string row_file = "extensions/" + std::to_string(row) + ".xml";

    std::list<str> blocks;
    backup_failure failure;
    ASSERT_TRUE(backup_configuration(blocks, failure, str("his own words"), writer_role::system_admin));
    const std::string archive = joined(blocks);
    for (const std::string& secret : {std::string(random), md5, std::string("mail-Secret-5"),
                                      std::string("soap-Secret-6"), std::string("snmp-Secret-7"),
                                      std::string("sip-Secret-1")})
        EXPECT_EQ(archive.find(secret), std::string::npos) << secret;
    std::map<std::string, std::string> members = unpacked(archive, {"pbx.xml", "archive_key.xml", row_file});
    archive_key key;
    str sealed;
    ASSERT_EQ(read_archive_key(value_of(members["archive_key.xml"]), str("his own words"), key, sealed),
              archive_key_reading::opened);
    for (const std::string& secret : {std::string(random), md5, std::string("mail-Secret-5")})
        EXPECT_EQ(text_of(sealed).find(secret), std::string::npos) << text_of(sealed);
    EXPECT_EQ(text_of(sealed).find("<pw_pass>"), std::string::npos) << text_of(sealed);
    EXPECT_EQ(text_of(sealed).find("<random>"), std::string::npos) << text_of(sealed);
    EXPECT_NE(members["pbx.xml"].find("<soap_trusted_ip>10.0.0.7</soap_trusted_ip>"), std::string::npos)
        << members["pbx.xml"];
    // The row keeps its password, under the key only the server holds.
    EXPECT_NE(members[row_file].find("<password encrypted=\"true\">"), std::string::npos) << members[row_file];
    EXPECT_NE(deciphered(members[row_file], "password", column_key_from(members["pbx.xml"])), "sip-Secret-1");
    EXPECT_EQ(deciphered(members[row_file], "password", table::get_key()), "sip-Secret-1");

    // The super administrator's own archive carries them under his words.
    ASSERT_TRUE(backup_configuration(blocks, failure, str("his own words"), writer_role::super_admin));
    members = unpacked(joined(blocks), {"archive_key.xml", "pbx.xml"});
    ASSERT_EQ(read_archive_key(value_of(members["archive_key.xml"]), str("his own words"), key, sealed),
              archive_key_reading::opened);
    EXPECT_NE(text_of(sealed).find(random), std::string::npos);
    EXPECT_NE(text_of(sealed).find(md5), std::string::npos);
    EXPECT_NE(members["pbx.xml"].find("robot:soap-Secret-6"), std::string::npos);

    for (setting which : {setting::random, setting::pw_pass, setting::email_pass, setting::soap_trusted_ip,
                          setting::ip_snmp_community})
        set_registry_value(which, str());
    table::forget_key();
}

// The restore checks the passphrase before it touches anything.
TEST_F(configuration_backup, a_sealed_archive_needs_its_passphrase_and_a_wrong_one_changes_nothing)
{
    system_log_capture log;
    std::list<str> blocks;
    backup_failure failure;
    ASSERT_TRUE(backup_configuration(blocks, failure, str("the right words"), writer_role::super_admin));
    const std::string sealed = joined(blocks);
    // Key members this program did not write: iteration counts that would
    // keep the server deriving for seconds or hours, and an unknown
    // derivation.
    auto crafted_with = [&](const char* kdf, const char* iterations) {
        tar_file crafted;
        crafted.add_file(str("users/2.xml"), str("<row/>"));
        crafted.add_file(str(archive_key_member),
                         str((std::string("<archive-key><kdf>") + kdf + "</kdf><iterations>" + iterations +
                              "</iterations><salt>AAAAAAAAAAAAAAAAAAAAAA==</salt><sealed>AAAA</sealed></archive-key>")
                                 .c_str()));
        crafted.finish(blocks);
        return joined(blocks);
    };
    const std::string ten_million = crafted_with("pbkdf2-hmac-sha256", "10000000");
    const std::string just_over = crafted_with("pbkdf2-hmac-sha256", std::to_string(max_archive_key_rounds + 1).c_str());
    const std::string hours = crafted_with("pbkdf2-hmac-sha256", "999999999");
    const std::string damaged = crafted_with("scrypt", "300000");

    write_text(work.folder / "users/2.xml", "<row><domain>1</domain></row>");
    const std::string users_before = read_text(work.folder / "users/1.xml");
    const std::string settings_before = read_text(work.folder / "pbx.xml");
    const struct {
        const std::string* archive;
        const char* passphrase;
        restore_outcome outcome;
        const char* line;
    } cases[] = {
        {&sealed, "", restore_outcome::passphrase_missing, "The archive is protected by a passphrase; none was given"},
        {&sealed, "the wrong words", restore_outcome::passphrase_wrong, "The passphrase does not open the archive"},
        {&damaged, "the right words", restore_outcome::refused, "This is not a tar file archive_key.xml"},
        // Refused before any passphrase is asked for or derived.
        {&ten_million, "the right words", restore_outcome::key_too_costly,
         "The archive's key names more than 600000 derivation rounds"},
        {&just_over, "", restore_outcome::key_too_costly, "The archive's key names more than 600000 derivation rounds"},
        {&hours, "the right words", restore_outcome::key_too_costly,
         "The archive's key names more than 600000 derivation rounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(restore_configuration(str(c.archive->data(), static_cast<int>(c.archive->size())), str(c.passphrase),
                                        false),
                  c.outcome);
        EXPECT_TRUE(log.has(std::string("Configuration: ") + c.line));
        EXPECT_EQ(read_text(work.folder / "users/1.xml"), users_before);
        EXPECT_EQ(read_text(work.folder / "users/2.xml"), "<row><domain>1</domain></row>");
        EXPECT_EQ(read_text(work.folder / "pbx.xml"), settings_before);
        EXPECT_EQ(domains.get(1, domains_col::name), "pbx.example.test");
    }
}

// Another administrator's restore keeps the system administrators and the
// master login; a domain administrator of the archive named as one of them
// signs in nowhere, whoever's the archive is but the super administrator's.
TEST_F(configuration_backup, a_restored_domain_administrator_takes_no_name_another_signs_in_with)
{
    system_log_capture log;
    set_registry_value(setting::pw_user, str("root"));
    const int system = admins.add(false);
    admins.set(system, admins_col::name, str("sysadm"), false);
    ASSERT_TRUE(admins.write_row(system, true));
    tar_file crafted;
    crafted.add_file(str("pbx.xml"), str("<?xml version=\"1.0\"?>\r\n<pbx-config><pw_user>root</pw_user></pbx-config>"));
    crafted.add_file(str("domains/1.xml"), str("<row><name>pbx.example.test</name></row>"));
    crafted.add_file(str("domain_alias/1.xml"), str("<row><domain>1</domain><name>pbx.example.test</name></row>"));
    crafted.add_file(str("admins/1.xml"), str("<row><name>sysadm</name></row>"));
    const char* const names[] = {"root", "sysadm", "helper", "Sysadm"};
    for (int n = 0; n < 4; n++)
        crafted.add_file(str(("admins/" + std::to_string(n + 7) + ".xml").c_str()),
                         str((std::string("<row><name>") + names[n] + "</name><domain>1</domain></row>").c_str()));
    std::list<str> blocks;
    crafted.finish(blocks);
    const std::string archive = joined(blocks);
    const auto domain_admins = []() REQUIRES(ctrl_run_mutex) {
        std::vector<std::string> found;
        for (int row : admins.select(admins_col::domain, str("1"))) found.push_back(text_of(admins.get(row, admins_col::name)));
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another administrator's restore" : "the super administrator's restore");
        ASSERT_EQ(restore_configuration(str(archive.data(), static_cast<int>(archive.size())), str(), another),
                  restore_outcome::restored);
        EXPECT_NE(admins.find(admins_col::name, str("sysadm"), admins_col::domain, str()), 0);
        std::vector<std::string> left_out;
        for (const str& named : administrators_left_out_for_names()) left_out.push_back(text_of(named));
        std::sort(left_out.begin(), left_out.end());
        if (another) {
            EXPECT_EQ(domain_admins(), (std::vector<std::string>{"Sysadm", "helper"}));
            EXPECT_EQ(left_out, (std::vector<std::string>{"root@pbx.example.test", "sysadm@pbx.example.test"}));
            EXPECT_TRUE(log.has("Configuration: Left out administrator root@pbx.example.test: another administrator "
                                "signs in with this name"));
        } else {
            EXPECT_EQ(domain_admins(), (std::vector<std::string>{"Sysadm", "helper", "root", "sysadm"}));
            EXPECT_TRUE(left_out.empty());
        }
    }
}

// A recorded prompt is its own row's in a restore too: a row of the archive
// naming a file another row of the archive names, or a file of another
// account's name, is left out and named; rows that name their own files,
// by a name with a random part or by the name the server gave them before,
// come back with them, whoever restores.
TEST_F(configuration_backup, a_restored_prompt_row_names_only_its_own_recording)
{
    system_log_capture log;
    set_registry_value(setting::pw_user, str("root"));
    tar_file crafted;
    crafted.add_file(str("pbx.xml"), str("<?xml version=\"1.0\"?>\r\n<pbx-config><pw_user>root</pw_user></pbx-config>"));
    crafted.add_file(str("domains/1.xml"), str("<row><name>pbx.example.test</name></row>"));
    crafted.add_file(str("domain_alias/1.xml"), str("<row><domain>1</domain><name>pbx.example.test</name></row>"));
    // Accounts 5 to 8: attendants of rows 1 to 3, a queue of row 1.
    const char* const types[] = {"attendants", "attendants", "attendants", "acds"};
    const int rows[] = {1, 2, 3, 1};
    for (int n = 0; n < 4; n++)
        crafted.add_file(str(("users/" + std::to_string(n + 5) + ".xml").c_str()),
                         str(("<row><domain>1</domain><type>" + std::string(types[n]) + "</type><id>" +
                              std::to_string(rows[n]) + "</id></row>").c_str()));
    crafted.add_file(str("attendants/1.xml"),
                     str("<row><wavfile>recordings/att-own0000000000.wav</wavfile>"
                         "<wf1>recordings/att-own0000000000.wav</wf1><wf2>recordings/att2_5.wav</wf2></row>"));
    // Row 2 and the queue name one file, which is neither's then; row 3
    // the older name of account 5's prompt.
    crafted.add_file(str("attendants/2.xml"), str("<row><wf3>recordings/att-twice000000000.wav</wf3></row>"));
    crafted.add_file(str("attendants/3.xml"), str("<row><wavfile>recordings/att5.wav</wavfile></row>"));
    crafted.add_file(str("acds/1.xml"), str("<row><wavfile0>recordings/att-twice000000000.wav</wavfile0></row>"));
    crafted.add_file(str("recordings/att-own0000000000.wav"), str("RIFF-own"));
    crafted.add_file(str("recordings/att-twice000000000.wav"), str("RIFF-twice"));
    std::list<str> blocks;
    crafted.finish(blocks);
    const std::string archive = joined(blocks);
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another administrator's restore" : "the super administrator's restore");
        ASSERT_EQ(restore_configuration(str(archive.data(), static_cast<int>(archive.size())), str(), another),
                  restore_outcome::restored);
        EXPECT_EQ(attendants.get(1, attendants_col::wavfile), "recordings/att-own0000000000.wav");
        EXPECT_EQ(attendants.get(1, attendants_col::wf2), "recordings/att2_5.wav");
        EXPECT_EQ(read_whole_file(str("recordings/att-own0000000000.wav")), str("RIFF-own"));
        EXPECT_FALSE(attendants.exists(2));
        EXPECT_FALSE(attendants.exists(3));
        EXPECT_FALSE(acds.exists(1));
        std::vector<std::string> left_out;
        for (const str& named : rows_left_out_for_links()) left_out.push_back(text_of(named));
        std::sort(left_out.begin(), left_out.end());
        EXPECT_EQ(left_out, (std::vector<std::string>{"acds/1.xml (wavfile0)", "attendants/2.xml (wf3)",
                                                      "attendants/3.xml (wavfile)"}));
        EXPECT_TRUE(log.has("Configuration: Left out attendants/3.xml (wavfile): it names a recording that is not "
                            "its own"));
    }
}

TEST_F(configuration_backup, removing_configuration_files_keeps_prompts_and_other_files)
{
    write_text(work.folder / "users/notes.txt", "kept");
    std::filesystem::create_directory(work.folder / "users/sub");
    write_text(work.folder / "users/sub/2.xml", "<row/>");
    remove_configuration_files(str("users"));
    remove_configuration_files(str("recordings"));
    remove_configuration_files(str("domains"));
    EXPECT_FALSE(std::filesystem::exists(work.folder / "users/1.xml"));
    EXPECT_FALSE(std::filesystem::exists(work.folder / "users/sub/2.xml"));
    EXPECT_FALSE(std::filesystem::exists(work.folder / "domains/index.txt"));
    EXPECT_FALSE(std::filesystem::exists(work.folder / "recordings/name1.wav"));
    EXPECT_TRUE(std::filesystem::exists(work.folder / "users/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(work.folder / "recordings/audio_en/tone.wav"));
    EXPECT_TRUE(std::filesystem::is_directory(work.folder / "users/sub"));

    empty_directory_tree(str("users"));
    EXPECT_FALSE(std::filesystem::exists(work.folder / "users/notes.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(work.folder / "users/sub"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
