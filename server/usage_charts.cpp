// Drawing of the day charts: a shared background with the hour and percent
// grid, the marker of the current slot, step lines for the usage and traffic
// series and bars for the CPU figures; each chart is returned as BMP bytes.
#include "server/usage_charts.h"

#include <climits>
#include <cstdint>

#include "core/text/bmp_canvas.h"
#include "server/settings.h"
#include "server/statistics.h"
#include "server/trunk_usage.h"

namespace {

constexpr int top_row = chart_height - 1;
constexpr int right_column = chart_width - 1;
constexpr int slots_per_hour = 10;

bmp_image& base_image()
{
    static bmp_image& image = *new bmp_image;
    return image;
}

// The row of a value on a scale whose maximum is the top row; computed in
// 64 bits so that large counts cannot wrap, and kept within the chart so
// that a stray value cannot make the step line walk for ever.
int row_of(int value, int scale_max)
{
    int64_t row = int64_t(value) * top_row / scale_max;
    if (row < 0) row = 0;
    if (row > top_row) row = top_row;
    return int(row);
}

int percent_row(int value)
{
    if (value < 0) return 0;
    return value > top_row ? top_row : value;
}

int highest(const int* values, int n)
{
    int result = 0;
    for (int i = 0; i < n; i++)
        if (values[i] > result) result = values[i];
    return result;
}

// The traffic of the reach: the whole system's series, or the slot-by-slot
// sum of its domains' (bounded as a slot's count is).
struct traffic_series {
    bool whole_system = true;
    int sip_sum[day_slots] = {};
    int web_sum[day_slots] = {};
    const int* sip() const REQUIRES(ctrl_run_mutex) { return whole_system ? sip_traffic : sip_sum; }
    const int* web() const REQUIRES(ctrl_run_mutex) { return whole_system ? web_traffic : web_sum; }
};

int bounded_sum(int a, int b)
{
    const int64_t sum = int64_t(a) + b;
    return sum > INT_MAX ? INT_MAX : int(sum);
}

traffic_series traffic_of(const usage_reach& reach) REQUIRES(ctrl_run_mutex)
{
    traffic_series series;
    series.whole_system = reach.whole_system;
    if (reach.whole_system) return series;
    for (int domain : reach.domains) {
        const auto found = traffic_of_domains.find(domain);
        if (found == traffic_of_domains.end()) continue;
        for (int slot = 0; slot < day_slots; slot++) {
            series.sip_sum[slot] = bounded_sum(series.sip_sum[slot], found->second.sip[slot]);
            series.web_sum[slot] = bounded_sum(series.web_sum[slot], found->second.web[slot]);
        }
    }
    return series;
}

}  // namespace

const bmp_image& chart_background()
{
    bmp_image& image = base_image();
    if (!image.empty()) return image;
    image.init(chart_width, chart_height, 4);
    image.set_palette(chart_background_colour, 255, 255, 255);
    image.set_palette(chart_main_grid, 0, 0, 0);
    image.set_palette(chart_minor_grid, 192, 192, 192);
    image.set_palette(chart_average, 0, 255, 0);
    image.set_palette(chart_first, 255, 0, 0);
    image.set_palette(chart_second, 0, 0, 255);
    image.set_palette(chart_marker, 0, 255, 0);
    for (int hour = 0; hour <= 24; hour++)
        if (hour % 6 != 0) image.vline(hour * slots_per_hour, 0, chart_minor_grid, chart_height);
    image.hline(0, 25, chart_minor_grid, chart_width);
    image.hline(0, 75, chart_minor_grid, chart_width);
    for (int x = 0; x <= right_column; x += 6 * slots_per_hour) image.vline(x, 0, chart_main_grid, chart_height);
    for (int y = 0; y <= top_row; y += 50) image.hline(0, y, chart_main_grid, chart_width);
    return image;
}

void chart_marker_line(bmp_image& image, int slot)
{
    if (slot != 0) image.vline(slot + 1, 1, chart_marker, top_row - 1);
}

void chart_series(bmp_image& image, int scale_max, const int* values, int n, int colour)
{
    if (scale_max <= 0 || n <= 0) return;
    const int width = day_slots / n;
    int x = 0;
    int y = row_of(values[0], scale_max);
    for (int i = 0; i < n; i++) {
        const int target = row_of(values[i], scale_max);
        while (y != target) {
            image.set_pixel(x, y, colour);
            y += target > y ? 1 : -1;
        }
        for (int step = 0; step < width; step++) image.set_pixel(x++, y, colour);
    }
    image.vline(x, 0, colour, y + 1);
}

str usage_chart(const trunk_usage& usage)
{
    bmp_image image = chart_background();
    chart_marker_line(image, day_slot);
    const int scale_max = usage_max(usage);
    chart_series(image, scale_max, usage.first, trunk_usage::slots, chart_first);
    chart_series(image, scale_max, usage.second, trunk_usage::slots, chart_second);
    return image.to_bmp();
}

str calls_graph(const str& name, const usage_reach& reach)
{
    if (!name.empty() || reach.whole_system) return usage_chart(calls_usage(name));
    return usage_chart(summed_domain_calls(reach.domains));
}

str registrations_graph(const usage_reach& reach)
{
    if (reach.whole_system) return usage_chart(registrations_usage);
    return usage_chart(summed_domain_registrations(reach.domains));
}

str performance_graph()
{
    bmp_image image = chart_background();
    const str limit_text = ctrl_read_registry(setting::performance_limit);
    const int limit = limit_text.to_int();
    if (!limit_text.empty() && limit >= 1 && limit <= 99) image.hline(0, limit, chart_first, chart_width);
    chart_marker_line(image, day_slot);
    for (int x = 0; x < day_slots; x++) {
        const int average = percent_row(performance_avg[x]);
        const int maximum = percent_row(performance_max[x]);
        for (int y = 1; y <= average; y++) image.set_pixel(x, y, chart_average);
        for (int y = average + 1; y <= maximum; y++) image.set_pixel(x, y, chart_first);
    }
    return image.to_bmp();
}

str traffic_graph(const usage_reach& reach)
{
    bmp_image image = chart_background();
    chart_marker_line(image, day_slot);
    const traffic_series series = traffic_of(reach);
    const int scale_max = traffic_peak(reach);
    chart_series(image, scale_max, series.sip(), day_slots, chart_second);
    chart_series(image, scale_max, series.web(), day_slots, chart_first);
    return image.to_bmp();
}

int calls_peak(const str& name, const usage_reach& reach)
{
    if (!name.empty() || reach.whole_system) return usage_max(calls_usage(name));
    return usage_max(summed_domain_calls(reach.domains));
}

int registrations_peak(const usage_reach& reach)
{
    if (reach.whole_system) return usage_max(registrations_usage);
    return usage_max(summed_domain_registrations(reach.domains));
}

int traffic_peak(const usage_reach& reach)
{
    const traffic_series series = traffic_of(reach);
    const int sip = highest(series.sip(), day_slots);
    const int web = highest(series.web(), day_slots);
    return sip > web ? sip : web;
}
