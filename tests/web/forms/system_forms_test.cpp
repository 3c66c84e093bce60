// The system pages' actions: settings with the super administrator's own
// fields, uploads confined to the working directory, edited web files by
// level, texts, the reboot through its seam, and the hold-music and audio
// uploads that must be WAV and leave nothing behind when refused.
#include "web/forms/system_forms.h"

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>

#include "core/string/file_helpers.h"
#include "crypto/md5.h"
#include "admin/backup/archive_key.h"
#include "admin/backup/configuration_backup.h"
#include "admin/backup/tar_file.h"
#include "admin/backup/domain_export.h"
#include "admin/update/software_update.h"
#include "crypto/x509/certificate_store.h"
#include "integrations/activesync/activesync.h"
#include "integrations/activesync/activesync_exchanges.h"
#include "media/audio/wav_format.h"
#include "prov/pnp_description.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "tests/web/forms/forms_fixture.h"
#include "runtime/sync/boundary.h"
#include "server/maintenance.h"
#include "tests/support/web_request_recorder.h"
#include "web/forms/audio_forms.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

int reboots = 0;

class system_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        saved_reboot = reboot_operation;
        reboots = 0;
        reboot_operation = [] { reboots++; };
        add_admin_row("sysadm", "sys-pw");
    }
    void TearDown() override
    {
        reboot_operation = saved_reboot;
        forms_fixture::TearDown();
    }
    void add_admin_row(const char* name, const char* password) REQUIRES(ctrl_run_mutex)
    {
        const int row = admins.add(false);
        admins.set(row, admins_col::name, str(name), false);
        admins.set(row, admins_col::password, str(password), true);
    }
    browser system_admin() REQUIRES(ctrl_run_mutex) { return log_in("sysadm", "sys-pw"); }
    void (*saved_reboot)() = nullptr;
};

std::string silence_wav()
{
    return text_of(wav_header(wav_format::pcm, 800)) + std::string(800, '\0');
}

TEST_F(system_forms, settings_change_by_name_and_the_login_only_for_the_super_administrator)
{
    set_registry_value(setting::provpass, str("kept-Pw7"));
    submit(system_admin(), "reg_settings.htm", "save=1&pw_user=sys&log_length=77&provpass=&provuser=&no_such=1");
    EXPECT_EQ(registry_value(setting::pw_user), "root");
    EXPECT_EQ(registry_value(setting::log_length), "77");
    EXPECT_EQ(registry_value(setting::provpass), "kept-Pw7");
    EXPECT_EQ(registry_value(setting::provuser), "");
    submit(system_admin(), "reg_settings.htm", "save=1&pw_pass=sys-Root-Pw9");
    EXPECT_EQ(registry_value(setting::pw_pass), md5_hex(str("root-pw")));
    // Not even the super administrator's: his login changes on the card
    // that asks for his current password.
    submit(admin(), "reg_settings.htm", "save=1&pw_pass=new-Root-Pw9&pw_user=boss");
    EXPECT_EQ(registry_value(setting::pw_pass), md5_hex(str("root-pw")));
    EXPECT_EQ(registry_value(setting::pw_user), "root");
    // Only administrators reach the settings.
    submit(domain_admin(), "dom_settings.htm", "save=1&log_length=5");
    EXPECT_EQ(registry_value(setting::log_length), "77");
}

TEST_F(system_forms, the_super_administrators_settings_change_only_by_his_hand)
{
    set_registry_value(setting::log_filename, str("pbx-$.log"));
    set_registry_value(setting::dictionary_url, str());
    set_registry_value(setting::app_login_text, str("Welcome"));
    const browser other = system_admin();
    const auto refused_names = [&]() REQUIRES(ctrl_run_mutex) {
        return text_of(get_session(str(other.id.c_str())).variable("notice_refused_columns"));
    };
    // Each refused on its own, the other fields of the same save kept.
    const struct {
        const char* field;
        const char* value;
    } cases[] = {
        {"log_filename", "webpages/99.xml"},
        {"log_filename", "html/reg_index.htm"},
        {"log_filename", "/tmp/outside.log"},
        {"dictionary_url", "https://dictionary.example.test/"},
        {"app_login_text", "<script>alert(1)</script>"},
        {"cdr_file_name", "../pbx.xml"},
        {"pnp_description", "other.xml"},
        // Every setting the list leaves out, in any spelling.
        {"email_smtp", "mail.sysadm.example:25"},
        {"EMAIL_GLOBAL", "true"},
        {"Loop_Detection", "false"},
        {"allow_empty_passwords", "true"},
        {"blacklist_attempts", "100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        const setting which = *setting_named(str(c.field));
        const std::string before = text_of(registry_value(which));
        submit(other, "reg_settings.htm", std::string("save=1&log_length=55&") + c.field + "=" + c.value);
        EXPECT_EQ(text_of(registry_value(which)), before);
        // The page names the field as the setting is named.
        EXPECT_EQ(refused_names(), text_of(registry_name(which)));
        EXPECT_EQ(registry_value(setting::log_length), "55");
        set_registry_value(setting::log_length, str("100"));
    }
    // The page sends every field back as it showed it: an unchanged value is
    // no change and no refusal.
    submit(other, "reg_settings.htm", "save=1&log_filename=pbx-$.log&app_login_text=Welcome&log_length=66");
    EXPECT_EQ(refused_names(), "");
    EXPECT_EQ(registry_value(setting::log_length), "66");
    // The super administrator changes them, within their folders.
    const browser super_administrator = admin();
    submit(super_administrator, "reg_settings.htm", "save=1&log_filename=vantrel-$.log");
    EXPECT_EQ(registry_value(setting::log_filename), "vantrel-$.log");
    submit(super_administrator, "reg_settings.htm", "save=1&log_filename=../pbx.xml");
    EXPECT_EQ(registry_value(setting::log_filename), "vantrel-$.log");
    submit(super_administrator, "reg_settings.htm", "save=1&dictionary_url=https://dictionary.example.test/");
    EXPECT_EQ(registry_value(setting::dictionary_url), "https://dictionary.example.test/");
    submit(super_administrator, "reg_settings.htm", "save=1&email_smtp=mail.example.test:25&EMAIL_GLOBAL=true");
    EXPECT_EQ(registry_value(setting::email_smtp), "mail.example.test:25");
    EXPECT_EQ(registry_value(setting::email_global), "true");
    // Not even his page sets the key of the stored passwords, and an empty
    // password field keeps the stored password in any spelling of its name.
    set_registry_value(setting::random, str("0123456789abcdef"));
    set_registry_value(setting::email_pass, str("mail-Secret-1"));
    submit(super_administrator, "reg_settings.htm", "save=1&random=fedcba9876543210&EMAIL_PASS=&log_length=44");
    EXPECT_EQ(registry_value(setting::random), "0123456789abcdef");
    EXPECT_EQ(text_of(get_session(str(super_administrator.id.c_str())).variable("notice_refused_columns")), "random");
    EXPECT_EQ(registry_value(setting::email_pass), "mail-Secret-1");
    EXPECT_EQ(registry_value(setting::log_length), "44");
    set_registry_value(setting::email_smtp, str());
    set_registry_value(setting::email_global, str("false"));
    set_registry_value(setting::random, str());
    set_registry_value(setting::email_pass, str());
    set_registry_value(setting::log_filename, str());
    set_registry_value(setting::dictionary_url, str());
    set_registry_value(setting::app_login_text, str());
}

#define LOG_FOLDER_REFUSAL "must name a file inside the log folder (no \"..\", no path from the root)"
#define WATCH_REFUSAL " is not an address as the log writes it (a.b.c.d or [v6], lower case, an optional :port)"

TEST_F(system_forms, refused_values_keep_the_stored_setting_and_are_named_with_what_is_expected)
{
    const struct {
        setting which;
        const char* value;
        const char* refusal;  // empty when the value is taken
    } cases[] = {
        {setting::ip_http_port, "8080", ""},
        {setting::ip_http_port, "0", "must be a port number from 1 to 65535"},
        {setting::ip_http_port, "65536", "must be a port number from 1 to 65535"},
        {setting::ip_http_port, "80a", "must be a port number from 1 to 65535"},
        {setting::ip_ntp_port, "", ""},
        {setting::port_begin, "", "the media port range needs both its first and its last port"},
        {setting::log_event_sip, "9", ""},
        {setting::log_event_sip, "10", "must be a log level from 0 to 9"},
        {setting::log_event_sip, "-1", "must be a log level from 0 to 9"},
        {setting::ring180, "true", ""},
        {setting::ring180, "on", "must be true or false"},
        {setting::blacklist_expires, "600", ""},
        {setting::blacklist_expires, "1h", "must be a whole number of up to 9 digits"},
        {setting::email_smtp, "mail.example.test:25", ""},
        // A server is read as its client reads it: the port is 1 to 65535.
        {setting::email_smtp, "127.0.0.1:93616", "port 93616 is not a port number from 1 to 65535"},
        {setting::email_smtp, "127.0.0.1:-37456", "port -37456 is not a port number from 1 to 65535"},
        {setting::syslog_server_ip, "[::1]:514", ""},
        {setting::syslog_server_ip, "192.0.2.7:", "192.0.2.7: has no port after its colon"},
        {setting::ip_public_ip_service_url, "https://ip.example.test:8443/", ""},
        {setting::ip_public_ip_service_url, "http://127.0.0.1:93616/soap",
         "http://127.0.0.1:93616/soap: port 93616 is not a port number from 1 to 65535"},
        {setting::soap_cdr_adr, "soap://127.0.0.1:-37456/cdr",
         "it names a server port that is not a number from 1 to 65535; nothing would be sent there"},
        {setting::cdr_keep, "7d", ""},
        {setting::password_policy, "high", ""},
        {setting::password_policy, "weak", ""},
        {setting::password_policy, "super", "must be one of: weak, medium, high"},
        {setting::password_policy, "", "must be one of: weak, medium, high"},
        {setting::log_sip_register, "true", ""},
        {setting::log_sip_register, "yes", "must be true or false"},
        // Watch entries as the packet log writes a peer's address; any other
        // form would match no packet while the page showed it watched.
        {setting::log_sip_watchlist, "", ""},
        {setting::log_sip_watchlist, " 192.0.2.7  [2001:db8::7]:5060 198.51.100.1:5080 ", ""},
        {setting::log_sip_watchlist, "192.0.2.7 2001:db8::7", "2001:db8::7" WATCH_REFUSAL},
        {setting::log_sip_watchlist, "[2001:DB8::7]", "[2001:DB8::7]" WATCH_REFUSAL},
        {setting::log_sip_watchlist, "[2001:db8:0:0::7]", "[2001:db8:0:0::7]" WATCH_REFUSAL},
        {setting::log_sip_watchlist, "[2001:db8::7", "[2001:db8::7" WATCH_REFUSAL},
        {setting::log_sip_watchlist, "192.0.2.07", "192.0.2.07" WATCH_REFUSAL},
        {setting::log_sip_watchlist, "192.0.2.7:50a0", "192.0.2.7:50a0" WATCH_REFUSAL},
        {setting::log_sip_watchlist, "phone.example.test", "phone.example.test" WATCH_REFUSAL},
        // Names of files the server writes stay inside their folders.
        {setting::log_filename, "pbx-$.log", ""},
        {setting::log_filename, "../pbx.xml", LOG_FOLDER_REFUSAL},
        {setting::log_filename, "/etc/cron.d/x", LOG_FOLDER_REFUSAL},
        {setting::cdr_file_name, "$c/$m/../../pbx.xml", "must name a file inside the call record folder (no \"..\", no path from the root)"},
        {setting::pnp_description, "html/pnp.xml", "must name a web file by its name alone"},
        {setting::dictionary_url, "http://dictionary.example.test/", "must be an https address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text_of(registry_name(c.which)) + "=" + c.value);
        EXPECT_EQ(text_of(setting_value_refusal(c.which, str(c.value))), c.refusal);
        EXPECT_EQ(setting_value_allowed(c.which, str(c.value)), *c.refusal == '\0');
    }

    const browser administrator = admin();
    const auto refused = [&]() REQUIRES(ctrl_run_mutex) {
        const session& web_session = get_session(str(administrator.id.c_str()));
        // The notice the next page shows; its first line is the first
        // refused field in name order.
        const auto first_line = [](const str& text) { return text_of(text.field(0, '\n')); };
        return first_line(web_session.variable("notice_refused_columns")) + ": " +
               first_line(web_session.variable("notice_refused_reasons"));
    };
    set_registry_value(setting::ip_sip_udp_port, str("5060"));
    set_registry_value(setting::port_begin, str("49152"));
    set_registry_value(setting::port_end, str("64512"));
    // The page names every refused field, the first in name order first,
    // and keeps the other fields' values.
    submit(administrator, "reg_settings.htm",
           "save=1&ip_sip_udp_port=70000&log_event_sip=+7+&ring180=maybe&max_expires=600&password_policy=super");
    EXPECT_EQ(refused(), "ip_sip_udp_port: must be a port number from 1 to 65535");
    EXPECT_EQ(registry_value(setting::ip_sip_udp_port), "5060");
    EXPECT_EQ(registry_value(setting::log_event_sip), "7");
    EXPECT_EQ(registry_value(setting::ring180), "false");
    EXPECT_EQ(registry_value(setting::max_expires), "600");
    EXPECT_EQ(registry_value(setting::password_policy), "medium");
    submit(administrator, "reg_settings.htm", "save=1&password_policy=super");
    EXPECT_EQ(refused(), "password_policy: must be one of: weak, medium, high");
    // A save that refuses nothing says nothing of the one before.
    submit(administrator, "reg_settings.htm", "save=1&password_policy=high");
    EXPECT_EQ(refused(), ": ");
    EXPECT_EQ(registry_value(setting::password_policy), "high");
    // A media range that ends before it begins is refused whole.
    submit(administrator, "reg_settings.htm", "save=1&port_begin=60000&port_end=50000");
    EXPECT_EQ(refused(), "port_begin: the first media port must be below the last");
    EXPECT_EQ(registry_value(setting::port_begin), "49152");
    EXPECT_EQ(registry_value(setting::port_end), "64512");
    submit(administrator, "reg_settings.htm", "save=1&port_end=50000");
    EXPECT_EQ(registry_value(setting::port_end), "50000");
    submit(administrator, "reg_settings.htm", "save=1&port_begin=50000");
    EXPECT_EQ(refused(), "port_begin: the first media port must be below the last");
    EXPECT_EQ(registry_value(setting::port_begin), "49152");
}

TEST_F(system_forms, an_upload_stays_below_the_working_directory)
{
    const browser administrator = admin();
    const std::string before = text_of(read_whole_file(str("pbx.xml"), true));
    const struct {
        const char* name;
        bool written;
    } cases[] = {
        {"html/extra.txt", true},
        {"../pbx.xml", false},
        {"/etc/passwd", false},
        {"html/../../escaped-upload.txt", false},
        {".hidden", false},
        {"a//b", false},
        {"ok.txt", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        upload(administrator, "reg_upload.htm", {{"upload", "1"}, {"name", c.name}, {"@file", "content"}});
        if (c.written) {
            EXPECT_EQ(text_of(read_whole_file(str(c.name))), "content");
        }
    }
    EXPECT_EQ(text_of(read_whole_file(str("pbx.xml"), true)), before);
    EXPECT_FALSE(file_exists(str("../escaped-upload.txt")));
    // A domain administrator uploads nothing.
    upload(domain_admin(), "dom_index.htm", {{"upload", "1"}, {"name", "dom.txt"}, {"@file", "content"}});
    EXPECT_FALSE(file_exists(str("dom.txt")));
    // What an upload writes (the settings, rows, pages served ahead of the
    // built-in ones) acts for the super administrator too: another system
    // administrator is refused, and told so.
    const browser other = system_admin();
    get_session(str(other.id.c_str())).variables[str("domain")] = str();
    for (const char* name : {"pbx.xml", "admins/60.xml", "pbxwebui/reg_index.htm", "html/other.txt"}) {
        SCOPED_TRACE(name);
        const std::string page =
            body_of(page_after(other, upload(other, "reg_index.htm", {{"upload", "1"}, {"name", name}, {"@file", "x"}})));
        EXPECT_NE(page.find("only the super administrator"), std::string::npos) << page;
        EXPECT_EQ(page.find("The file was stored."), std::string::npos);
    }
    EXPECT_EQ(text_of(read_whole_file(str("pbx.xml"), true)), before);
    for (const char* name : {"admins/60.xml", "pbxwebui/reg_index.htm", "html/other.txt"})
        EXPECT_FALSE(file_exists(str(name))) << name;
}

// Only a system administrator stores a page: for the domain he works in,
// never a system page there; for no domain, only the super administrator.
TEST_F(system_forms, edited_web_files_are_stored_by_system_administrators_only)
{
    submit(user(), "usr_index.htm", "templates=1&page=usr_top.htm&content=mine");
    EXPECT_EQ(webpages.find(webpages_col::name, str("usr_top.htm")), 0);
    submit(domain_admin(), "dom_index.htm", "templates=1&page=dom_top.htm&content=ours");
    EXPECT_EQ(webpages.find(webpages_col::name, str("dom_top.htm")), 0);

    const browser administrator = system_admin();
    submit(administrator, "dom_index.htm", "templates=1&page=dom_top.htm&content=ours");
    const int row = webpages.find(webpages_col::name, str("dom_top.htm"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(webpages.get(row, webpages_col::domain).to_int(), domain);
    EXPECT_EQ(webpages.get(row, webpages_col::content), "ours");
    submit(administrator, "dom_index.htm", "templates=1&page=dom_top.htm&content=again");
    EXPECT_EQ(webpages.select(webpages_col::name, str("dom_top.htm")).size(), 1u);
    EXPECT_EQ(webpages.get(row, webpages_col::content), "again");

    submit(administrator, "dom_index.htm", "templates=1&page=reg_top.htm&content=evil");
    EXPECT_EQ(webpages.find(webpages_col::name, str("reg_top.htm")), 0);
    // The installation's copy would run in the super administrator's
    // browser: only he stores it, and another is told so.
    get_session(str(administrator.id.c_str())).variables[str("domain")] = str();
    const std::string refused = body_of(page_after(
        administrator, submit(administrator, "reg_index.htm", "templates=1&page=reg_top.htm&content=system")));
    EXPECT_EQ(webpages.find(webpages_col::name, str("reg_top.htm")), 0);
    EXPECT_NE(refused.find("only the super administrator changes the installation"), std::string::npos);
    EXPECT_EQ(refused.find("Saved."), std::string::npos);
    const browser super_administrator = admin();
    get_session(str(super_administrator.id.c_str())).variables[str("domain")] = str();
    submit(super_administrator, "reg_index.htm", "templates=1&page=reg_top.htm&content=system");
    const int system_row = webpages.find(webpages_col::name, str("reg_top.htm"));
    ASSERT_NE(system_row, 0);
    EXPECT_EQ(webpages.get(system_row, webpages_col::domain), str());
}

// The installation's texts reach the super administrator's browser: only
// he changes them, and another administrator is told so.
TEST_F(system_forms, translations_are_the_super_administrators_to_change)
{
    set_translation(str("p.htm"), str("title"), str("en"), str("Kept"));
    const browser other = system_admin();
    get_session(str(other.id.c_str())).variables[str("domain")] = str();
    const std::string refused = body_of(page_after(
        other, submit(other, "reg_index.htm", "translation=1&page=p.htm&lang=en&content=title:%3Cscript%3E")));
    EXPECT_EQ(translate_or_empty(str("p.htm"), str("title"), str("en")), "Kept");
    EXPECT_NE(refused.find("only the super administrator changes the installation&#39;s texts"), std::string::npos)
        << refused;
    const browser super_administrator = admin();
    get_session(str(super_administrator.id.c_str())).variables[str("domain")] = str();
    submit(super_administrator, "reg_index.htm", "translation=1&page=p.htm&lang=en&content=title:Changed");
    EXPECT_EQ(translate_or_empty(str("p.htm"), str("title"), str("en")), "Changed");
}

TEST_F(system_forms, translation_lines_split_at_the_first_colon)
{
    import_translation_text(str("title: Hello: World \r\n\r\nplain\nbutton:Save"), str("p.htm"), str("xx"));
    EXPECT_EQ(translate_or_empty(str("p.htm"), str("title"), str("xx")), "Hello: World");
    EXPECT_EQ(translate_or_empty(str("p.htm"), str("plain"), str("xx")), "");
    EXPECT_EQ(translate_or_empty(str("p.htm"), str("button"), str("xx")), "Save");
}

TEST_F(system_forms, restart_reboots_only_for_administrators_and_only_by_post)
{
    submit(domain_admin(), "dom_index.htm", "restart=1");
    const browser administrator = admin();
    link(administrator, "reg_index.htm?restart=1");
    EXPECT_EQ(reboots, 0);
    submit(administrator, "reg_index.htm", "restart=1");
    EXPECT_EQ(reboots, 1);
    // Set to end the process, the same button leaves the host alone.
    static int process_ends = 0;
    void (*const saved_end)() = process_end_operation;
    process_end_operation = [] { process_ends++; };
    set_registry_value(setting::reboot_action, str("exit"));
    submit(administrator, "reg_index.htm", "restart=1");
    set_registry_value(setting::reboot_action, str());
    process_end_operation = saved_end;
    EXPECT_EQ(reboots, 1);
    EXPECT_EQ(process_ends, 1);
}

TEST_F(system_forms, the_own_address_choices_are_forgotten_only_by_an_administrators_post)
{
    // A choice towards a loopback destination, as sending a packet there
    // leaves one in the cache.
    const auto remember_a_choice = [] {
        get_ip_adr(parse_ip_address(str("127.0.0.2")));
        return ip_adr_cache_size();
    };
    ASSERT_EQ(remember_a_choice(), 1);
    const browser domain_administrator = domain_admin();
    const std::string refused =
        body_of(page_after(domain_administrator, submit(domain_administrator, "dom_index.htm", "reset_ip_cache=1")));
    EXPECT_NE(refused.find("Not changed"), std::string::npos) << refused;
    const browser administrator = admin();
    link(administrator, "reg_index.htm?reset_ip_cache=1");
    EXPECT_EQ(ip_adr_cache_size(), 1);

    const std::string reply = submit(administrator, "reg_index.htm", "reset_ip_cache=1");
    EXPECT_EQ(header_of(reply, "Location"), "/reg_index.htm");
    EXPECT_EQ(ip_adr_cache_size(), 0);
    EXPECT_NE(body_of(page_after(administrator, reply)).find("Cleared."), std::string::npos);
}

TEST_F(system_forms, hold_music_and_audio_uploads_must_be_wav_and_are_named_by_the_server)
{
    const browser administrator = admin();
    session& page = get_session(str(administrator.id.c_str()));
    const std::string wav = silence_wav();
    // The posted file name does not choose where the upload goes: the
    // server names a new file, with a random part, whatever the name says.
    std::set<std::string> made;
    for (const char* posted : {"jazz.wav", "../pbx.xml", "/etc/passwd", ""}) {
        SCOPED_TRACE(posted);
        const std::string name = std::string("Jazz ") + posted + "!";
        upload(administrator, "reg_audio.htm",
               {{"savemoh", "1"}, {"name", name}, {"type", "file"}, {"file", posted}, {"@upload", wav}});
        const int row = mohs.find(mohs_col::name, str(name.c_str()));
        ASSERT_NE(row, 0);
        const std::string own = text_of(mohs.get(row, mohs_col::file));
        EXPECT_EQ(own.rfind("moh-", 0), 0u) << own;
        EXPECT_GT(own.size(), std::string("moh-.wav").size() + 12) << own;
        made.insert(own);
        EXPECT_EQ(text_of(read_whole_file(str(("audio_moh/" + own).c_str()))), wav);
    }
    EXPECT_EQ(made.size(), 4u);
    EXPECT_FALSE(file_exists(str("audio_moh/jazz.wav")));
    // Saved again without an upload, a source keeps its file.
    const int jazz = mohs.find(mohs_col::name, str("Jazz jazz.wav!"));
    upload(administrator, "reg_audio.htm",
           {{"savemoh", "1"}, {"moh", std::to_string(jazz)}, {"name", "Swing"}, {"type", "file"}, {"@upload", ""}});
    const std::string jazz_file = text_of(mohs.get(jazz, mohs_col::file));
    EXPECT_EQ(text_of(mohs.get(jazz, mohs_col::name)), "Swing");
    EXPECT_TRUE(made.count(jazz_file)) << jazz_file;
    // Not a WAVE image: nothing is stored and the page says so.
    EXPECT_NE(page.variable("upload_refused"), "true");
    upload(administrator, "reg_audio.htm",
           {{"savemoh", "1"}, {"name", "Fake"}, {"type", "file"}, {"file", "fake.wav"}, {"@upload", "MZ\x90"}});
    EXPECT_EQ(mohs.find(mohs_col::name, str("Fake")), 0);
    EXPECT_EQ(page.variable("upload_refused"), "true");
    // Without an upload the field may only name a file of the folder.
    upload(administrator, "reg_audio.htm", {{"savemoh", "1"}, {"name", "Out"}, {"type", "file"}, {"file", "../pbx.xml"}});
    EXPECT_EQ(mohs.find(mohs_col::name, str("Out")), 0);
    // The edit form is loaded by a link and emptied by the next save.
    link(administrator, "reg_audio.htm?editmoh=" + std::to_string(jazz));
    EXPECT_EQ(page.variable("moh_name"), "Swing");

    page.variables[str("upload_refused")] = str("no");
    upload(administrator, "reg_audio.htm",
           {{"saveaudio", "1"}, {"desc", "Welcome"}, {"domain", "1"}, {"@upload", wav}});
    const int audio = audiofiles.find(audiofiles_col::desc, str("Welcome"));
    ASSERT_NE(audio, 0);
    const std::string path = text_of(audiofiles.get(audio, audiofiles_col::name));
    EXPECT_EQ(path.rfind("audio_upload/audio-", 0), 0u) << path;
    EXPECT_EQ(text_of(read_whole_file(audiofiles.get(audio, audiofiles_col::name))), wav);
    // An edit without a new sound changes the words and keeps the file.
    upload(administrator, "reg_audio.htm",
           {{"saveaudio", "1"}, {"audio", std::to_string(audio)}, {"desc", "Hello"}, {"atype", "true"},
            {"domain", "1"}, {"@upload", ""}});
    EXPECT_EQ(text_of(audiofiles.get(audio, audiofiles_col::desc)), "Hello");
    EXPECT_EQ(text_of(audiofiles.get(audio, audiofiles_col::atype)), "true");
    EXPECT_EQ(text_of(audiofiles.get(audio, audiofiles_col::name)), path);
    EXPECT_EQ(page.variable("upload_refused"), "no");
    // A new file needs its sound, and a sound must be a WAVE image.
    upload(administrator, "reg_audio.htm", {{"saveaudio", "1"}, {"desc", "Empty"}, {"@upload", ""}});
    EXPECT_EQ(audiofiles.find(audiofiles_col::desc, str("Empty")), 0);
    upload(administrator, "reg_audio.htm", {{"saveaudio", "1"}, {"desc", "Bad"}, {"@upload", "not audio"}});
    EXPECT_EQ(audiofiles.find(audiofiles_col::desc, str("Bad")), 0);
    EXPECT_EQ(page.variable("upload_refused"), "true");
    // An edit with a sound that is not one leaves the stored file alone.
    upload(administrator, "reg_audio.htm",
           {{"saveaudio", "1"}, {"audio", std::to_string(audio)}, {"desc", "Gone"}, {"@upload", "not audio"}});
    EXPECT_EQ(text_of(audiofiles.get(audio, audiofiles_col::desc)), "Hello");
    EXPECT_EQ(text_of(read_whole_file(str(path.c_str()))), wav);
}

std::string handed_archive;
std::string handed_passphrase;

TEST_F(system_forms, archives_are_restored_and_description_files_loaded_by_the_system_administrator)
{
    const browser administrator = admin();
    const auto outcome = [&administrator] {
        return text_of(get_session(str(administrator.id.c_str())).variable("config_restore"));
    };
    // A text that is no archive is refused by the restore itself.
    upload(administrator, "reg_backup.htm", {{"savetar", "1"}, {"@tar", "not an archive"}});
    EXPECT_EQ(outcome(), "refused");
    // One whose key names ten million derivation rounds is refused in its
    // own words, before the passphrase is tried.
    std::list<str> costly_blocks;
    tar_file costly;
    costly.add_file(str("users/2.xml"), str("<row/>"));
    costly.add_file(str(archive_key_member),
                    str("<archive-key><kdf>pbkdf2-hmac-sha256</kdf><iterations>10000000</iterations>"
                        "<salt>AAAAAAAAAAAAAAAAAAAAAA==</salt><sealed>AAAA</sealed></archive-key>"));
    costly.finish(costly_blocks);
    std::string costly_archive;
    for (const str& block : costly_blocks) costly_archive += text_of(block);
    upload(administrator, "reg_backup.htm", {{"savetar", "1"}, {"@tar", costly_archive}, {"passphrase", "words"}});
    EXPECT_EQ(outcome(), "key_too_costly");
    // An accepted one restarts the configuration, which a test keeps out.
    static bool handed_keep = true;
    configuration_restorer = [](const str& archive, const str& passphrase, bool keep_super_administrator) {
        handed_archive = text_of(archive);
        handed_passphrase = text_of(passphrase);
        handed_keep = keep_super_administrator;
        return passphrase == "right words" ? restore_outcome::restored : restore_outcome::passphrase_wrong;
    };
    upload(administrator, "reg_backup.htm", {{"savetar", "1"}, {"@tar", "archive bytes"}, {"passphrase", "right words"}});
    EXPECT_EQ(handed_archive, "archive bytes");
    EXPECT_EQ(handed_passphrase, "right words");
    EXPECT_FALSE(handed_keep);
    EXPECT_EQ(outcome(), "done");
    // Another system administrator's restore keeps the super administrator,
    // and his page says so.
    const browser other = system_admin();
    upload(other, "reg_backup.htm", {{"savetar", "1"}, {"@tar", "archive bytes"}, {"passphrase", "right words"}});
    EXPECT_TRUE(handed_keep);
    EXPECT_EQ(text_of(get_session(str(other.id.c_str())).variable("config_restore")), "done_super_kept");
    // The page tells a wrong passphrase apart from an archive it refused.
    upload(administrator, "reg_backup.htm", {{"savetar", "1"}, {"@tar", "archive bytes"}, {"passphrase", "other"}});
    configuration_restorer = restore_configuration;
    EXPECT_EQ(outcome(), "passphrase_wrong");

    set_registry_value(setting::pnp_description, str("pnp.xml"));
    const auto description = [](const std::string& file) {
        return "templates=1&page=pnp.xml&content=%3Cplug-and-play%3E%3Cfile%20name%3D%22" + file +
               "%22%2F%3E%3C%2Fplug-and-play%3E";
    };
    // A domain administrator stores none: the system's description stays
    // in force.
    submit(domain_admin(), "dom_index.htm", description("domain.cfg"));
    EXPECT_EQ(pnp_entries.count(str("domain.cfg")), 0u);
    submit(administrator, "reg_templates.htm", description("system.cfg"));
    EXPECT_EQ(pnp_entries.count(str("system.cfg")), 1u);
    EXPECT_EQ(pnp_entries.count(str("domain.cfg")), 0u);
    pnp_entries.clear();
}

TEST_F(system_forms, an_imported_certificate_is_stored_under_its_name_and_deleted_again)
{
    ASSERT_EQ(std::system("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=import.example.test -keyout "
                          "key.pem -out cert.pem -days 2 >/dev/null 2>&1"),
              0);
    const std::string key = text_of(read_whole_file(str("key.pem")));
    const std::string chain = text_of(read_whole_file(str("cert.pem")));
    const browser administrator = admin();
    // A key of another certificate is refused.
    ASSERT_EQ(std::system("openssl genrsa -out other.pem 2048 >/dev/null 2>&1"), 0);
    const auto outcome = [&administrator] { return text_of(get_session(str(administrator.id.c_str())).variable("cert_import")); };
    upload(administrator, "reg_certificates.htm",
           {{"importcert", "1"}, {"type", "domain"}, {"public", chain},
            {"private", text_of(read_whole_file(str("other.pem")))}});
    EXPECT_EQ(certificates.find(certificates_col::subject, str("import.example.test")), 0);
    EXPECT_EQ(outcome(), "refused");
    upload(administrator, "reg_certificates.htm",
           {{"importcert", "1"}, {"type", "domain"}, {"public", chain}, {"private", key}});
    EXPECT_EQ(outcome(), "done");
    const int row = certificates.find(certificates_col::subject, str("import.example.test"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(certificates.get(row, certificates_col::type), "domain");
    EXPECT_TRUE(certificate_store::has_certificate(str("domain"), str("import.example.test")));
    submit(domain_admin(), "dom_index.htm", "deletecert=" + std::to_string(row));
    EXPECT_TRUE(certificates.exists(row));
    submit(administrator, "reg_certificates.htm", "deletecert=" + std::to_string(row));
    EXPECT_FALSE(certificates.exists(row));
    EXPECT_FALSE(certificate_store::has_certificate(str("domain"), str("import.example.test")));
    certificates.clear();
}

TEST_F(system_forms, a_domain_archive_is_imported_only_into_a_domain_the_administrator_may_see)
{
    std::list<str> blocks;
    export_domain(domain, blocks, str("form words"));
    std::string archive;
    for (const str& block : blocks) archive += text_of(block);
    const int before = int(users.select(users_col::domain, str(other_domain, 1)).size());
    const browser super = admin();
    const browser system = system_admin();
    const auto outcome = [](const browser& b) { return text_of(get_session(str(b.id.c_str())).variable("domain_import")); };
    domains.set(other_domain, domains_col::visible, str("false"), true);
    const struct {
        const browser* who;
        std::string target;
        std::string content;
        const char* passphrase;
        const char* result;
    } cases[] = {
        {&super, "0", archive, "form words", "refused"},
        {&super, "999", archive, "form words", "refused"},
        {&super, std::to_string(other_domain), "", "form words", "refused"},
        {&super, std::to_string(other_domain), "no archive at all", "form words", "refused"},
        // The page tells a missing or wrong passphrase apart.
        {&super, std::to_string(other_domain), archive, "", "passphrase_missing"},
        {&super, std::to_string(other_domain), archive, "other words", "passphrase_wrong"},
        // A hidden domain is the super administrator's alone.
        {&system, std::to_string(other_domain), archive, "form words", "refused"},
    };
    for (const auto& c : cases) {
        upload(*c.who, "reg_backup.htm",
               {{"importdomain", "1"}, {"domain", c.target}, {"@archive", c.content}, {"passphrase", c.passphrase}});
        EXPECT_EQ(outcome(*c.who), c.result) << c.target << " " << c.content.size();
        EXPECT_EQ(int(users.select(users_col::domain, str(other_domain, 1)).size()), before) << c.target;
    }
    // Domain administrators do not reach the form at all.
    upload(domain_admin(), "dom_index.htm", {{"importdomain", "1"}, {"domain", std::to_string(other_domain)},
                                             {"@archive", archive}});
    EXPECT_EQ(int(users.select(users_col::domain, str(other_domain, 1)).size()), before);
    upload(super, "reg_backup.htm",
           {{"importdomain", "1"}, {"domain", std::to_string(other_domain)}, {"@archive", archive},
            {"passphrase", "form words"}});
    EXPECT_EQ(outcome(super), "done");
    EXPECT_EQ(int(users.select(users_col::domain, str(other_domain, 1)).size()),
              before + int(users.select(users_col::domain, str(domain, 1)).size()));
}

TEST_F(system_forms, only_the_super_administrator_starts_a_software_update)
{
    update_progress = software_update_progress();
    submit(system_admin(), "reg_update.htm", "swupdate=1&url=http%3A%2F%2F127.0.0.1%2Flist.xml");
    EXPECT_FALSE(update_progress.initiated);
    // A list that would not come over HTTPS starts nothing: the page says
    // why beside the address, and never that the update started.
    const browser super = admin();
    submit(super, "reg_update.htm", "swupdate=1&url=+http%3A%2F%2F127.0.0.1%2Flist.xml+");
    EXPECT_FALSE(update_progress.initiated);
    const session& told = get_session(str(super.id.c_str()));
    EXPECT_EQ(text_of(told.variable("notice_refused_columns")), "url");
    EXPECT_NE(text_of(told.variable("notice_refused_reasons")).find("https://"), std::string::npos);
    EXPECT_EQ(text_of(told.variable("notice_done")), "");
    submit(super, "reg_update.htm", "swupdate=1&url=https%3A%2F%2F127.0.0.1%2Flist.xml");
    EXPECT_TRUE(update_progress.initiated);
    EXPECT_EQ(text_of(told.variable("notice_done")), "The software update has started.");
    update_progress = software_update_progress();
}

}  // namespace

namespace {

std::vector<taken_web_request>& activesync_sent = taken_web_requests();

}  // namespace

TEST_F(system_forms, saving_activesync_starts_the_synchronisation_of_the_account_whose_settings_they_are)
{
    activesync_web_sender = take_web_request;
    activesync_sent.clear();
    activesync_objects.clear();
    const int ext = users.get(bob, users_col::id).to_int();
    for (const auto& [column, value] : std::vector<std::pair<extensions_col, const char*>>{
             {extensions_col::actsync_username, "bob@example.test"},
             {extensions_col::actsync_password, "as-pw"},
             {extensions_col::actsync_address, "https://mail.example.test"},
             {extensions_col::actsync_cert, "false"},
             {extensions_col::actsync_calendar, "true"},
             {extensions_col::actsync_room, "800"},
             {extensions_col::actsync_timer, "soon"}})
        extensions.set(ext, column, str(value), false);
    const auto key = [this](int account) {
        return str::sprintf("%d:%d", str::make_arg(domain), str::make_arg(account));
    };
    // The domain's administrator saves Bob's: Bob's synchronisation starts
    // with his settings, under his key.
    submit(domain_admin(), "dom_index.htm", "activesync=1&id=" + std::to_string(bob));
    ASSERT_EQ(activesync_sent.size(), 1u);
    EXPECT_EQ(activesync_sent[0].address, "mail.example.test:443");
    activesync stored = activesync_objects.get(key(bob));
    EXPECT_EQ(text_of(stored.domain), std::to_string(domain));
    EXPECT_EQ(text_of(stored.account), std::to_string(bob));
    EXPECT_EQ(text_of(stored.user), "bob@example.test");
    EXPECT_EQ(text_of(stored.password), "as-pw");
    EXPECT_FALSE(stored.check_certificate);
    EXPECT_TRUE(stored.calendar);
    EXPECT_EQ(text_of(stored.room), "800");
    EXPECT_EQ(stored.delay, 0u) << "a timer that is no number runs no periodic synchronisation";
    // Alice may not start Bob's (his changed password is not taken over);
    // her own starts hers.
    extensions.set(ext, extensions_col::actsync_password, str("changed"), false);
    submit(user(), "usr_index.htm", "activesync=1&id=" + std::to_string(bob));
    EXPECT_EQ(text_of(activesync_objects.get(key(bob)).password), "as-pw");
    submit(user(), "usr_index.htm", "activesync=1&id=" + std::to_string(alice));
    EXPECT_EQ(text_of(activesync_objects.get(key(alice)).account), std::to_string(alice));
    activesync_objects.clear();
    activesync_web_sender = send_web_request;
}

}  // namespace VANTREL_TEST_FILE_ID
