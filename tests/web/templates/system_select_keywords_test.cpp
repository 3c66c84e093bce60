// The select boxes of system lists over seeded tables and prompt folders:
// prompts offered only when installed in the page's language (session,
// else the system's web language), domains by id with names escaped and
// only for system administrators, button profiles of the request's domain,
// and the zone list's arguments.
#include "web/templates/system_select_keywords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <string>

#include "db/table.h"
#include "pbx/calls/prompt_index.h"
#include "prov/ring_tones.h"
#include "tests/support/account_rows.h"
#include "runtime/settings/settings.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/dictionary.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class system_select_keywords : public template_test::fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        button_lists.clear();
        {
            mutex_guard guard(srv_run_mutex);
            ringtones.clear();
        }
        pnp_dialplans.clear();
        clear_accounts();
        fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, value_of(text), str("p.htm"));
        return joined(request);
    }
    static void install_prompt(const std::string& language, const std::string& name)
    {
        std::filesystem::create_directories("audio_" + language);
        std::ofstream("audio_" + language + "/" + name + ".wav") << "RIFF....WAVE";
        add_installed_audio_file(value_of(name), value_of(language));
    }
    static int add_domain(const std::string& name) REQUIRES(ctrl_run_mutex)
    {
        const int id = domains.add(false);
        domains.set(id, domains_col::name, value_of(name), false);
        return id;
    }
};

TEST_F(system_select_keywords, prompts_installed_in_the_page_language)
{
    install_prompt("de", "k86_pa");
    install_prompt("de", "k86_pc");
    install_prompt("en", "k86_pb");
    install_prompt("fr", "k86_pa");
    set_translation(str("p.htm"), str("k86_pa"), str("de"), str("Ansage A"));
    set_translation(str("p.htm"), str("k86_pc"), str("de"), str("Ansage C"));
    set_translation(str("p.htm"), str("k86_pb"), str("en"), str("Prompt B"));

    log_in(session::user, {{"lang", "de"}, {"pick", "k86_pc"}});
    EXPECT_EQ(rendered("{ssi list_avail_prompts pick k86_pa k86_pb k86_pc}"),
              "<option value=\"k86_pa\">Ansage A</option>\r\n"
              "<option value=\"k86_pc\" selected>Ansage C</option>\r\n");
    EXPECT_EQ(rendered("{ssi list_avail_prompts pick}"), "");
    EXPECT_EQ(rendered("{ssi list_avail_prompts pick k86_pb}"), "");

    // Without "lang": the system's web language, "en" when that is empty.
    log_in(session::user, {{"pick", "k86_pb"}});
    ctrl_write_registry(setting::language_web, str(), false);
    EXPECT_EQ(rendered("{ssi list_avail_prompts pick k86_pa k86_pb k86_pc}"),
              "<option value=\"k86_pb\" selected>Prompt B</option>\r\n");
    ctrl_write_registry(setting::language_web, str("fr"), false);
    EXPECT_EQ(rendered("{ssi list_avail_prompts pick k86_pa k86_pb}"), "<option value=\"k86_pa\"></option>\r\n");
}

TEST_F(system_select_keywords, domains_for_system_administrators_with_names_escaped)
{
    const int a = add_domain("a.example.com");
    const int b = add_domain("<b>x</b>");
    const std::string ids[] = {std::to_string(a), std::to_string(b)};
    for (session::session_t type : {session::super_admin, session::system_admin}) {
        log_in(type, {{"dom", ids[1].c_str()}});
        EXPECT_EQ(rendered("{ssi list_domains dom}"),
                  "<option value=\"" + ids[0] + "\">a.example.com</option>\r\n<option value=\"" + ids[1] +
                      "\" selected>&#60;b&#62;x&#60;/b&#62;</option>\r\n");
        log_in(type, {{"dom", "99"}});
        EXPECT_EQ(rendered("{ssi list_domains dom}").find("selected"), std::string::npos);
        log_in(type);
        EXPECT_EQ(rendered("{ssi list_domains}").find("selected"), std::string::npos);
    }
    // A domain the super administrator hid is offered to him alone.
    domains.set(b, domains_col::visible, str("false"), false);
    log_in(session::system_admin);
    EXPECT_EQ(rendered("{ssi list_domains}"), "<option value=\"" + ids[0] + "\">a.example.com</option>\r\n");
    log_in(session::super_admin);
    EXPECT_NE(rendered("{ssi list_domains}").find("value=\"" + ids[1] + "\""), std::string::npos);
    for (session::session_t type : {session::domain_admin, session::user}) {
        log_in(type);
        system_log_capture log({log_category::WEBSERVER});
        EXPECT_EQ(rendered("{ssi list_domains dom}"), "");
        EXPECT_EQ(log.level_of("Unknown SSI command list_domains"), 1);
    }
    domains.clear();
    log_in(session::system_admin);
    EXPECT_EQ(rendered("{ssi list_domains}"), "");
}

TEST_F(system_select_keywords, profiles_of_the_request_domain)
{
    const int mine = button_lists.add(false);
    button_lists.set(mine, button_lists_col::domain, str("3"), false);
    button_lists.set(mine, button_lists_col::name, str("Front desk"), false);
    const int other = button_lists.add(false);
    button_lists.set(other, button_lists_col::domain, str("4"), false);
    button_lists.set(other, button_lists_col::name, str("Elsewhere"), false);
    set_translation(str("p.htm"), str("none"), str("en"), str("(none)"));
    set_translation(str("p.htm"), str("auto"), str("en"), str("Chosen by model"));
    set_translation(str("p.htm"), str("auto"), str("de"), str("Nach Modell"));
    request.domain = 3;
    // The session's "domain" does not choose the list.
    log_in(session::domain_admin, {{"domain", "4"}, {"prof", std::to_string(mine).c_str()}});
    const std::string page = rendered("{ssi list_profiles prof bl none unnamed auto}");
    EXPECT_EQ(page.rfind("<select id=\"bl\" name=\"bl\" class=\"cCombo\">\r\n<option value=\"\">(none)</option>", 0), 0u)
        << page;
    EXPECT_NE(page.find("<option value=\"" + std::to_string(mine) + "\" selected=\"selected\">Front desk</option>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("Elsewhere"), std::string::npos);
    // The automatic choice in the page's words, in the session's language.
    EXPECT_NE(page.find("<option value=\"0\" >Chosen by model</option>"), std::string::npos) << page;
    EXPECT_EQ(page.find("Automatic"), std::string::npos) << page;
    log_in(session::domain_admin, {{"lang", "de"}, {"prof", std::to_string(mine).c_str()}});
    const std::string german = rendered("{ssi list_profiles prof bl none unnamed auto}");
    EXPECT_NE(german.find("<option value=\"0\" >Nach Modell</option>"), std::string::npos) << german;
}

TEST_F(system_select_keywords, time_zones_take_the_source_and_the_empty_entry)
{
    set_translation(str("timezones.xml"), str("tz_none"), str("en"), str("No zone"));
    log_in(session::user);
    const std::string page = rendered("{ssi list_timezones tz tz_none}");
    EXPECT_EQ(page.rfind("<select id=\"tz\" name=\"tz\" class=\"cCombo\"><option value=\"\">No zone</option>", 0), 0u)
        << page;
    EXPECT_EQ(rendered("{ssi list_timezones tz}").find("<option value=\"\">"), std::string::npos);
}

TEST_F(system_select_keywords, melodies_of_the_ring_tone_description)
{
    load_ring_description(str("<ringtones><tone name=\"page\" type=\"intercom\"><vendor>x</vendor></tone>"
                              "<tone name=\"classic\"/><tone name=\"b&lt;ell\"/><tone name=\"alert\" "
                              "type=\"external\"/></ringtones>"));
    ctrl_write_registry(setting::ring_description, str("ringtones.xml"), false);
    set_translation(str("ringtones.xml"), str("classic"), str("de"), str("Klassisch"));
    set_translation(str("ringtones.xml"), str("none"), str("de"), str("Keine"));
    // The current value from a session field: the account's own row.
    const int account = users.add(false);
    while (extensions.add(false) < account) {
    }
    put_extension_value(account, str("bob"), str("classic"));
    log_in(session::user, {{"lang", "de"}, {"id", std::to_string(account).c_str()}});
    EXPECT_EQ(rendered("{ssi list_melodies extensions:bob none}"),
              "<select id=\"extensions:bob\" name=\"extensions:bob\" class=\"cCombo\">"
              "<option value=\"\">Keine</option>\r\n<option value=\"alert\">alert</option>\r\n"
              "<option value=\"b&#60;ell\">b&#60;ell</option>\r\n"
              "<option value=\"classic\" selected=\"selected\">Klassisch</option>\r\n</select>");
}

TEST_F(system_select_keywords, dial_plans_in_load_order)
{
    load_dialplan_description(str("<dialplans><plan name=\"b\"/><plan name=\"A&lt;1\"/><plan name=\"us\"/>"
                                  "</dialplans>"));
    set_translation(str("dialplans.xml"), str("us"), str("de"), str("USA"));
    const int account = users.add(false);
    while (extensions.add(false) < account) {
    }
    put_extension_value(account, str("bob"), str("us"));
    log_in(session::user, {{"lang", "de"}, {"id", std::to_string(account).c_str()}});
    // The column names the box; "b" was loaded before "a<1" though it sorts
    // after it; a label without translation gives an empty first option.
    EXPECT_EQ(rendered("{ssi list_dialplans extensions:bob none}"),
              "<select id=\"bob\" name=\"bob\" class=\"cCombo\">"
              "<option value=\"\"></option>\r\n<option value=\"b\">b</option>\r\n"
              "<option value=\"a&#60;1\">a&#60;1</option>\r\n"
              "<option value=\"us\" selected=\"selected\">USA</option>\r\n</select>");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
