// The owners and confinements of the settings that name files, programs and
// sources of page text, and of the settings that say who is trusted.
#include "runtime/settings/setting_owners.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A setting whose name says it names a file, a program, an address or a
// text of the pages' frame: either the table gives it to the super
// administrator or the server only sends to it (or sends it, as the
// User-Agent of its SIP requests).
TEST(setting_owners, every_setting_that_names_a_file_program_or_source_has_an_owner)
{
    const std::string sent_to_only[] = {
        "ip_public_ip_service_url", "extension_status_url", "fresh_url", "voicecloud_apiurl", "app_ua",
    };
    for (setting which : every_setting) {
        const std::string name = definition_of(which).name;
        const bool names_something = ends_with(name, "filename") || ends_with(name, "file_name") ||
                                     ends_with(name, "_program") || ends_with(name, "url") ||
                                     ends_with(name, "_description") || ends_with(name, "_location") ||
                                     name.rfind("app_", 0) == 0;
        if (!names_something) continue;
        bool sender = false;
        for (const std::string& other : sent_to_only) sender = sender || other == name;
        EXPECT_NE(super_administrator_setting(which), sender) << name;
        EXPECT_EQ(super_administrator_setting(which), confinement_of(which) != setting_confinement::none) << name;
    }
    // Everyday settings stay any system administrator's.
    for (setting which : {setting::log_length, setting::log_event_sip, setting::ip_sip_udp_port,
                          setting::blacklist_attempts, setting::syslog_server_ip, setting::soap_cdr_adr})
        EXPECT_FALSE(super_administrator_setting(which)) << definition_of(which).name;
}

// A setting whose name says it trusts a client, stands in for a password or
// sets how the sign-in guard holds guesses is the super administrator's:
// with any of them another administrator would sign in as him.
TEST(setting_owners, every_setting_that_hands_out_trust_is_the_super_administrators)
{
    int trust_settings = 0;
    for (setting which : every_setting) {
        const std::string name = definition_of(which).name;
        const bool trusts = name.find("trusted") != std::string::npos || name.find("community") != std::string::npos ||
                            name.find("auth_token") != std::string::npos || name.rfind("login_", 0) == 0;
        if (!trusts) continue;
        trust_settings++;
        EXPECT_TRUE(super_administrator_setting(which)) << name;
        EXPECT_EQ(confinement_of(which), setting_confinement::trust) << name;
        // Any value may be stored: only who stores it is decided.
        EXPECT_EQ(text_of(setting_confinement_refusal(which, str("127.0.0.1 ops:pw"))), "") << name;
    }
    EXPECT_EQ(trust_settings, 9);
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
        // Owned, but any text: only who may set it is decided.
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
