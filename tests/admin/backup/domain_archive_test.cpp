// A domain exported and imported into another domain: the archive as GNU tar
// lists it, accounts with their names, files and messages under new ids,
// names resolved again in the target, a second import that adds no second
// trunk, dial plan or button list, and a crafted description that cannot
// reach rows of another domain or name files of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "admin/backup/domain_export.h"
#include "admin/backup/archive_key.h"
#include "admin/backup/domain_import.h"
#include "admin/backup/secrets_to_set.h"
#include "admin/backup/tar_file.h"
#include "core/string/file_helpers.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/passwords.h"
#include "pbx/accounts/server_columns.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/network_namespace.h"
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

str as_str(const std::string& text)
{
    return str(text.data(), static_cast<int>(text.size()));
}

std::string wav(char fill, size_t size)
{
    return "RIFF" + std::string(size, fill);
}

class domain_archive : public locked_tables_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        locked_tables_fixture::SetUp();
        source = make_domain("source.example.test");
        target = make_domain("target.example.test");
        other = make_domain("other.example.test");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_all_tables();
        locked_tables_fixture::TearDown();
    }

    // An extension with recorded name, three greetings of which the second
    // has no file and is the active one, a picture and a message; a queue
    // with ten announcements; a trunk, a dial plan whose entry uses it, a
    // button list whose key shows the extension.
    void fill_source() REQUIRES(ctrl_run_mutex)
    {
        const str domain_text(source, 1);
        alice = make_extension(source, {"40", "Alice"});
        const int row = users.get(alice, users_col::id).to_int();
        std::filesystem::create_directories("recordings");
        write_text(text_of(name_recording_file(alice)), wav('n', 900));
        write_text(text_of(personal_greeting_file(alice, str("day"))), wav('d', 700));
        write_text(text_of(personal_greeting_file(alice, str("away"))), wav('a', 600));
        const std::string picture = "extensions" + std::to_string(alice) + ".bmp";
        write_text("recordings/" + picture, "BMpicture");
        extensions.set(row, extensions_col::name_use, str("true"), false);
        extensions.set(row, extensions_col::personal_greetings, str("day night away"), false);
        extensions.set(row, extensions_col::personal, personal_greeting_file(alice, str("night")), false);
        extensions.set(row, extensions_col::picture, value_of("http://{x-pre-http}/images/" + picture), false);
        extensions.set(row, extensions_col::password, str("secret<&'pw"), true);
        const int message = messages.add(false);
        write_text("recordings/msg_old.wav", wav('m', 1200));
        messages.set(message, messages_col::user, str(alice, 1), false);
        messages.set(message, messages_col::filename, str("recordings/msg_old.wav"), true);

        const int queue = make_account(source, {"70"}, "acds");
        const int queue_row = acds.add(false);
        users.set(queue, users_col::id, str(queue_row, 1), true);
        for (int i = 0; i < 10; i++) {
            const std::string path = "recordings/q" + std::to_string(i) + ".wav";
            write_text(path, wav(char('0' + i), 100 + size_t(i)));
            acds.set(queue_row, *acds.column_after(acds_col::wavfile0, i), as_str(path), true);
        }

        const int trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::name, str("Carrier"), false);
        trunks.set(trunk, trunks_col::domain, domain_text, true);
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::name, str("Office"), false);
        dial_plan.set(plan, dial_plan_col::domain, domain_text, true);
        const int entry = dial_plan_entry.add(false);
        dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str(trunk, 1), true);
        users.set(alice, users_col::dial_plan, str(plan, 1), true);
        const int list = button_lists.add(false);
        button_lists.set(list, button_lists_col::name, str("Keys"), false);
        button_lists.set(list, button_lists_col::domain, domain_text, true);
        const int key = buttons.add(false);
        buttons.set(key, buttons_col::profile, str(list, 1), false);
        buttons.set(key, buttons_col::user, str(alice, 1), true);
        extensions.set(row, extensions_col::profile, str(list, 1), true);
        const int entry_book = adrbook.add(false);
        adrbook.set(entry_book, adrbook_col::domain, domain_text, false);
        adrbook.set(entry_book, adrbook_col::first, str("Tom & <Jerry>"), true);
    }

    // A domain archive whose description is the XML text given.
    static str archive_holding(const std::string& xml)
    {
        tar_file archive;
        archive.add_file(str("domain.xml"), as_str(xml));
        std::list<str> blocks;
        archive.finish(blocks);
        return as_str(joined(blocks));
    }

    str exported(int domain, const char* passphrase = "") REQUIRES(ctrl_run_mutex)
    {
        std::list<str> blocks;
        export_domain(domain, blocks, str(passphrase));
        return as_str(joined(blocks));
    }

    int source = 0;
    int target = 0;
    int other = 0;
    int alice = 0;
    working_folder work;
};

TEST_F(domain_archive, gnu_tar_lists_the_description_and_numbered_files_in_byte_order)
{
    REQUIRE_PEER("tar");
    fill_source();
    write_text("domain.tar", text_of(exported(source)));
    const std::string listing = command_output("tar -tf domain.tar");
    EXPECT_EQ(listing.substr(0, std::string("domain.xml\n1\n10\n11\n12\n13\n14\n15\n2\n").size()),
              "domain.xml\n1\n10\n11\n12\n13\n14\n15\n2\n")
        << listing;
    std::map<str, str> members;
    read_tar_file(read_whole_file(str("domain.tar")), members);
    const std::string xml = text_of(members[str("domain.xml")]);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\r\n<domain><domains>", 0), 0u) << xml;
    EXPECT_NE(xml.find("<first>Tom &amp; &lt;Jerry&gt;</first>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<primary>40</primary><pd>40</pd><alias>Alice</alias><ad>Alice</ad>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<dial_plan>Office</dial_plan>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<trunk>Carrier</trunk>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<profilename>Keys</profilename>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<domain>"), xml.find("<domain><domains>")) << "no owner column is written";
}

TEST_F(domain_archive, a_file_named_by_a_column_is_packed_only_from_the_working_folders)
{
    fill_source();
    // A picture or recording column that climbs out of the folders must not
    // pull the file it names into the archive.
    write_text("secret.txt", "not for the archive");
    const int row = users.get(alice, users_col::id).to_int();
    extensions.set(row, extensions_col::picture, str("http://{x-pre-http}/images/../secret.txt"), true);
    // Nor a message naming the settings file or a row file beside it.
    write_text("users/secret.xml", "not for the archive");
    const int attendant_row = users.get(find_account(source, str("70")), users_col::id).to_int();
    const str attendant_table = users.get(find_account(source, str("70")), users_col::type);
    std::vector<int> planted;
    for (const char* named : {"../secret.txt", "secret.txt", "users/secret.xml", "recordings/../secret.txt"}) {
        const int message = messages.add(false);
        messages.set(message, messages_col::user, str(alice, 1), false);
        messages.set(message, messages_col::filename, str(named), true);
        planted.push_back(message);
    }
    if (attendant_table == "attendants") attendants.set(attendant_row, attendants_col::wavfile, str("secret.txt"), true);
    std::map<str, str> members;
    read_tar_file(exported(source), members);
    for (const auto& [name, content] : members) EXPECT_NE(text_of(content), "not for the archive") << text_of(name);
    for (int message : planted) messages.remove(message);
}

TEST_F(domain_archive, an_imported_domain_keeps_accounts_files_and_resolved_names)
{
    fill_source();
    const str archive = exported(source, "correct horse");
    ASSERT_EQ(import_domain(target, archive, str("correct horse")), domain_import_outcome::imported);
    EXPECT_EQ(domains.get(target, domains_col::name), "target.example.test");

    const int copy = find_account(target, str("40"));
    ASSERT_NE(copy, 0);
    EXPECT_NE(copy, alice);
    EXPECT_EQ(user_alias.count(user_alias_col::user, str(copy, 1)), 2);
    const int row = users.get(copy, users_col::id).to_int();
    EXPECT_EQ(extensions.get(row, extensions_col::password), "secret<&'pw");
    EXPECT_EQ(read_text(text_of(name_recording_file(copy))), wav('n', 900));
    EXPECT_EQ(extensions.get(row, extensions_col::name_use), "true");
    // The active greeting had no file: the two others by position, the
    // first of them active.
    EXPECT_EQ(extensions.get(row, extensions_col::personal_greetings), "1 2");
    EXPECT_EQ(extensions.get(row, extensions_col::personal), personal_greeting_file(copy, str("1")));
    EXPECT_EQ(read_text(text_of(personal_greeting_file(copy, str("1")))), wav('d', 700));
    EXPECT_EQ(read_text(text_of(personal_greeting_file(copy, str("2")))), wav('a', 600));
    EXPECT_EQ(extensions.get(row, extensions_col::picture),
              str::sprintf("http://{x-pre-http}/images/extensions%d.bmp", str::make_arg(copy)));
    EXPECT_EQ(read_text("recordings/extensions" + std::to_string(copy) + ".bmp"), "BMpicture");
    const std::set<int> copied_messages = messages.select(messages_col::user, str(copy, 1));
    ASSERT_EQ(copied_messages.size(), 1u);
    const int message = *copied_messages.begin();
    EXPECT_EQ(messages.get(message, messages_col::filename), str::sprintf("recordings/msg%d.wav", str::make_arg(message)));
    EXPECT_EQ(read_text(text_of(messages.get(message, messages_col::filename))), wav('m', 1200));

    const int queue = find_account(target, str("70"));
    const int queue_row = users.get(queue, users_col::id).to_int();
    EXPECT_EQ(read_text(text_of(acds.get(queue_row, acds_col::wavfile9))), wav('9', 109));

    const int trunk = trunks.find(trunks_col::domain, str(target, 1), trunks_col::name, str("Carrier"));
    const int plan = dial_plan.find(dial_plan_col::domain, str(target, 1), dial_plan_col::name, str("Office"));
    const int list = button_lists.find(button_lists_col::domain, str(target, 1), button_lists_col::name, str("Keys"));
    ASSERT_NE(trunk, 0);
    ASSERT_NE(plan, 0);
    ASSERT_NE(list, 0);
    EXPECT_EQ(users.get(copy, users_col::dial_plan), str(plan, 1));
    EXPECT_EQ(dial_plan_entry.get(dial_plan_entry.find(dial_plan_entry_col::id, str(plan, 1)), dial_plan_entry_col::trunk), str(trunk, 1));
    EXPECT_EQ(buttons.get(buttons.find(buttons_col::profile, str(list, 1)), buttons_col::user), str(copy, 1));
    EXPECT_EQ(extensions.get(row, extensions_col::profile), str(list, 1));
    EXPECT_EQ(adrbook.count(adrbook_col::domain, str(target, 1)), 1);

    // Again: every account is refused (names in use) and no second trunk,
    // dial plan or button list of the same name comes in.
    const int accounts_before = users.count(users_col::domain, str(target, 1));
    import_domain(target, archive, str("correct horse"));
    EXPECT_EQ(users.count(users_col::domain, str(target, 1)), accounts_before);
    EXPECT_EQ(trunks.count(trunks_col::domain, str(target, 1)), 1);
    EXPECT_EQ(dial_plan.count(dial_plan_col::domain, str(target, 1)), 1);
    EXPECT_EQ(button_lists.count(button_lists_col::domain, str(target, 1)), 1);
}

TEST_F(domain_archive, a_crafted_description_lands_only_in_the_target)
{
    const int victim = make_extension(other, {"50"});
    const std::string xml =
        "<?xml version=\"1.0\"?>\r\n<domain><domains><name>other.example.test</name><moh>x</moh></domains>"
        "<adrbook><domain>" + std::to_string(other) + "</domain><user>" + std::to_string(victim) +
        "</user><first>Mallory</first></adrbook>"
        "<users><type>attendants</type><domain>" + std::to_string(other) + "</domain><id>1</id><alias>9</alias>"
        "<primary>77</primary><pd>77</pd><body><wavfile>../../etc/passwd</wavfile><wf1>pbx.xml</wf1></body></users>"
        "<users><type>extensions</type><primary>78</primary><pd>78</pd><body><profile>1</profile>"
        "<messages><user>" + std::to_string(victim) + "</user><filename>pbx.xml</filename></messages>"
        "</body></users>"
        "<users><type>extensions</type><primary>79</primary><pd>79</pd><body><picture>gone.bmp</picture>"
        "</body></users>"
        "<trunks><name>T</name><domain>" + std::to_string(other) + "</domain></trunks>"
        "</domain>";
    EXPECT_EQ(import_domain(target, archive_holding(xml), str()), domain_import_outcome::imported);

    EXPECT_EQ(domains.get(target, domains_col::name), "target.example.test");
    EXPECT_EQ(adrbook.count(adrbook_col::domain, str(other, 1)), 0);
    EXPECT_EQ(adrbook.count(adrbook_col::domain, str(target, 1)), 1);
    EXPECT_EQ(adrbook.get(adrbook.find(adrbook_col::first, str("Mallory")), adrbook_col::user), "");
    // An attendant whose prompts name files the archive does not hold
    // (another file of the installation) is left out.
    EXPECT_EQ(find_account(target, str("77")), 0);
    EXPECT_EQ(attendants.size(), 0);
    const int extension = find_account(target, str("78"));
    ASSERT_NE(extension, 0);
    EXPECT_EQ(messages.count(messages_col::user, str(victim, 1)), 0);
    EXPECT_EQ(messages.get(messages.find(messages_col::user, str(extension, 1)), messages_col::filename), "");
    EXPECT_EQ(extensions.get(users.get(extension, users_col::id).to_int(), extensions_col::profile), "0");
    // A picture the archive does not hold leaves the column empty.
    const int pictured = find_account(target, str("79"));
    ASSERT_NE(pictured, 0);
    EXPECT_EQ(extensions.get(users.get(pictured, users_col::id).to_int(), extensions_col::picture), "");
    EXPECT_FALSE(std::filesystem::exists("recordings/extensions" + std::to_string(pictured) + ".bmp"));
    EXPECT_EQ(trunks.count(trunks_col::domain, str(other, 1)), 0);
    EXPECT_EQ(trunks.count(trunks_col::domain, str(target, 1)), 1);
    EXPECT_EQ(users.get(victim, users_col::domain), str(other, 1));

    // No description, nothing imported.
    tar_file empty;
    empty.add_file(str("1"), str("RIFF"));
    std::list<str> blocks;
    empty.finish(blocks);
    EXPECT_EQ(import_domain(target, as_str(joined(blocks)), str()), domain_import_outcome::refused);
}

// A password and a trunk's registration password leave only sealed under the
// passphrase, which the import needs; an archive without one carries none,
// and an archive made before archives had a key member is read as it lies.
TEST_F(domain_archive, secrets_travel_only_sealed_under_the_passphrase)
{
    fill_source();
    const int trunk = trunks.find(trunks_col::domain, str(source, 1), trunks_col::name, str("Carrier"));
    trunks.set(trunk, trunks_col::reg_pass, str("trunk-Secret-3"), true);
    // The trace of old passwords is a secret too, though kept in the clear
    // in the row files.
    const int source_row = users.get(find_account(source, str("40")), users_col::id).to_int();
    extensions.set(source_row, extensions_col::sip_hist, str("old-password-digest-9"), true);
    const str open = exported(source);
    const str sealed = exported(source, "pass words");
    for (const str* archive : {&open, &sealed}) {
        std::map<str, str> members;
        read_tar_file(*archive, members);
        const std::string xml = text_of(members[str("domain.xml")]);
        for (const char* secret : {"secret<&'pw", "secret&lt;&amp;'pw", "trunk-Secret-3", "old-password-digest-9"})
            EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
    }
    tar_file old_form;
    old_form.add_file(str("domain.xml"), str("<?xml version=\"1.0\"?>\r\n<domain><users><type>extensions</type>"
                                             "<primary>40</primary><pd>40</pd><body><password>old-Pw-4</password>"
                                             "</body></users></domain>"));
    std::list<str> blocks;
    old_form.finish(blocks);
    const str old = as_str(joined(blocks));
    // The sealed archive with its key member naming ten million rounds, as
    // a crafted upload would: refused before anything is derived.
    std::map<str, str> sealed_members;
    read_tar_file(sealed, sealed_members);
    tar_file costly_form;
    for (const auto& [name, text] : sealed_members) {
        std::string member = text_of(text);
        if (name == archive_key_member) {
            const size_t at = member.find("<iterations>300000</iterations>");
            ASSERT_NE(at, std::string::npos) << member;
            member.replace(at, 31, "<iterations>10000000</iterations>");
        }
        costly_form.add_file(name, value_of(member));
    }
    blocks.clear();
    costly_form.finish(blocks);
    const str costly = as_str(joined(blocks));

    const struct {
        const char* what;
        const str* archive;
        const char* passphrase;
        domain_import_outcome outcome;
        const char* password;
        const char* trunk_password;
    } cases[] = {
        {"without passphrase", &open, "", domain_import_outcome::imported, "", ""},
        {"sealed, none given", &sealed, "", domain_import_outcome::passphrase_missing, nullptr, nullptr},
        {"sealed, another one", &sealed, "pass word", domain_import_outcome::passphrase_wrong, nullptr, nullptr},
        {"sealed, opened", &sealed, "pass words", domain_import_outcome::imported, "secret<&'pw", "trunk-Secret-3"},
        {"old form", &old, "", domain_import_outcome::imported, "old-Pw-4", nullptr},
        {"sealed, ten million rounds", &costly, "pass words", domain_import_outcome::key_too_costly, nullptr, nullptr},
        {"sealed, ten million rounds, none given", &costly, "", domain_import_outcome::key_too_costly, nullptr,
         nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int into = make_domain(("into" + std::to_string(n++) + ".example.test").c_str());
        EXPECT_EQ(import_domain(into, *c.archive, str(c.passphrase)), c.outcome);
        const int copy = find_account(into, str("40"));
        if (c.password == nullptr) {
            EXPECT_EQ(copy, 0);
            EXPECT_EQ(users.count(users_col::domain, str(into, 1)), 0);
            EXPECT_EQ(trunks.count(trunks_col::domain, str(into, 1)), 0);
            continue;
        }
        ASSERT_NE(copy, 0);
        const int copy_row = users.get(copy, users_col::id).to_int();
        EXPECT_EQ(text_of(extensions.get(copy_row, extensions_col::password)), c.password);
        if (c.archive != &old) {
            EXPECT_EQ(text_of(extensions.get(copy_row, extensions_col::sip_hist)),
                      std::string(c.password).empty() ? "" : "old-password-digest-9");
        }
        if (c.trunk_password == nullptr) continue;
        const int copied_trunk = trunks.find(trunks_col::domain, str(into, 1), trunks_col::name, str("Carrier"));
        ASSERT_NE(copied_trunk, 0);
        EXPECT_EQ(text_of(trunks.get(copied_trunk, trunks_col::reg_pass)), c.trunk_password);
    }
}

// Links of the imported rows to another domain's trunk, dial plan, hold
// music or location, by that row's id or by a name the target does not
// have, are left out; links to the target's own rows and to shared ones
// stay.
TEST_F(domain_archive, links_to_another_domains_rows_are_left_out_and_shared_ones_kept)
{
    const auto row_of = [](auto& rows, auto name_column, auto domain_column, const char* name, int in,
                           auto global_column, const char* global) REQUIRES(ctrl_run_mutex) {
        const int row = rows.add(false);
        rows.set(row, name_column, str(name), false);
        rows.set(row, domain_column, in == 0 ? str() : str(in, 1), false);
        if (global != nullptr) rows.set(row, global_column, str(global), false);
        return row;
    };
    const int their_trunk = row_of(trunks, trunks_col::name, trunks_col::domain, "Theirs", other, trunks_col::global, nullptr);
    const int shared_trunk = row_of(trunks, trunks_col::name, trunks_col::domain, "Shared", other, trunks_col::global, "true");
    const int own_trunk = row_of(trunks, trunks_col::name, trunks_col::domain, "Own", target, trunks_col::global, nullptr);
    const int their_plan = row_of(dial_plan, dial_plan_col::name, dial_plan_col::domain, "Night", other, dial_plan_col::global, nullptr);
    const int shared_plan = row_of(dial_plan, dial_plan_col::name, dial_plan_col::domain, "Common", other, dial_plan_col::global, "true");
    const int their_music = row_of(mohs, mohs_col::name, mohs_col::domain, "Jazz", other, mohs_col::type, nullptr);
    const int shared_music = row_of(mohs, mohs_col::name, mohs_col::domain, "Classic", 0, mohs_col::type, nullptr);
    const int their_location = row_of(locations, locations_col::name, locations_col::domain, "Lobby", other, locations_col::ttype, nullptr);
    const int own_location = row_of(locations, locations_col::name, locations_col::domain, "Desk", target, locations_col::ttype, nullptr);
    const auto id = [](int row) { return std::to_string(row); };
    const auto entry = [](const std::string& preference, const std::string& trunk) {
        return "<dial_plan_entry><preference>" + preference + "</preference><trunk>" + trunk +
               "</trunk><pattern>9*</pattern></dial_plan_entry>";
    };
    const auto account = [](const std::string& name, const std::string& plan, const std::string& location) {
        return "<users><type>extensions</type><primary>" + name + "</primary><pd>" + name + "</pd><dial_plan>" + plan +
               "</dial_plan><location>" + location + "</location><body></body></users>";
    };
    // Preferences 1 to 7 tell the entries apart once imported.
    const std::string xml =
        "<?xml version=\"1.0\"?>\r\n<domain><domains><default_dialplan>" + id(their_plan) +
        "</default_dialplan><moh>" + id(their_music) + "</moh><default_location>" + id(their_location) +
        "</default_location></domains>"
        "<dial_plan><name>Imported</name>" + entry("1", id(their_trunk)) + entry("2", "Theirs") +
        entry("3", id(shared_trunk)) + entry("4", "Shared") + entry("5", "Own") + entry("6", "-") +
        entry("7", "Nowhere") + "</dial_plan>" +
        account("81", id(their_plan), id(their_location)) + account("82", "Night", "Lobby") +
        account("83", "Common", id(own_location)) + account("84", "Imported", "Desk") +
        "<users><type>acds</type><primary>85</primary><pd>85</pd><body><moh>Jazz</moh></body></users>"
        "<users><type>acds</type><primary>86</primary><pd>86</pd><body><moh>Classic</moh></body></users>"
        "</domain>";
    ASSERT_EQ(import_domain(target, archive_holding(xml), str()), domain_import_outcome::imported);

    const int imported = dial_plan.find(dial_plan_col::domain, str(target, 1), dial_plan_col::name, str("Imported"));
    ASSERT_NE(imported, 0);
    std::map<std::string, std::string> entries;
    for (int row : dial_plan_entry.select(dial_plan_entry_col::id, str(imported, 1)))
        entries[text_of(dial_plan_entry.get(row, dial_plan_entry_col::preference))] =
            text_of(dial_plan_entry.get(row, dial_plan_entry_col::trunk));
    EXPECT_EQ(entries, (std::map<std::string, std::string>{
                           {"3", id(shared_trunk)}, {"4", id(shared_trunk)}, {"5", id(own_trunk)}, {"6", "-"}}));

    const struct {
        const char* name;
        std::string plan;
        std::string location;
    } accounts[] = {
        {"81", "", ""},
        {"82", "", ""},
        {"83", id(shared_plan), id(own_location)},
        {"84", id(imported), id(own_location)},
    };
    for (const auto& a : accounts) {
        SCOPED_TRACE(a.name);
        const int copy = find_account(target, str(a.name));
        ASSERT_NE(copy, 0);
        EXPECT_EQ(text_of(users.get(copy, users_col::dial_plan)), a.plan);
        EXPECT_EQ(text_of(users.get(copy, users_col::location)), a.location);
    }
    const auto queue_music = [&](const char* name) REQUIRES(ctrl_run_mutex) {
        return text_of(acds.get(users.get(find_account(target, str(name)), users_col::id).to_int(), acds_col::moh));
    };
    EXPECT_EQ(queue_music("85"), "");
    EXPECT_EQ(queue_music("86"), id(shared_music));
    EXPECT_EQ(text_of(domains.get(target, domains_col::default_dialplan)), "");
    EXPECT_EQ(text_of(domains.get(target, domains_col::moh)), "");
    EXPECT_EQ(text_of(domains.get(target, domains_col::default_location)), "");
    // The other domain's rows are as they were.
    EXPECT_EQ(trunks.get(their_trunk, trunks_col::domain), str(other, 1));
    EXPECT_EQ(dial_plan_entry.count(dial_plan_entry_col::id, str(their_plan, 1)), 0);
}

// The archive carried to another installation: a fresh working folder and
// empty tables, as a second vantrel has them.
TEST_F(domain_archive, a_domain_moved_to_another_installation_keeps_accounts_and_recordings)
{
    REQUIRE_PEER("cmp");
    fill_source();
    const str archive = exported(source, "moving day");
    const std::filesystem::path first = work.folder;
    const std::string secret = text_of(extensions.get(users.get(alice, users_col::id).to_int(), extensions_col::password));
    clear_all_tables();
    working_folder second;
    init_tables();
    const int moved = make_domain("moved.example.test");
    ASSERT_EQ(import_domain(moved, archive, str("moving day")), domain_import_outcome::imported);

    const int copy = find_account(moved, str("40"));
    ASSERT_NE(copy, 0);
    EXPECT_EQ(text_of(extensions.get(users.get(copy, users_col::id).to_int(), extensions_col::password)), secret);
    const struct {
        std::string original;
        std::string copied;
    } files[] = {
        {text_of(name_recording_file(alice)), text_of(name_recording_file(copy))},
        {text_of(personal_greeting_file(alice, str("away"))), text_of(personal_greeting_file(copy, str("2")))},
        {"recordings/msg_old.wav",
         text_of(messages.get(messages.find(messages_col::user, str(copy, 1)), messages_col::filename))},
        {"recordings/q4.wav", text_of(acds.get(users.get(find_account(moved, str("70")), users_col::id).to_int(),
                                               acds_col::wavfile4))},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.copied);
        EXPECT_TRUE(run_quietly("cmp " + (first / file.original).string() + " " +
                                (second.folder / file.copied).string()));
    }
    clear_all_tables();
}

// Read a record at a time, an import names each record it could not make
// and why: a number another domain holds, a type that is no account's;
// and what the target has already: a trunk of the name, an account of the
// number and type.
TEST_F(domain_archive, a_stepped_import_names_every_record_it_left_out)
{
    make_extension(other, {"100001"});
    make_extension(other, {"100002"});
    make_extension(target, {"42"});
    const int own_trunk = trunks.add(false);
    trunks.set(own_trunk, trunks_col::name, str("Carrier"), false);
    trunks.set(own_trunk, trunks_col::domain, str(target, 1), true);
    std::string xml = "<?xml version=\"1.0\"?>\r\n<domain><alias>source.example.test</alias>";
    for (const char* number : {"100000", "100001", "100002", "100003", "42"})
        xml += std::string("<users><type>extensions</type><primary>") + number + "</primary><pd>" + number +
               "</pd><body></body></users>";
    xml += "<users><type>faxes</type><primary>55</primary><pd>55</pd></users>"
           "<trunks><name>Carrier</name></trunks><trunks><name>Second</name></trunks></domain>";
    domain_importer importer(target);
    ASSERT_EQ(importer.open(archive_holding(xml), str()), domain_import_outcome::imported);
    // Each element that makes something is a record; the domain's own names are not.
    EXPECT_EQ(importer.total(), 8);
    std::vector<domain_import_refusal> refusals;
    std::vector<str> made;
    int steps = 0;
    while (importer.write_next(refusals, made)) EXPECT_EQ(importer.handled(), ++steps);
    EXPECT_EQ(steps, 8);
    // Every record is made or not, once: the count of records made is true.
    EXPECT_EQ(made, (std::vector<str>{str("trunk Second"), str("100000"), str("100003")}));
    EXPECT_EQ(made.size() + refusals.size(), 8u);
    // What the target has already (its own trunk, its own account of the
    // number and type) is told apart from what failed.
    std::vector<std::tuple<std::string, std::string, bool>> named;
    for (const domain_import_refusal& refusal : refusals)
        named.emplace_back(text_of(refusal.record), text_of(refusal.reason), refusal.present);
    EXPECT_EQ(named, (std::vector<std::tuple<std::string, std::string, bool>>{
                         {"trunk Carrier", "the domain already has a trunk of that name", true},
                         {"100001", "the number 100001 is already taken, here or by another domain", false},
                         {"100002", "the number 100002 is already taken, here or by another domain", false},
                         {"42", "the domain already has this account", true},
                         {"55", "faxes is no type of account", false},
                     }));
    for (const char* made : {"100000", "100003"}) EXPECT_NE(find_account(target, str(made)), 0) << made;
    EXPECT_EQ(users.count(users_col::domain, str(target, 1)), 3);
    EXPECT_NE(trunks.find(trunks_col::domain, str(target, 1), trunks_col::name, str("Second")), 0);
    EXPECT_TRUE(importer.imported());
    EXPECT_FALSE(importer.write_next(refusals, made));
}

// The domain's own settings pass the column rules of whoever imports them:
// an archive that would hide the domain is refused whole to a system
// administrator, named, and taken from the super administrator; a value
// the domain holds already is no change.
TEST_F(domain_archive, the_domains_own_settings_pass_the_importers_column_rules)
{
    const std::string xml = "<?xml version=\"1.0\"?>\r\n<domain><domains><visible>false</visible>"
                            "<area_code>30</area_code></domains></domain>";
    domains.set(target, domains_col::visible, str("true"), false);
    const struct {
        writer_role importer;
        const char* visible;
        const char* area_code;
        const char* refusal;
    } cases[] = {
        {writer_role::system_admin, "true", "", "visible: only the super administrator may change it"},
        {writer_role::super_admin, "false", "30", nullptr},
        // Hidden already: the same value changes nothing, the rest is taken.
        {writer_role::system_admin, "false", "30", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.importer));
        domains.set(target, domains_col::area_code, str(), false);
        domain_importer importer(target, c.importer);
        ASSERT_EQ(importer.open(archive_holding(xml), str()), domain_import_outcome::imported);
        std::vector<domain_import_refusal> refusals;
        std::vector<str> made;
        while (importer.write_next(refusals, made)) {
        }
        EXPECT_EQ(text_of(domains.get(target, domains_col::visible)), c.visible);
        EXPECT_EQ(text_of(domains.get(target, domains_col::area_code)), c.area_code);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(refusals.empty());
            EXPECT_EQ(made, std::vector<str>{str("the domain's own settings")});
        } else {
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(text_of(refusals[0].reason), c.refusal);
            EXPECT_FALSE(refusals[0].present);
            EXPECT_TRUE(made.empty());
        }
    }
}

// An action URL or hotel link whose port is no port (the web port plus
// 65536) refuses the domain's settings whole, in words, whoever imports
// them; nothing of the record lands.
TEST_F(domain_archive, the_domains_own_settings_refuse_a_server_port_that_is_no_port)
{
    const std::string xml =
        "<?xml version=\"1.0\"?>\r\n<domain><domains><area_code>30</area_code>"
        "<acturl_dnd>{&quot;url&quot;:&quot;http://127.0.0.1:93616/soap&quot;}</acturl_dnd></domains></domain>";
    for (writer_role importer_role : {writer_role::system_admin, writer_role::super_admin}) {
        SCOPED_TRACE(int(importer_role));
        domains.set(target, domains_col::area_code, str(), false);
        domain_importer importer(target, importer_role);
        ASSERT_EQ(importer.open(archive_holding(xml), str()), domain_import_outcome::imported);
        std::vector<domain_import_refusal> refusals;
        std::vector<str> made;
        while (importer.write_next(refusals, made)) {
        }
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(text_of(refusals[0].reason), std::string("acturl_dnd: ") + server_port_refusal);
        EXPECT_TRUE(domains.get(target, domains_col::acturl_dnd).empty());
        EXPECT_TRUE(domains.get(target, domains_col::area_code).empty());
    }
}

// A room with PINs and an extension with its passwords, exported without a
// passphrase: the import marks every secret the archive left out, so the
// room refuses callers and the extension's phones and web sign-in stay shut
// until each is set, and names what stays closed among the records made;
// a web password the server drew and told nobody is not among them, and a
// trunk that lost its password is named and listed until it is set.
// Sealed under a passphrase, the secrets come back and nothing is marked.
TEST_F(domain_archive, secrets_an_archive_left_out_are_marked_and_named_until_set)
{
    const int room = make_account(source, {"801"}, "conferences");
    const int room_row = conferences.add(false);
    users.set(room, users_col::id, str(room_row, 1), true);
    conferences.set(room_row, conferences_col::pin, str("4321"), false);
    conferences.set(room_row, conferences_col::upin, str("1234"), true);
    const int phone = make_extension(source, {"41"});
    const int phone_row = users.get(phone, users_col::id).to_int();
    extensions.set(phone_row, extensions_col::password, str("Sip-Secret-41x"), false);
    extensions.set(phone_row, extensions_col::web_pass, str("Web-Secret-41x"), true);
    // A web password the server drew and told nobody is nothing to wait for.
    const int drawn = make_extension(source, {"42"});
    extensions.set(users.get(drawn, users_col::id).to_int(), extensions_col::password, str("Sip-Secret-42x"), true);
    ASSERT_TRUE(set_untold_web_password(drawn));
    // The trunk's password: noted apart, its table keeping no mark.
    const int carrier = trunks.add(false);
    trunks.set(carrier, trunks_col::name, str("Carrier"), false);
    trunks.set(carrier, trunks_col::domain, str(source, 1), false);
    trunks.set(carrier, trunks_col::reg_pass, str("Trunk-Secret-9x"), true);
    const struct {
        const char* what;
        const char* passphrase;
        const char* room_mark;
        const char* room_pin;
        std::vector<str> made;
    } cases[] = {
        {"without passphrase", "", "pin upin", "",
         {str("trunk Carrier (cannot register or authenticate with its provider until its password is set)"),
          str("801 (refuses every caller until its PIN is set)"),
          str("41 (its phones cannot register until its SIP password is set; it has no web sign-in until its web "
              "password is set)"),
          str("42 (its phones cannot register until its SIP password is set)")}},
        {"sealed", "kept words", "", "4321", {str("trunk Carrier"), str("801"), str("41"), str("42")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int into = make_domain("into.example.test");
        domain_importer importer(into);
        ASSERT_EQ(importer.open(exported(source, c.passphrase), str(c.passphrase)), domain_import_outcome::imported);
        std::vector<domain_import_refusal> refusals;
        std::vector<str> made;
        while (importer.write_next(refusals, made)) {
        }
        std::vector<str> accounts;
        for (const str& record : made)
            if (record.leftstr(3) == "801" || record.leftstr(2) == "41" || record.leftstr(2) == "42" ||
                record.leftstr(6) == "trunk ")
                accounts.push_back(record);
        EXPECT_EQ(accounts, c.made);
        // The Backup tab's list names the trunk until its password is set.
        const auto trunk_listed = [] {
            for (const secret_to_set& entry : secrets_to_set())
                if (entry.what == "trunk Carrier of into.example.test") return true;
            return false;
        };
        EXPECT_EQ(trunk_listed(), c.passphrase[0] == 0);
        const int copied_trunk = trunks.find(trunks_col::domain, str(into, 1), trunks_col::name, str("Carrier"));
        ASSERT_NE(copied_trunk, 0);
        trunks.set(copied_trunk, trunks_col::reg_pass, str("Trunk-Again-9x"), true);
        EXPECT_FALSE(trunk_listed());
        const int drawn_copy = find_account(into, str("42"));
        ASSERT_NE(drawn_copy, 0);
        const int drawn_row = users.get(drawn_copy, users_col::id).to_int();
        EXPECT_FALSE(extensions.secret_left_out(drawn_row, extensions_col::web_pass));
        EXPECT_EQ(extensions.secret_left_out(drawn_row, extensions_col::password), c.passphrase[0] == 0);
        // Sealed, the drawn password comes with its note.
        EXPECT_EQ(extensions.get(drawn_row, extensions_col::secrets_out).find(str("untold:web_pass")) >= 0,
                  c.passphrase[0] != 0);
        const int copy = find_account(into, str("801"));
        ASSERT_NE(copy, 0);
        const int copy_row = users.get(copy, users_col::id).to_int();
        EXPECT_EQ(conferences.get(copy_row, conferences_col::secrets_out), c.room_mark);
        EXPECT_EQ(conferences.get(copy_row, conferences_col::pin), c.room_pin);
        // Setting the PIN takes the mark off, whoever sets it.
        conferences.set(copy_row, conferences_col::pin, str("9876"), false);
        EXPECT_EQ(conferences.get(copy_row, conferences_col::secrets_out), c.room_mark[0] == 0 ? "" : "upin");
        delete_domain_data(into);
    }
}

// The records are made in the order that lets each find what it names, so
// an import ended early leaves whole accounts: the dial plan the archive
// lists after them is made first. Once the target is gone nothing more is
// written.
TEST_F(domain_archive, an_import_ended_early_leaves_whole_accounts_and_writes_nothing_for_a_deleted_domain)
{
    std::string xml = "<?xml version=\"1.0\"?>\r\n<domain>";
    for (int i = 0; i < 4; i++)
        xml += "<users><type>extensions</type><primary>6" + std::to_string(i) + "</primary><pd>6" + std::to_string(i) +
               "</pd><dial_plan>Office</dial_plan><body><profilename>Keys</profilename></body></users>";
    xml += "<dial_plan><name>Office</name></dial_plan><button_list><name>Keys</name>"
           "<buttons><user>61</user><type>blf</type></buttons></button_list></domain>";
    domain_importer importer(target);
    ASSERT_EQ(importer.open(archive_holding(xml), str()), domain_import_outcome::imported);
    // The list's keys are made in a step of their own, but are no record.
    EXPECT_EQ(importer.total(), 6);
    std::vector<domain_import_refusal> refusals;
    std::vector<str> made;
    // The plan, the list and the first two accounts.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(importer.write_next(refusals, made));
    const int plan = dial_plan.find(dial_plan_col::domain, str(target, 1), dial_plan_col::name, str("Office"));
    const int list = button_lists.find(button_lists_col::domain, str(target, 1), button_lists_col::name, str("Keys"));
    ASSERT_NE(plan, 0);
    ASSERT_NE(list, 0);
    for (const char* name : {"60", "61"}) {
        SCOPED_TRACE(name);
        const int account = find_account(target, str(name));
        ASSERT_NE(account, 0);
        EXPECT_EQ(users.get(account, users_col::dial_plan), str(plan, 1));
        EXPECT_EQ(extensions.get(users.get(account, users_col::id).to_int(), extensions_col::profile), str(list, 1));
    }
    EXPECT_EQ(find_account(target, str("62")), 0);

    const int accounts_before = users.size();
    delete_domain_data(target);
    ASSERT_FALSE(domains.exists(target));
    EXPECT_FALSE(importer.write_next(refusals, made));
    EXPECT_EQ(users.size(), accounts_before - 2);
    EXPECT_EQ(users.count(users_col::domain, str(target, 1)), 0);
    EXPECT_EQ(buttons.count(buttons_col::profile, str(list, 1)), 0);
    EXPECT_TRUE(refusals.empty());
}

// The keys of a button list come after the accounts they show, each found
// by the name the export wrote.
TEST_F(domain_archive, a_button_key_finds_an_account_the_archive_makes_after_its_list)
{
    const std::string xml = "<?xml version=\"1.0\"?>\r\n<domain><button_list><name>Keys</name>"
                            "<buttons><user>64</user><type>blf</type></buttons>"
                            "<buttons><user>99</user><type>blf</type></buttons></button_list>"
                            "<users><type>extensions</type><primary>64</primary><pd>64</pd><body></body></users>"
                            "</domain>";
    ASSERT_EQ(import_domain(target, archive_holding(xml), str()), domain_import_outcome::imported);
    const int list = button_lists.find(button_lists_col::domain, str(target, 1), button_lists_col::name, str("Keys"));
    ASSERT_NE(list, 0);
    std::set<std::string> users_shown;
    for (int key : buttons.select(buttons_col::profile, str(list, 1))) users_shown.insert(text_of(buttons.get(key, buttons_col::user)));
    EXPECT_EQ(users_shown, (std::set<std::string>{"", std::to_string(find_account(target, str("64")))}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
