// Zones shared by the locale tests: a US-style rule, a southern rule across
// the new year, last-Sunday and fixed-date rules, a half-hour offset and a
// zone whose rule fields are set but whose saving is 0.
#pragma once

#include "core/string/str.h"
#include "runtime/locale/timezone_table.h"

inline const char* const test_zones_xml = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- zones for the tests -->
<timezones>
  <zone name="US">
    <gmt_offset>-18000</gmt_offset>
    <dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month>
    <dst_start_day>0</dst_start_day>
    <dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>2</dst_start_week_of_month>
    <dst_start_time>02:00</dst_start_time>
    <dst_stop_month>11</dst_stop_month>
    <dst_stop_day>0</dst_stop_day>
    <dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month>
    <dst_stop_time>02:00</dst_stop_time>
    <ampm>12</ampm>
  </zone>
  <zone name="South">
    <gmt_offset>36000</gmt_offset>
    <dst_offset>3600</dst_offset>
    <dst_start_month>10</dst_start_month>
    <dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>1</dst_start_week_of_month>
    <dst_start_time>02:00</dst_start_time>
    <dst_stop_month>4</dst_stop_month>
    <dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month>
    <dst_stop_time>03:00</dst_stop_time>
  </zone>
  <zone name="Central">
    <gmt_offset>3600</gmt_offset>
    <dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month>
    <dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>LAST</dst_start_week_of_month>
    <dst_start_time>02:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month>
    <dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month>
    <dst_stop_time>03:00</dst_stop_time>
  </zone>
  <zone name="Fixed">
    <gmt_offset>7200</gmt_offset>
    <dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month>
    <dst_start_day>21</dst_start_day>
    <dst_start_time>00:00</dst_start_time>
    <dst_stop_month>9</dst_stop_month>
    <dst_stop_day>22</dst_stop_day>
    <dst_stop_time>00:00</dst_stop_time>
  </zone>
  <zone name="Half">
    <gmt_offset>-12600</gmt_offset>
    <dst_offset>0</dst_offset>
  </zone>
  <zone name="NoSaving">
    <gmt_offset>19800</gmt_offset>
    <dst_offset>0</dst_offset>
    <dst_start_month>3</dst_start_month>
    <dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>1</dst_start_week_of_month>
    <dst_stop_month>10</dst_stop_month>
    <dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>1</dst_stop_week_of_month>
  </zone>
</timezones>
)";

// Replaces whatever the table holds by the zones of the text.
inline void load_test_zones(const char* xml = test_zones_xml)
{
    timezone_table.clear();
    timezone_dict = str("timezones.xml");
    load_timezones_from(str(xml));
}
