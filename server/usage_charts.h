// The charts of the last 24 hours as BMP files: calls, registrations, media
// CPU performance and traffic, 241 x 101 pixels at 4 bits, one pixel per
// 6-minute slot. The web server serves them as "calls.bmp",
// "registrations.bmp", "performance.bmp" and "traffic.bmp"; the daily
// performance e-mail carries them. ctrl_run_mutex held throughout.
#pragma once
#include "runtime/sync/half_mutexes.h"

#include <vector>

class str;
class bmp_image;
class trunk_usage;

// Whose calls and registrations a chart or a peak counts: the whole
// system's, or the sum of the listed domains' (for an administrator from
// whom the super administrator hid domains). Every face names one, so that
// none shows the whole system by leaving it out.
struct usage_reach {
    bool whole_system = true;
    std::vector<int> domains;
};

constexpr int chart_width = 241;
constexpr int chart_height = 101;

// Palette entries of every chart.
enum chart_colour : int {
    chart_background_colour = 0,  // white
    chart_main_grid = 1,          // black: every 6 hours, 0, 50 and 100 percent
    chart_minor_grid = 2,         // light grey: the other hours, 25 and 75 percent
    chart_average = 3,            // green: average CPU bars
    chart_first = 4,              // blue: first series, CPU maximum, limit, HTTP
    chart_second = 5,             // red: second series, SIP traffic
    chart_marker = 6,             // green: the current slot
};

// The background every chart starts from, built on first use and kept.
const bmp_image& chart_background();
// The marker of the current slot (none while it is 0).
void chart_marker_line(bmp_image& image, int slot);
// A step line of n values scaled so that scale_max is the top row; nothing
// when scale_max is not positive.
void chart_series(bmp_image& image, int scale_max, const int* values, int n, int colour);

// Background, marker and both series of a usage record on their common scale.
str usage_chart(const trunk_usage& usage) REQUIRES(ctrl_run_mutex);
// The calls chart of a trunk id, or (empty name) of the reach.
str calls_graph(const str& name, const usage_reach& reach) REQUIRES(ctrl_run_mutex);
str registrations_graph(const usage_reach& reach) REQUIRES(ctrl_run_mutex);
// CPU average and maximum bars under the limit line of setting performance_limit.
str performance_graph() REQUIRES(ctrl_run_mutex);
// SIP packets and web requests per slot of the reach.
str traffic_graph(const usage_reach& reach) REQUIRES(ctrl_run_mutex);

// The highest value of each chart's series, from 0.
int calls_peak(const str& name, const usage_reach& reach) REQUIRES(ctrl_run_mutex);
int registrations_peak(const usage_reach& reach) REQUIRES(ctrl_run_mutex);
int traffic_peak(const usage_reach& reach) REQUIRES(ctrl_run_mutex);
