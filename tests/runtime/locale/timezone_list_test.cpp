// Tests of the zone choice lists (HTML, JSON, names) and of the per-zone
// parameters that phone templates and other features ask for.
#include "runtime/locale/timezone_list.h"

#include <gtest/gtest.h>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "server/settings.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/web_server_stub.h"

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
        timezone_list_clock = atimestamp::now;
        ctrl_write_setting(205, str());
        ctrl_write_setting(206, str());
        ctrl_write_setting(207, str());
        clear_translations();
    }

    session web_session;
};

}  // namespace

TEST_F(timezone_list_test, parameters_of_the_zones)
{
    // Zones for the corners the shared set lacks: an offset no phone menu
    // lists, fixed days a phone can name by week, and names for "enum".
    load_timezones_from(str(R"(<timezones>
  <zone name="Odd"><gmt_offset>45900</gmt_offset></zone>
  <zone name="Dayp"><dst_offset>3600</dst_offset><dst_start_day>3</dst_start_day>
    <dst_stop_day>5</dst_stop_day><dst_start_time>01:30</dst_start_time></zone>
  <zone name="B"/><zone name="c"/>
</timezones>)"));
    struct case_t {
        const char* zone;
        const char* parameter;
        const char* value;
    } cases[] = {
        {"US", "gmt-offset", "-18000"},
        {"US", "GMT-OFFSET", "-18000"},
        {"US", "gmt-hourminute", "-5:00"},
        {"US", "gmt-string", "GMT-05:00"},
        {"US", "dst-fixed", "0"},
        {"US", "dst-offset", "3600"},
        {"US", "dst-start-month", "3"},
        {"US", "dst-start-day", ""},
        {"US", "dst-start-day0", "0"},
        {"US", "dst-start-dayp", ""},
        {"US", "dst-start-hour", "2"},
        {"US", "dst-start-secs", "7200"},
        {"US", "dst-start-time", "02:00"},
        {"US", "dst-start-wday", "1"},
        {"US", "dst-start-last", "0"},
        {"US", "dst-start-week", "2"},
        {"US", "dst-stop-month", "11"},
        {"US", "dst-stop-week", "1"},
        {"US", "dst-stop-time", "02:00"},
        {"US", "dst-kvir", "3600 3.2.7 2:0:0 11.1.7 2:0:0"},
        {"US", "dst-zentu", "3600 3.2.7 2:0:0 11.1.7 2:0:0"},
        {"US", "dst-spa", "start=3/2/7/2:0;end=11/1/7/2:0;save=1"},
        {"US", "dst-yealink-time-zone", "-5"},
        {"US", "dst-yealink-time-type", "1"},
        {"US", "dst-yealink-start-time", "3/2/7/2"},
        {"US", "dst-yealink-stop-time", "11/1/7/2"},
        {"US", "dst-yealink-offset", "60"},
        {"US", "gmt-hour-m3", "7"},
        {"US", "gmt-hour 12", "7"},
        {"US", "dst-enable", "1"},
        {"US", "dst-enable on", "on"},
        {"US", "ampm", "12"},
        {"US", "AMPM", "12"},
        {"US", "no-such-parameter", ""},
        {"Central", "dst-kvir", "3600 3.5.7 2:0:0 10.5.7 3:0:0"},
        {"Central", "dst-spa", "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1"},
        {"Central", "dst-yealink-start-time", "3/9/7/2"},
        {"Central", "dst-start-last", "1"},
        {"Central", "dst-start-week", "9"},
        {"Central", "gmt-hour-m3", "16"},
        {"Half", "gmt-string", "GMT-03:30"},
        {"Half", "gmt-hourminute", "-3:30"},
        {"Half", "dst-yealink-time-zone", "-3:30"},
        {"Half", "gmt-hour-m3", "8"},
        {"NoSaving", "gmt-string", "GMT+05:30"},
        {"NoSaving", "dst-kvir", ""},
        {"NoSaving", "dst-spa", ""},
        {"NoSaving", "dst-enable on", "0"},
        {"NoSaving", "dst-yealink-time-zone", "+5:30"},
        {"NoSaving", "gmt-hour-m3", "23"},
        {"NoSaving", "ampm", ""},
        {"Fixed", "dst-fixed", "1"},
        {"Fixed", "dst-start-day", "21"},
        {"Fixed", "dst-start-dayp", ""},
        {"Fixed", "dst-kvir", "3600 21.3 0:0:0 22.9 0:0:0"},
        {"Fixed", "dst-spa", "start=3/21/0/0:0;end=9/22/0/0:0;save=1"},
        {"Fixed", "dst-yealink-time-type", "0"},
        {"Fixed", "dst-yealink-start-time", "3/21/0"},
        {"Fixed", "dst-yealink-stop-time", "9/22/0"},
        {"Fixed", "dst-yealink-time-zone", "+2"},
        {"GMT", "gmt-string", "GMT+00:00"},
        {"GMT", "gmt-hourminute", "0:00"},
        {"GMT", "dst-yealink-time-zone", "0"},
        {"GMT", "gmt-hour-m3", "15"},
        {"GMT", "gmt-hour -1", "-1"},
        {"Odd", "gmt-hour-m3", "15"},
        {"Odd", "dst-yealink-time-zone", "+12:45"},
        {"Dayp", "dst-start-dayp", "15"},
        {"Dayp", "dst-stop-dayp", "29"},
        {"Dayp", "dst-start-time", "01:30"},
        {"Dayp", "dst-kvir", "3600 3.0 1:30:0 5.0 0:0:0"},
        {"B", "enum 0 a=1 b=2", "2"},
        {"c", "enum 0 a=1 b=2", "0"},
        {"B", "ENUM x+y A=1 B=a+b%21", "a b!"},
        {"B", "enum", ""},
        // A zone that is not in the table gives nothing at all.
        {"Nowhere", "gmt-offset", ""},
        {"Nowhere", "dst-enable", ""},
        {"", "gmt-offset", ""},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(get_parameter(str(c.zone), str(c.parameter), str()), str(c.value)) << c.zone << " " << c.parameter;
}

TEST_F(timezone_list_test, ntp_address_facing_the_phone)
{
    const str phone4(10, 0, 0, 9);
    const str phone6 = parse_ip_address(str("fd00::9"));
    // Explicit routes decide the local address without asking the host.
    update_ip_routing_list(str("10.0.0.0/255.0.0.0/10.0.0.1 fd00::/64/fd00::1"));
    ctrl_write_setting(206, str("pool.ntp.example"));

    ctrl_write_setting(207, str("123"));
    EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone4), str("10.0.0.1"));
    EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone6), str("fd00::1"));
    ctrl_write_setting(207, str("5000"));
    EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone4), str("10.0.0.1:5000"));
    EXPECT_EQ(get_parameter(str("US"), str("NTP-ADR"), phone6), str("[fd00::1]:5000"));
    for (const char* not_a_port : {"", "12a", "port"}) {
        ctrl_write_setting(207, str(not_a_port));
        EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone4), str("pool.ntp.example")) << not_a_port;
    }
    EXPECT_EQ(get_parameter(str("Nowhere"), str("ntp-adr"), phone4), str());
    update_ip_routing_list(str());
}

TEST_F(timezone_list_test, html_options_in_file_order)
{
    ctrl_write_setting(205, str("South"));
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
    web_session.fields[str("tz")] = str("Half");
    const str list = get_timezone_options(web_session, str("tz"), str(), str("de"));
    EXPECT_EQ(list.find(str("<option value=\"\">")), -1);
    EXPECT_GE(list.find(str("<option value=\"Half\" selected=\"selected\">")), 0);
    EXPECT_EQ(list.find(str("<option value=\"South\" selected")), -1);
}

TEST_F(timezone_list_test, json_options_in_name_order)
{
    load_test_zones("<timezones><zone name=\"US\"><gmt_offset>-18000</gmt_offset></zone>"
                    "<zone name=\"Asia\"><gmt_offset>32400</gmt_offset></zone></timezones>");
    ctrl_write_setting(205, str("US"));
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
    EXPECT_GE(html.find(str("<select id=\"f&quot;x\" name=\"f&quot;x\"")), 0) << html.get_chars();
    EXPECT_GE(html.find(str("<option value=\"\">&lt;b&gt;pick&lt;/b&gt;</option>")), 0);
    EXPECT_GE(html.find(str("<option value=\"a&lt;b&gt;&amp;&quot;c\\\">&lt;i&gt;zone&lt;/i&gt; - 2/26 10:11</option>")),
              0);

    const str json = get_json_timezone_options(web_session, str("f"), str(), str("en"));
    EXPECT_GE(json.find(str("{ \"name\":\"<i>zone</i> - 2/26 10:11\", \"value\":\"a<b>&\\\"c\\\\\"")), 0);
    EXPECT_EQ(get_timezone_list(), str("[\"GMT\",\"a<b>&\\\"c\\\\\"]"));
}
