// Tests of the zone choice lists: HTML options, JSON objects and the JSON
// array of names, with outside texts escaped.
#include "web/pages/timezone_options.h"

#include <gtest/gtest.h>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// 26 February 2016 10:11:53 UTC.
atimestamp fixed_clock()
{
    return atimestamp(1456481513u);
}

class timezone_list_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        load_test_zones();
        timezone_list_clock = fixed_clock;
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        timezone_list_clock = atimestamp::now;
        ctrl_write_setting(setting::timezone, str());
        clear_translations();
    }

    session web_session;
};



}  // namespace

TEST_F(timezone_list_test, html_options_in_file_order)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::timezone, str("South"));
    set_translation(str("timezones.xml"), str("US"), str("de"), str("Ostküste"));
    set_translation(str("timezones.xml"), str("choose"), str("de"), str("Bitte wählen"));
    const str expected(
        "<select id=\"timezone\" name=\"timezone\" class=\"cCombo\">"
        "<option value=\"\">Bitte wählen</option>\r\n"
        "<option value=\"US\">Ostküste - 2/26 05:11</option>\r\n"
        "<option value=\"South\" selected=\"selected\"> - 2/26 21:11</option>\r\n"
        "<option value=\"Central\"> - 2/26 11:11</option>\r\n"
        "<option value=\"Fixed\"> - 2/26 12:11</option>\r\n"
        "<option value=\"Half\"> - 2/26 06:41</option>\r\n"
        "<option value=\"NoSaving\"> - 2/26 15:41</option>\r\n"
        "<option value=\"GMT\"> - 2/26 10:11</option>\r\n"
        "</select>");
    EXPECT_EQ(get_timezone_options(web_session, str("timezone"), str("choose"), str("de")), expected);

    // Without a label there is no empty option; a field that is no setting
    // takes its current value from the session.
    web_session.variables[str("tz")] = str("Half");
    const str list = get_timezone_options(web_session, str("tz"), str(), str("de"));
    EXPECT_EQ(list.find("<option value=\"\">"), -1);
    EXPECT_GE(list.find("<option value=\"Half\" selected=\"selected\">"), 0);
    EXPECT_EQ(list.find("<option value=\"South\" selected"), -1);
}

TEST_F(timezone_list_test, json_options_in_name_order)
{
    mutex_guard control(ctrl_run_mutex);
    load_test_zones("<timezones><zone name=\"US\"><gmt_offset>-18000</gmt_offset></zone>"
                    "<zone name=\"Asia\"><gmt_offset>32400</gmt_offset></zone></timezones>");
    ctrl_write_setting(setting::timezone, str("US"));
    set_translation(str("timezones.xml"), str("Asia"), str("en"), str("Tokyo"));
    EXPECT_EQ(get_json_timezone_options(web_session, str("timezone"), str(), str()),
              str("{ \"name\":\"\", \"value\":\"\", \"selected\":\"true\" },"
                  "{ \"name\":\"Tokyo - 2/26 19:11\", \"value\":\"Asia\", \"selected\":\"false\" },"
                  "{ \"name\":\" - 2/26 10:11\", \"value\":\"GMT\", \"selected\":\"false\" },"
                  "{ \"name\":\" - 2/26 05:11\", \"value\":\"US\", \"selected\":\"true\" }"));
    set_translation(str("timezones.xml"), str("none"), str("en"), str("(none)"));
    const str labelled = get_json_timezone_options(web_session, str("timezone"), str("none"), str("en"));
    const str first("{ \"name\":\"(none)\", \"value\":\"\", \"selected\":\"false\" },");
    EXPECT_EQ(labelled.leftstr(first.length()), first);
    EXPECT_EQ(get_timezone_list(), str("[\"Asia\",\"GMT\",\"US\"]"));
}

TEST_F(timezone_list_test, outside_texts_are_escaped)
{
    // Zone names come from a file an administrator may replace, and the
    // dictionary and field names from pages: none may break the markup.
    load_test_zones(R"(<timezones><zone name="a&lt;b&gt;&amp;&quot;c\"><gmt_offset>0</gmt_offset></zone></timezones>)");
    const str name("a<b>&\"c\\");
    ASSERT_EQ(timezone_table.count(name), 1u);
    set_translation(str("timezones.xml"), name, str("en"), str("<i>zone</i>"));
    set_translation(str("timezones.xml"), str("pick"), str("en"), str("<b>pick</b>"));

    const str html = get_timezone_options(web_session, str("f\"x"), str("pick"), str("en"));
    EXPECT_GE(html.find("<select id=\"f&quot;x\" name=\"f&quot;x\""), 0) << text_of(html);
    EXPECT_GE(html.find("<option value=\"\">&lt;b&gt;pick&lt;/b&gt;</option>"), 0);
    EXPECT_GE(html.find("<option value=\"a&lt;b&gt;&amp;&quot;c\\\">&lt;i&gt;zone&lt;/i&gt; - 2/26 10:11</option>"),
              0);

    const str json = get_json_timezone_options(web_session, str("f"), str(), str("en"));
    EXPECT_GE(json.find("{ \"name\":\"<i>zone</i> - 2/26 10:11\", \"value\":\"a<b>&\\\"c\\\\\""), 0);
    EXPECT_EQ(get_timezone_list(), str("[\"GMT\",\"a<b>&\\\"c\\\\\"]"));
}

}  // namespace VANTREL_TEST_FILE_ID
