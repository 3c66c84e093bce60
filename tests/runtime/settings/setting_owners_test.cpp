// Which settings another system administrator may change, and where the
// settings that name files and sources may lead.
#include "runtime/settings/setting_owners.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "runtime/settings/secret_settings.h"

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The list names real settings, each once: an entry that named a gap, a
// secret or a setting that names a file would be a mistake of the list.
TEST(setting_owners, every_delegated_setting_is_a_named_setting_listed_once)
{
    std::set<int> seen;
    for (setting which : delegated_settings()) {
        const str name = registry_name(which);
        SCOPED_TRACE(number_of(which));
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(setting_named(name), which) << text_of(name);
        EXPECT_TRUE(seen.insert(number_of(which)).second) << text_of(name) << " is listed twice";
        EXPECT_FALSE(super_administrator_setting(which)) << text_of(name);
        EXPECT_FALSE(secret_setting(number_of(which))) << text_of(name);
        EXPECT_EQ(confinement_of(which), setting_confinement::none) << text_of(name);
        EXPECT_FALSE(describes_stored_rows(which)) << text_of(name);
    }
    EXPECT_GT(seen.size(), 50u);
    // Everything else is the super administrator's, a number past the last
    // setting too.
    int owned = 0;
    for (setting which : every_setting) owned += super_administrator_setting(which) ? 1 : 0;
    EXPECT_EQ(owned + static_cast<int>(seen.size()), static_cast<int>(std::size(every_setting)));
    EXPECT_TRUE(super_administrator_setting(static_cast<setting>(registry_count)));
}

// Settings whose name says they name a place the server sends to or asks,
// a file, a program, a port or an address, a credential, or how hard the
// server holds strangers and guesses, are never delegated: a setting added
// later under such a name cannot be listed by mistake.
TEST(setting_owners, no_setting_that_routes_data_opens_a_door_or_holds_guesses_is_delegated)
{
    int families = 0;
    for (setting which : every_setting) {
        const std::string name = definition_of(which).name;
        const bool names_something = ends_with(name, "filename") || ends_with(name, "file_name") ||
                                     ends_with(name, "_file") || ends_with(name, "_program") ||
                                     ends_with(name, "url") || ends_with(name, "_description") ||
                                     ends_with(name, "_location") || name.rfind("app_", 0) == 0 ||
                                     has(name, "_adr") || ends_with(name, "_ip") || has(name, "_ip_") ||
                                     name.rfind("ip_", 0) == 0 ||
                                     ends_with(name, "_port") || name.rfind("port_", 0) == 0 || has(name, "host") || has(name, "smtp") ||
                                     has(name, "address");
        const bool credential = ends_with(name, "pass") || has(name, "password") || has(name, "provpass") || has(name, "token") || has(name, "user") ||
                                has(name, "trusted") || has(name, "community") || has(name, "key") ||
                                has(name, "random");
        const bool guard = has(name, "blacklist") || has(name, "login_") || has(name, "loop") ||
                           has(name, "rate") || has(name, "max_") || has(name, "tcpcon") ||
                           has(name, "_threads") || has(name, "session") || has(name, "cookie");
        // Whether a notice is mailed: the mail server, the sender and the
        // addressees are other settings.
        const bool notice_switch = name.rfind("email_", 0) == 0 && std::string(definition_of(which).default_value) == "true";
        const bool delegated_family = (name.rfind("log_", 0) == 0 && !names_something) || notice_switch ||
                                      name == "max_rec_duration" || name == "max_expires" ||
                                      name == "ip_public_ip_interval";
        if (!(names_something || credential || guard) || delegated_family) continue;
        families++;
        EXPECT_TRUE(super_administrator_setting(which)) << name;
    }
    EXPECT_GT(families, 80);
}

// The settings the last rounds found open, and some of each kind that stays
// any system administrator's.
TEST(setting_owners, who_may_change_a_setting)
{
    const struct {
        setting which;
        bool super;
    } cases[] = {
        {setting::email_global, true},          {setting::email_smtp, true},
        {setting::email_from, true},            {setting::email_user, true},
        {setting::email_list_performance, true}, {setting::loop_detection, true},
        {setting::max_loop, true},              {setting::allow_empty_passwords, true},
        {setting::password_policy, true},       {setting::blacklist_attempts, true},
        {setting::blacklist_expires, true},     {setting::blacklist_user_agent, true},
        {setting::syslog_server_ip, true},      {setting::soap_cdr_adr, true},
        {setting::cdr_type, true},              {setting::ip_public_ip_service_url, true},
        {setting::soap_mailbox_file, true},     {setting::extension_status_url, true},
        {setting::crm_server_adr, true},        {setting::pref_http_address, true},
        {setting::ntp_host, true},              {setting::pw_trusted, true},
        {setting::soap_trusted_ip, true},       {setting::login_guess_limit, true},
        {setting::trunk_dom_admin, true},       {setting::log_filename, true},
        {setting::backup_program, true},        {setting::app_login_text, true},
        {setting::version, true},               {setting::installation_id, true},
        // How long the web server holds a stranger's idle connection.
        {setting::web_timeout, true},           {setting::sip_rate, true},
        {setting::log_length, false},           {setting::log_event_sip, false},
        {setting::email_regstatus, false},      {setting::codec_preference, false},
        // The longest call and ring end every domain's calls.
        {setting::max_call_duration, true},     {setting::max_ring_duration, true},
        {setting::max_rec_duration, false},     {setting::timezone, false},
        {setting::conf_mute, false},            {setting::min_expires, false},
    };
    for (const auto& c : cases) EXPECT_EQ(super_administrator_setting(c.which), c.super) << definition_of(c.which).name;
    // What a restore takes with the rows whoever restores: their version
    // and the key of their enciphered columns, nothing an administrator
    // chooses.
    for (setting which : every_setting) {
        const bool rows = which == setting::version || which == setting::random || which == setting::column_key;
        EXPECT_EQ(describes_stored_rows(which), rows) << definition_of(which).name;
    }
}

TEST(setting_owners, log_lines_and_other_administrators_never_see_a_trusted_clients_password)
{
    const struct {
        setting which;
        const char* value;
        const char* shown;
    } cases[] = {
        {setting::soap_trusted_ip, " 127.0.0.2\tapi:secret  10.0.0.0/8 ops:p:w ", "127.0.0.2 api:*** 10.0.0.0/8 ops:***"},
        {setting::soap_trusted_ip, "localhost", "localhost"},
        {setting::soap_trusted_ip, "", ""},
        {setting::ip_snmp_community, "tarnis", "***"},
        {setting::presence_auth_token, "tok-123", "***"},
        {setting::presence_auth_token, "", ""},
        {setting::csta_trusted_ip, "400@pbx.example.test:127.0.0.1", "400@pbx.example.test:127.0.0.1"},
        {setting::pw_trusted, "127.0.0.1 [::1]", "127.0.0.1 [::1]"},
        {setting::log_filename, "pbx.log", "pbx.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(definition_of(c.which).name) + "=" + c.value);
        EXPECT_EQ(text_of(shown_setting_value(c.which, str(c.value))), c.shown);
    }
}

TEST(setting_owners, values_that_leave_their_folder_or_source_are_refused)
{
    const std::string log_refusal = "must name a file inside the log folder (no \"..\", no path from the root)";
    const std::string web_refusal = "must name a web file by its name alone";
    const struct {
        setting which;
        const char* value;
        std::string refusal;  // empty: stored
    } cases[] = {
        {setting::log_filename, "", ""},
        {setting::log_filename, "pbx-$.log", ""},
        {setting::log_filename, "log/pbx-$.log", ""},
        {setting::log_filename, "x..y.log", ""},
        {setting::log_filename, "../pbx.xml", log_refusal},
        {setting::log_filename, "a/../../pbx.xml", log_refusal},
        {setting::log_filename, "a\\..\\..\\pbx.xml", log_refusal},
        {setting::log_filename, "/var/log/x.log", log_refusal},
        {setting::log_filename, "\\x.log", log_refusal},
        {setting::log_filename, "pbx.log\r\nother", log_refusal},
        {setting::cdr_file_name, "$c/$m/$d.csv", ""},
        {setting::cdr_file_name, "../$d.csv", "must name a file inside the call record folder (no \"..\", no path from the root)"},
        {setting::record_location, "$r/$o/$a/$d-$t-$i-$n.wav", ""},
        {setting::record_location, "/tmp/$i.wav", "must name a file inside the recordings folder (no \"..\", no path from the root)"},
        {setting::pnp_description, "pnp.xml", ""},
        {setting::pnp_description, "webpages/1.xml", web_refusal},
        {setting::pnp_description, "..", web_refusal},
        {setting::dictionary_url, "", ""},
        {setting::dictionary_url, "HTTPS://dictionary.example.test/v1", ""},
        {setting::dictionary_url, "http://dictionary.example.test/v1", "must be an https address"},
        {setting::dictionary_url, "file:///etc/passwd", "must be an https address"},
        // The super administrator's, but any text: only who may set it is
        // decided.
        {setting::app_login_text, "<b>Welcome</b>", ""},
        {setting::backup_program, "/usr/local/bin/backup", ""},
        // Settings the table does not hold are not judged here.
        {setting::sys_name, "../x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(definition_of(c.which).name) + "=" + c.value);
        EXPECT_EQ(text_of(setting_confinement_refusal(c.which, str(c.value))), c.refusal);
    }
}

TEST(setting_owners, names_are_confined_to_their_folder)
{
    const struct {
        const char* name;
        const char* folder;
        const char* path;  // empty: no file at all
    } cases[] = {
        {"pbx.log", "log/", "log/pbx.log"},
        {"log/pbx.log", "log/", "log/pbx.log"},
        {"/log/pbx.log", "log/", "log/pbx.log"},
        {"webpages/99.xml", "log/", "log/webpages/99.xml"},
        {"/etc/passwd", "log/", "log/etc/passwd"},
        {"  spaced.log\t", "log/", "log/spaced.log"},
        {"../pbx.xml", "log/", ""},
        {"html/../../pbx.xml", "log/", ""},
        {"a\\..\\b", "log/", ""},
        {"log/", "log/", ""},
        {"", "log/", ""},
        // A folder given from the root keeps names already inside it.
        {"/srv/pbx/logs/day.log", "/srv/pbx/logs/", "/srv/pbx/logs/day.log"},
        {"/etc/passwd", "/srv/pbx/logs/", "/srv/pbx/logs/etc/passwd"},
        {"/srv/pbx/logs/../pbx.xml", "/srv/pbx/logs/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.folder);
        EXPECT_EQ(text_of(confine_to_folder(str(c.name), str(c.folder))), c.path);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
