// The day charts: the file form that ImageMagick reads (241 x 101, 16
// colours, 12,642 bytes), the grid, the marker, the step lines of the usage
// and traffic series on a common scale (counts near the int limit included),
// the CPU bars under the limit line, and the peaks.
#include "server/usage_charts.h"

#include <climits>
#include <cstdio>
#include <filesystem>

#include "core/text/bmp_canvas.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/statistics.h"
#include "server/trunk_usage.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

constexpr int file_size = 12642;
constexpr int pixel_offset = 118;
constexpr int row_bytes = 124;

// The palette entry of pixel (x, y) of a 4-bit BMP; y = 0 is the bottom row.
int pixel(const str& bmp, int x, int y)
{
    const int at = pixel_offset + y * row_bytes + x / 2;
    const int byte = static_cast<unsigned char>(bmp[at]);
    return x % 2 == 0 ? byte >> 4 : byte & 15;
}

// The pixels of one column, bottom up, as a string of palette digits.
std::string column(const str& bmp, int x, int from, int to)
{
    std::string result;
    for (int y = from; y <= to; y++) result += char('0' + pixel(bmp, x, y));
    return result;
}

void clear_day_series() REQUIRES(ctrl_run_mutex)
{
    for (int slot = 0; slot < day_slots; slot++) {
        performance_avg[slot] = 0;
        performance_max[slot] = 0;
        sip_traffic[slot] = 0;
        web_traffic[slot] = 0;
    }
}

class usage_charts_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_day_series();
        day_slot = 0;
        registrations_usage.clear();
        calls_usage(str()).clear();
        calls_usage(str("7")).clear();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        SetUp();
        ctrl_write_setting(setting::performance_limit, str(definition_of(setting::performance_limit).default_value));
    }
};

TEST_F(usage_charts_test, every_chart_is_a_bmp_file_that_imagemagick_reads)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("identify");
    calls_usage(str()).first[10] = 4;
    sip_traffic[3] = 9;
    performance_max[5] = 70;
    day_slot = 42;
    working_folder folder;
    // With the number of distinct colours each uses (the two greens are one
    // colour): white, black and grey, the marker, then the series drawn.
    const struct {
        const char* name;
        str bytes;
        const char* colours;
    } charts[] = {
        {"performance.bmp", performance_graph(), "5"},
        {"calls.bmp", calls_graph(str(), usage_reach{}), "6"},
        {"registrations.bmp", registrations_graph(usage_reach{}), "4"},
        {"traffic.bmp", traffic_graph(usage_reach{}), "6"},
    };
    for (const auto& chart : charts) {
        ASSERT_EQ(chart.bytes.length(), file_size) << chart.name;
        EXPECT_EQ(text(chart.bytes.leftstr(2)), "BM");
        write_text(folder.folder / chart.name, text(chart.bytes));
        const std::string described = command_output("identify -format '%m %w %h %k' " +
                                                     (folder.folder / chart.name).string() + " 2>&1");
        // A version 3 BMP (40-byte header) of the chart's size.
        EXPECT_EQ(described, std::string("BMP3 241 101 ") + chart.colours) << chart.name;
    }
}

TEST_F(usage_charts_test, the_background_grid_and_the_marker)
{
    mutex_guard control(ctrl_run_mutex);
    const str empty = registrations_graph(usage_reach{});
    EXPECT_EQ(column(empty, 0, 0, 3), "1111");     // midnight, black
    EXPECT_EQ(pixel(empty, 60, 30), 1);            // 6 o'clock
    EXPECT_EQ(pixel(empty, 240, 30), 1);           // the end of the day
    EXPECT_EQ(pixel(empty, 10, 30), 2);            // 1 o'clock, grey
    EXPECT_EQ(pixel(empty, 230, 30), 2);           // 23 o'clock
    EXPECT_EQ(pixel(empty, 5, 25), 2);             // 25 percent
    EXPECT_EQ(pixel(empty, 5, 75), 2);
    EXPECT_EQ(pixel(empty, 5, 50), 1);             // 50 percent wins over the hour lines
    EXPECT_EQ(pixel(empty, 10, 50), 1);
    EXPECT_EQ(pixel(empty, 5, 100), 1);
    EXPECT_EQ(pixel(empty, 5, 30), 0);
    EXPECT_EQ(pixel(empty, 11, 30), 0);
    // No data, no marker at slot 0: nothing but the grid.
    for (int x = 1; x < 240; x++)
        if (x % 10 != 0) {
            EXPECT_EQ(pixel(empty, x, 33), 0) << x;
        }

    day_slot = 100;
    const str marked = registrations_graph(usage_reach{});
    EXPECT_EQ(column(marked, 101, 0, 0), "1");
    EXPECT_EQ(column(marked, 101, 1, 99), std::string(99, '6'));
    EXPECT_EQ(column(marked, 101, 100, 100), "1");
    EXPECT_EQ(pixel(marked, 100, 30), 2);
}

TEST_F(usage_charts_test, series_are_step_lines_on_a_common_scale)
{
    mutex_guard control(ctrl_run_mutex);
    trunk_usage& usage = calls_usage(str("7"));
    usage.first[0] = 2;
    usage.first[1] = 4;  // the peak: the top row
    usage.first[2] = 1;
    usage.second[0] = 1;
    EXPECT_EQ(calls_peak(str("7"), usage_reach{}), 4);
    const str chart = calls_graph(str("7"), usage_reach{});
    // First series (blue): 50 % at x 0, a join up to 100 % at x 1, down to
    // 25 % at x 2 and to 0 from x 3 on; the last column closes it.
    EXPECT_EQ(pixel(chart, 0, 50), 4);
    EXPECT_EQ(column(chart, 1, 51, 99), std::string(49, '4'));
    EXPECT_EQ(pixel(chart, 1, 100), 4);
    EXPECT_EQ(column(chart, 2, 26, 99), std::string(74, '4'));
    EXPECT_EQ(pixel(chart, 2, 25), 4);
    EXPECT_EQ(pixel(chart, 3, 12), 4);
    EXPECT_EQ(pixel(chart, 4, 12), 0);
    // Second series (red, drawn last): 25 % at x 0, then 0.
    EXPECT_EQ(pixel(chart, 0, 25), 5);
    EXPECT_EQ(column(chart, 1, 0, 24), std::string(25, '5'));
    EXPECT_EQ(pixel(chart, 120, 0), 5);
    EXPECT_EQ(pixel(chart, 240, 0), 5);
    EXPECT_EQ(pixel(chart, 240, 1), 1);

    // Counts near the int limit are scaled without wrapping.
    usage.first[0] = INT_MAX;
    usage.first[1] = INT_MAX / 2;
    usage.first[2] = 0;
    usage.second[0] = 0;
    const str large = calls_graph(str("7"), usage_reach{});
    EXPECT_EQ(pixel(large, 0, 100), 4);
    EXPECT_EQ(pixel(large, 1, 50), 4);
    EXPECT_EQ(column(large, 1, 51, 99), std::string(49, '4'));
}

TEST_F(usage_charts_test, chart_series_widths_and_a_scale_of_zero)
{
    bmp_image image = chart_background();
    const int values[] = {1, 3, 0};
    // 3 values: 80 pixels each; 1 of 3 is row 33.
    chart_series(image, 3, values, 3, chart_first);
    EXPECT_EQ(image.get_pixel(0, 33), chart_first);
    EXPECT_EQ(image.get_pixel(79, 33), chart_first);
    EXPECT_EQ(image.get_pixel(80, 100), chart_first);
    EXPECT_EQ(image.get_pixel(160, 0), chart_first);
    EXPECT_EQ(image.get_pixel(239, 0), chart_first);
    EXPECT_EQ(image.get_pixel(240, 0), chart_first);

    bmp_image untouched = chart_background();
    chart_series(untouched, 0, values, 3, chart_first);
    chart_series(untouched, -1, values, 3, chart_first);
    EXPECT_EQ(untouched.to_bmp(), chart_background().to_bmp());
}

TEST_F(usage_charts_test, performance_bars_and_the_limit_line)
{
    mutex_guard control(ctrl_run_mutex);
    performance_avg[10] = 20;
    performance_max[10] = 35;
    performance_avg[11] = 40;
    performance_max[11] = 40;
    performance_max[12] = 250;  // out of range: kept within the chart
    const struct {
        const char* limit;
        int row;  // -1: no line
    } cases[] = {{"50", 50}, {"30", 30}, {"1", 1}, {"99", 99}, {"0", -1}, {"100", -1}, {"", -1}, {"x", -1}};
    for (const auto& c : cases) {
        ctrl_write_setting(setting::performance_limit, str(c.limit));
        const str chart = performance_graph();
        if (c.row >= 0) {
            EXPECT_EQ(pixel(chart, 5, c.row), 4) << c.limit;
            EXPECT_EQ(pixel(chart, 240, c.row), 4) << c.limit;
        } else {
            EXPECT_EQ(pixel(chart, 5, 30), 0) << c.limit;
        }
        EXPECT_EQ(column(chart, 10, 1, 20), std::string(20, '3')) << c.limit;
        EXPECT_EQ(column(chart, 10, 21, 35), std::string(15, '4')) << c.limit;
        EXPECT_EQ(column(chart, 11, 1, 40), std::string(40, '3')) << c.limit;
        EXPECT_EQ(pixel(chart, 11, 41), c.row == 41 ? 4 : 0) << c.limit;
        EXPECT_EQ(column(chart, 12, 1, 100), std::string(100, '4')) << c.limit;
        EXPECT_EQ(pixel(chart, 10, 0), 1) << c.limit;
    }
}

TEST_F(usage_charts_test, traffic_and_its_peak)
{
    mutex_guard control(ctrl_run_mutex);
    EXPECT_EQ(traffic_peak(usage_reach{}), 0);
    sip_traffic[0] = 50;
    web_traffic[1] = 100;
    EXPECT_EQ(traffic_peak(usage_reach{}), 100);
    const str chart = traffic_graph(usage_reach{});
    EXPECT_EQ(pixel(chart, 0, 50), 5);       // SIP, red
    EXPECT_EQ(pixel(chart, 1, 100), 4);      // web, blue
    EXPECT_EQ(pixel(chart, 1, 0), 4);        // web's join starts on the bottom row, over SIP's
    registrations_usage.first[3] = 6;
    registrations_usage.second[4] = 9;
    EXPECT_EQ(registrations_peak(usage_reach{}), 9);
    EXPECT_EQ(calls_peak(str("never recorded"), usage_reach{}), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
