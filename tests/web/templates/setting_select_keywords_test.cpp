// The settings' select boxes over seeded tables: the language codes of a
// setting, hold-music sources and ring-back tones of the request's domain
// with the current value from a setting or a session field, the greeting
// choices from an extension's fields, and the domain's service flags.
#include "web/templates/setting_select_keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/table.h"
#include "runtime/settings/settings.h"
#include "tests/support/account_rows.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/dictionary.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::pieces;

const std::string mark = " selected=\"selected\"";

class setting_select_keywords : public template_test::fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_accounts();
        mohs.clear();
        audiofiles.clear();
        srvflags.clear();
        fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, value_of(text), str("set.htm"));
        return joined(request);
    }
    template <class C>
    static int add(typed_table<C>& rows, std::initializer_list<std::pair<C, std::string>> columns)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        for (const auto& [column, value] : columns) rows.set(row, column, value_of(value), false);
        return row;
    }
    // The test rows keep an extension's fields in the row of its own id.
    static int new_extension() REQUIRES(ctrl_run_mutex)
    {
        const int account = users.add(false);
        while (extensions.add(false) < account) {
        }
        set_account_type(account, str("extensions"));
        return account;
    }
    static std::string option(int value, bool selected, const std::string& label)
    {
        return "<option value=\"" + std::to_string(value) + "\"" + (selected ? mark : "") + ">" + label +
               "</option>\r\n";
    }
};

TEST_F(setting_select_keywords, languages_of_a_setting)
{
    ctrl_write_registry(setting::languages_web, str("en de  fr"), false);
    set_translation(str(), str("en"), str("en"), str("English"));
    set_translation(str(), str("de"), str("en"), str("German"));
    set_translation(str(), str("fr"), str("en"), str("French"));
    set_translation(str("usr_core_settings.htm"), str("dflt"), str("en"), str("Default"));
    log_in(session::user, {{"ui", "de"}});
    EXPECT_EQ(rendered("{ssi list_languages ui languages_web dflt}"),
              "<select id=\"ui\" name=\"ui\" class=\"cCombo\">\r\n<option value=\"\">Default</option>\r\n"
              "<option value=\"en\">English</option>\r\n<option value=\"de\"" + mark + ">German</option>\r\n"
              "<option value=\"fr\">French</option>\r\n</select>\r\n");
    EXPECT_EQ(pieces(request).size(), 6u);  // a piece per line
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi list_languages ui no_such_setting dflt}"),
              "<select id=\"ui\" name=\"ui\" class=\"cCombo\">\r\n<option value=\"\"" + mark +
                  ">Default</option>\r\n</select>\r\n");
}

TEST_F(setting_select_keywords, hold_music_and_ring_back_of_the_domain)
{
    const int other = add(mohs, {{mohs_col::name, "Other's"}, {mohs_col::domain, "4"}});
    const int shared = add(mohs, {{mohs_col::name, "Shared <tune>"}});
    const int own = add(mohs, {{mohs_col::name, "Ours"}, {mohs_col::domain, "3"}});
    // A tone is offered by its description, else by its file's name.
    const int tone = add(audiofiles, {{audiofiles_col::name, "audio_upload/7.wav"},
                                      {audiofiles_col::desc, "Bells"},
                                      {audiofiles_col::atype, "true"},
                                      {audiofiles_col::domain, "3"}});
    add(audiofiles,
        {{audiofiles_col::name, "Not a tone"}, {audiofiles_col::atype, "false"}, {audiofiles_col::domain, "3"}});
    add(audiofiles, {{audiofiles_col::name, "Unmarked"}, {audiofiles_col::domain, "3"}});
    const int everyone = add(audiofiles, {{audiofiles_col::name, "Ring"}, {audiofiles_col::atype, "true"}});
    add(audiofiles,
        {{audiofiles_col::name, "Elsewhere"}, {audiofiles_col::atype, "true"}, {audiofiles_col::domain, "4"}});
    (void)other;
    set_translation(str("set.htm"), str("none"), str("en"), str("None"));
    set_translation(str("usr_core_settings.htm"), str("none"), str("en"), str("No tone"));
    request.domain = 3;
    log_in(session::domain_admin);

    // The current value from a numbered setting.
    ctrl_write_registry(setting::blacklist_expires, value_of(std::to_string(own)), false);
    EXPECT_EQ(rendered("{ssi list_moh blacklist_expires mh none}"),
              "<select id=\"mh\" name=\"mh\" class=\"cCombo\">\r\n"
              "<option value=\"\">None</option>\r\n" +
                  option(shared, false, "Shared &#60;tune&#62;") + option(own, true, "Ours") + "</select>\r\n");
    // From the session account's own type row; nothing there marks the empty choice.
    const int account = new_extension();
    put_extension_value(account, str("moh"), value_of(std::to_string(everyone)));
    current_session().variables[str("id")] = value_of(std::to_string(account));
    const std::string box = rendered("{ssi list_ringback extensions:moh rb none}");
    const std::string empty_marked = rendered("{ssi list_ringback extensions:edest rb none}");
    EXPECT_EQ(box.substr(0, box.find("\r\n")), "<select id=\"rb\" name=\"extensions:moh\" class=\"cCombo\">");
    EXPECT_NE(box.find(option(tone, false, "Bells") + option(everyone, true, "Ring") + "</select>"),
              std::string::npos)
        << box;
    EXPECT_NE(empty_marked.find("<option value=\"\"" + mark + ">No tone</option>"), std::string::npos) << empty_marked;
    for (const char* absent : {"Not a tone", "Unmarked", "Elsewhere", "audio_upload"})
        EXPECT_EQ(box.find(absent), std::string::npos);
    // Without ID the box takes VAR's name; without LABEL it has no empty choice.
    EXPECT_EQ(rendered("{ssi list_moh blacklist_expires}"),
              "<select id=\"blacklist_expires\" name=\"blacklist_expires\" class=\"cCombo\">\r\n" +
                  option(shared, false, "Shared &#60;tune&#62;") + option(own, true, "Ours") + "</select>\r\n");
}

TEST_F(setting_select_keywords, greetings_of_the_extension)
{
    set_translation(str("g.xml"), str("greet"), str("en"), str("Greeting"));
    set_translation(str("g.xml"), str("name"), str("en"), str("Name"));
    set_translation(str("g.xml"), str("anonymous"), str("en"), str("Anonymous"));
    const int account = new_extension();
    const std::string id = std::to_string(account);
    const struct {
        const char* personal;
        const char* name_use;
        int marked;
    } cases[] = {{"x-3", "", 3}, {"x--3", "", 3}, {"", "true", 0}, {"", "false", 9}, {"x-0", "true", 0},
                 {"x-a", "", 9}, {"x", "true", 0}};
    for (const auto& c : cases) {
        put_extension_value(account, str("personal"), str(c.personal));
        put_extension_value(account, str("name_use"), str(c.name_use));
        put_extension_value(account, str("personal_greetings"), str("3 1 10 3"));
        log_in(session::user, {{"id", id.c_str()}});
        EXPECT_EQ(rendered("{ssi list_greetings gr g.xml}"),
                  "<select id=\"gr\" name=\"gr\" class=\"cCombo\">\r\n" + option(1, c.marked == 1, "Greeting 1") +
                      option(10, c.marked == 10, "Greeting 10") + option(3, c.marked == 3, "Greeting 3") +
                      option(0, c.marked == 0, "Name") + option(9, c.marked == 9, "Anonymous") + "</select>\r\n")
            << c.personal << " " << c.name_use;
    }
    // No account: only the name and the anonymous choice, anonymous marked.
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi list_greetings gr g.xml}"), "<select id=\"gr\" name=\"gr\" class=\"cCombo\">\r\n" +
                                                             option(0, false, "Name") + option(9, true, "Anonymous") +
                                                             "</select>\r\n");
}

TEST_F(setting_select_keywords, service_flags_of_the_account_domain)
{
    const auto add_flag = [&](int domain, const std::string& display, bool disabled) REQUIRES(ctrl_run_mutex) {
        const int row = add(srvflags, {{srvflags_col::display, display}});
        const int flag = users.add(false);
        set_account_type(flag, str("srvflags"));
        users.set(flag, users_col::id, value_of(std::to_string(row)), false);
        set_account_domain(flag, domain);
        if (disabled) users.set(flag, users_col::disabled, str("true"), false);
        return flag;
    };
    const int night = add_flag(3, "Night <mode>", false);
    const int day = add_flag(3, "Day", false);
    add_flag(3, "Disabled", true);
    add_flag(4, "Elsewhere", false);
    const int account = new_extension();
    set_account_domain(account, 3);
    set_translation(str("set.htm"), str("none"), str("en"), str("None"));
    set_translation(str("set.htm"), str("specify_text"), str("en"), str("Specify"));
    log_in(session::user, {{"id", std::to_string(account).c_str()}});
    const struct {
        std::string current;
        bool specify;
        int marked;
    } cases[] = {{std::to_string(day), false, day}, {"specify", true, 0}, {"", false, 0}};
    for (const auto& c : cases) {
        put_extension_value(account, str("edest"), value_of(c.current));
        EXPECT_EQ(rendered("{ssi list_flags edest none specify_text pick}"),
                  "<select id=\"edest\" name=\"edest\" onChange=\"pick(this);\" class=\"cCombo\">\r\n"
                  "<option value=\"\">None</option>\r\n<option value=\"specify\"" +
                      std::string(c.specify ? mark : "") + ">Specify</option>\r\n" +
                      option(night, c.marked == night, "Night &#60;mode&#62;") + option(day, c.marked == day, "Day") +
                      "</select>\r\n")
            << c.current;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
