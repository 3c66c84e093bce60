// Tests of the per-zone parameters that phone templates and other features
// ask for.
#include "runtime/locale/timezone_parameters.h"

#include <gtest/gtest.h>

#include "core/string/str.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/runtime/locale/locale_test_zones.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class timezone_parameters_test : public ::testing::Test {
protected:
    void SetUp() override { load_test_zones(); }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_setting(setting::timezone, str());
        ctrl_write_setting(setting::ntp_host, str());
        ctrl_write_setting(setting::ip_ntp_port, str());
    }
};

}  // namespace

TEST_F(timezone_parameters_test, parameters_of_the_zones)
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
        // The weekday rule's date: the second week starts on the 8th, the
        // first on the 1st; the last week's flag goes with 22.
        {"US", "dst-start-date", "8"},
        {"US", "dst-stop-date", "1"},
        {"Central", "dst-start-date", "22"},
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
        {"Fixed", "dst-start-date", "21"},
        {"Fixed", "dst-stop-date", "22"},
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

TEST_F(timezone_parameters_test, ntp_address_facing_the_phone)
{
    mutex_guard control(ctrl_run_mutex);
    const str phone4(10, 0, 0, 9);
    const str phone6 = parse_ip_address(str("fd00::9"));
    // Explicit routes decide the local address without asking the host.
    update_ip_routing_list(str("10.0.0.0/255.0.0.0/10.0.0.1 fd00::/64/fd00::1"));
    ctrl_write_setting(setting::ntp_host, str("pool.ntp.example"));

    ctrl_write_setting(setting::ip_ntp_port, str("123"));
    EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone4), str("10.0.0.1"));
    EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone6), str("fd00::1"));
    ctrl_write_setting(setting::ip_ntp_port, str("5000"));
    EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone4), str("10.0.0.1:5000"));
    EXPECT_EQ(get_parameter(str("US"), str("NTP-ADR"), phone6), str("[fd00::1]:5000"));
    for (const char* not_a_port : {"", "12a", "port"}) {
        ctrl_write_setting(setting::ip_ntp_port, str(not_a_port));
        EXPECT_EQ(get_parameter(str("US"), str("ntp-adr"), phone4), str("pool.ntp.example")) << not_a_port;
    }
    EXPECT_EQ(get_parameter(str("Nowhere"), str("ntp-adr"), phone4), str());
    update_ip_routing_list(str());
}

}  // namespace VANTREL_TEST_FILE_ID
