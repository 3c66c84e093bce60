// Quality reports to MOS values, and the day graphs: where a call is
// painted, the marked current slot, the BMP file (read back by ImageMagick),
// and columns that keep their day when the clock moves on.
#include "pbx/cdr/call_quality.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "db/schema.h"
#include "runtime/clock/calendar.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/mutex.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A report as RFC 6035 lays it out: session lines, then the local and the
// remote metrics, each closed by its "QualityEst" line.
std::string report(const std::string& local, const std::string& remote, const std::string& eol = "\r\n")
{
    std::string text = "VQSessionReport: CallTerm" + eol + "CallID: 6dg37f1890463" + eol +
                       "LocalID: Alice <sip:alice@atlanta.example.org>" + eol +
                       "RemoteID: Bill <sip:bill@biloxi.example.org>" + eol;
    if (!local.empty())
        text += "LocalMetrics:" + eol + "Timestamps:START=2004-10-10T18:23:43Z STOP=2004-10-01T18:26:02Z" + eol +
                "SessionDesc:PT=18 PD=G729 SR=8000 FD=20 FO=20 FPP=2 PPS=50 PLC=3 SSUP=on" + eol +
                "JitterBuffer:JBA=3 JBR=2 JBN=40 JBM=80 JBX=120" + eol + "QualityEst:" + local + eol;
    if (!remote.empty())
        text += "RemoteMetrics:" + eol + "Delay:RTD=200 ESD=140 SOWD=200 IAJ=2 MAJ=10" + eol + "QualityEst:" + remote +
                eol;
    return text;
}

TEST(quality_report, gives_one_mos_value_from_the_local_and_remote_estimates)
{
    const struct {
        std::string body;
        int mos;
    } cases[] = {
        {report("RLQ=88 RCQ=85 MOSLQ=4.1 MOSCQ=4.2", "RLQ=80 MOSLQ=3.8 MOSCQ=3.9"), 41},
        {report("MOSLQ=4.1 MOSCQ=4.2", ""), 42},
        {report("MOSCQ=0.5", "MOSCQ=0.5"), no_mos_value},
        {report("MOSCQ=0.5", "MOSCQ=3.9"), 39},
        // The mean is rounded up.
        {report("MOSCQ=4.2", "MOSCQ=4.1"), 42},
        // A whole number counts as n.0; values above 5.0 are no estimate.
        {report("MOSCQ=4", "MOSCQ=5.1"), 40},
        {report("MOSLQ=4.2", ""), no_mos_value},
        // A score of a phone's making past any sense is none, never a
        // product that wraps into one.
        {report("MOSCQ=429496730.4", "MOSCQ=3.7"), 37},
        {report("MOSCQ=4.2", "MOSCQ=3.99999999999"), 42},
        // A line before either section header belongs to neither.
        {"VQSessionReport: CallTerm\r\nQualityEst:MOSCQ=4.2\r\nCallID: x\r\n", no_mos_value},
        // Tags in any letter case, blanks around them, LF CR line ends.
        {"localmetrics:\n\r  qualityest :RLQ=90  mosCQ=3.5 \n\rREMOTEMETRICS:\n\rQualityEst:MOSCQ=3.6\n\r", 36},
        {report("MOSCQ=4.4", "MOSCQ=4.0", "\r"), 42},
        {"", no_mos_value},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_quality_report(str(c.body.c_str())), c.mos) << c.body;
}

int64_t unix_time(int year, int month, int day, int hour, int minute, int second)
{
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t& clock_now()
{
    static int64_t now = 0;
    return now;
}

// One column of a BMP file of the graph, read back from its bytes.
int bmp_pixel(const str& bmp, int x, int y)
{
    auto u32 = [&](int at) {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
               uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
    };
    const int offset = int(u32(10));
    const int stride = (mos_graph_width * 4 + 31) / 32 * 4;
    const uint8_t byte = uint8_t(bmp[offset + y * stride + x / 2]);
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

class mos_graphs : public locked_tables_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        locked_tables_fixture::SetUp();
        forget_graphs();
        at(2026, 3, 10, 10, 30, 0);
        mos_clock = [] { return atimestamp(unsigned(clock_now())); };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        mos_clock = atimestamp::now;
        forget_graphs();
        locked_tables_fixture::TearDown();
    }
    void forget_graphs() REQUIRES(ctrl_run_mutex)
    {
        system_mos_graph = mos_graph{};
        trunk_mos_graphs.clear();
        account_mos_graphs.clear();
        domain_mos_graphs.clear();
        domains.clear();
    }
    static void at(int year, int month, int day, int hour, int minute, int second)
    {
        clock_now() = unix_time(year, month, day, hour, minute, second);
    }
    // Every pixel in which the graph differs from the empty grid, as
    // "x,y:colour".
    static std::set<std::string> painted(const mos_graph& graph)
    {
        const bmp_image grid = mos_graph_picture(mos_graph{});
        const bmp_image picture = mos_graph_picture(graph);
        std::set<std::string> found;
        for (int x = 0; x < mos_graph_width; x++)
            for (int y = 0; y < mos_graph_height; y++) {
                const int colour = picture.get_pixel(x, y);
                if (colour != grid.get_pixel(x, y))
                    found.insert(std::to_string(x) + "," + std::to_string(y) + ":" + std::to_string(colour));
            }
        return found;
    }
    static std::set<std::string> sample_pixels(std::initializer_list<int> columns, int mos, int colour)
    {
        std::set<std::string> pixels;
        for (int x : columns)
            for (int y : {2 * mos, 2 * mos + 1})
                if (y < mos_graph_height)
                    pixels.insert(std::to_string(x) + "," + std::to_string(y) + ":" + std::to_string(colour));
        return pixels;
    }
};

TEST_F(mos_graphs, slots_are_six_minutes_of_the_local_day)
{
    EXPECT_EQ(mos_slot_of_time(unix_time(2026, 3, 10, 0, 0, 0)), 0);
    EXPECT_EQ(mos_slot_of_time(unix_time(2026, 3, 10, 0, 5, 59)), 0);
    EXPECT_EQ(mos_slot_of_time(unix_time(2026, 3, 10, 10, 0, 0)), 100);
    EXPECT_EQ(mos_slot_of_time(unix_time(2026, 3, 10, 23, 59, 59)), 239);
    EXPECT_EQ(current_mos_slot(), 105);
    EXPECT_EQ(mos_slot_since_1970(unix_time(2026, 3, 11, 0, 0, 0)) - mos_slot_since_1970(unix_time(2026, 3, 10, 0, 0, 0)),
              240);
}

TEST_F(mos_graphs, a_call_is_painted_over_its_slots_in_the_graph_it_belongs_to)
{
    const int64_t ten = unix_time(2026, 3, 10, 10, 0, 0);
    const struct {
        const char* name;
        int mos;
        int64_t start, end;
        int trunk, account;
        std::set<std::string> expected;
    } cases[] = {
        {"no length", 42, ten, ten, 0, 0, {}},
        {"one second", 42, ten, ten + 1, 0, 0, sample_pixels({100}, 42, mos_blue)},
        {"720 s from 10:05", 42, ten + 300, ten + 1020, 0, 0, sample_pixels({100, 101}, 42, mos_blue)},
        {"MOS 5.0: the top row only", 50, ten, ten + 60, 0, 0, sample_pixels({100}, 50, mos_blue)},
        {"MOS 1.0", 10, ten, ten + 60, 0, 0, sample_pixels({100}, 10, mos_blue)},
        {"clock set back during the call", 42, ten + 60, ten, 0, 0, {}},
        {"not yet reached", 42, ten + 2400, ten + 2460, 0, 0, {}},
        {"trunk, red", 30, ten, ten + 60, 7, 40, sample_pixels({100}, 30, mos_red)},
        {"account, blue", 30, ten, ten + 60, 0, 40, sample_pixels({100}, 30, mos_blue)},
    };
    for (const auto& c : cases) {
        forget_graphs();
        add_mos_sample(c.mos, c.start, c.end, 1, c.trunk, c.account);
        const mos_graph& graph = c.trunk != 0     ? trunk_mos_graphs[c.trunk]
                                 : c.account != 0 ? account_mos_graphs[c.account]
                                                  : system_mos_graph;
        EXPECT_EQ(painted(graph), c.expected) << c.name;
        // Only the chosen graph is touched.
        if (&graph != &system_mos_graph) {
            EXPECT_FALSE(system_mos_graph.used) << c.name;
        }
    }
}

TEST_F(mos_graphs, the_current_slot_is_marked_green_in_a_copy)
{
    at(2026, 3, 10, 12, 30, 0);
    const str marked = get_mos_graph(0, 0, true);
    ASSERT_GT(marked.length(), 54);
    EXPECT_EQ(marked.leftstr(2), "BM");
    for (int y = 0; y < mos_graph_height; y++) {
        const int expected = y == 0 || y == 100 ? mos_black : y % 20 == 0 && y < 100 ? mos_grey : mos_green;
        EXPECT_EQ(bmp_pixel(marked, 125, y), expected) << "row " << y;
        EXPECT_NE(bmp_pixel(marked, 124, y), mos_green) << "row " << y;
    }
    // The stored graph keeps its white column.
    const str plain = get_mos_graph(0, 0, false);
    EXPECT_EQ(bmp_pixel(plain, 125, 50), mos_white);
    EXPECT_TRUE(painted(system_mos_graph).empty());
}

TEST_F(mos_graphs, an_image_reader_takes_the_graph_as_a_241_by_101_bmp)
{
    REQUIRE_PEER("identify");
    const str marked = get_mos_graph(0, 0, true);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vantrel_mos_" + std::to_string(getpid()) + ".bmp");
    std::ofstream(file, std::ios::binary).write(marked.get_chars(), marked.length());
    const std::string command = "identify -format '%w %h %m %z' " + file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const size_t n = fread(line, 1, sizeof line - 1, pipe);
    const int status = pclose(pipe);
    std::filesystem::remove(file);
    ASSERT_EQ(status, 0) << std::string(line, n);
    // Width, height, the uncompressed format with a 40-byte header, depth.
    EXPECT_EQ(std::string(line, n), "241 101 BMP3 4");
}

TEST_F(mos_graphs, asking_for_the_graph_of_any_id_stores_nothing)
{
    add_mos_sample(42, unix_time(2026, 3, 10, 10, 0, 0), unix_time(2026, 3, 10, 10, 5, 0), 1, 3, 0);
    const str empty_grid = get_mos_graph(99, 0, false);
    for (int id = 1000; id < 1100; id++) EXPECT_EQ(get_mos_graph(0, id, false), empty_grid);
    EXPECT_EQ(account_mos_graphs.size(), 0u);
    EXPECT_EQ(trunk_mos_graphs.size(), 1u);
    // A graph with samples is the one served.
    EXPECT_EQ(bmp_pixel(get_mos_graph(3, 0, false), 100, 84), mos_red);
}

TEST_F(mos_graphs, an_accounts_graph_keeps_its_samples_not_a_picture)
{
    // Every account that calls keeps a graph while the server runs: the
    // graphs of 200 accounts hold no string block, the picture is drawn
    // when asked for.
    const auto allocated = [] {
        mutex_guard guard(str_mutex);
        const int64_t bytes = int64_t(str::get_allocated_size());
        return bytes;
    };
    const int64_t before = allocated();
    for (int account = 1; account <= 200; account++)
        add_mos_sample(42, unix_time(2026, 3, 10, 10, 0, 0), unix_time(2026, 3, 10, 10, 5, 0), 1, 0, account);
    EXPECT_EQ(account_mos_graphs.size(), 200u);
    EXPECT_EQ(allocated(), before);
    EXPECT_EQ(bmp_pixel(get_mos_graph(0, 7, false), 100, 84), mos_blue);
    EXPECT_EQ(bmp_pixel(get_mos_graph(0, 7, false), 101, 84), mos_white);
    // Nor a word for every column of the day: the one column painted, and
    // nothing once the day has moved past it.
    EXPECT_EQ(account_mos_graphs[7].painted.painted_count(), 1);
    add_mos_sample(30, unix_time(2026, 3, 10, 10, 0, 0), unix_time(2026, 3, 10, 10, 12, 0), 1, 0, 7);
    EXPECT_EQ(account_mos_graphs[7].painted.painted_count(), 2);
    EXPECT_EQ(bmp_pixel(get_mos_graph(0, 7, false), 100, 60), mos_blue);
    EXPECT_EQ(bmp_pixel(get_mos_graph(0, 7, false), 100, 84), mos_blue);
    at(2026, 3, 11, 12, 0, 0);
    EXPECT_EQ(get_mos_graph(0, 7, false), get_mos_graph(0, 99, false));
    EXPECT_EQ(account_mos_graphs[7].painted.painted_count(), 0);
}

TEST_F(mos_graphs, a_column_keeps_its_day)
{
    add_mos_sample(42, unix_time(2026, 3, 10, 10, 0, 0), unix_time(2026, 3, 10, 10, 5, 0), 1, 0, 0);
    const std::set<std::string> yesterday = sample_pixels({100}, 42, mos_blue);
    ASSERT_EQ(painted(system_mos_graph), yesterday);
    const struct {
        const char* name;
        int day, hour;
        bool still_shown;
    } cases[] = {
        // The rolling day: 10:00 of the day before is shown until 10:00 comes.
        {"next morning", 11, 9, true},
        // Unused since, the graph is redrawn up to today's slot.
        {"next noon", 11, 12, false},
        {"two days later, morning", 12, 9, false},
    };
    for (const auto& c : cases) {
        forget_graphs();
        at(2026, 3, 10, 10, 30, 0);
        add_mos_sample(42, unix_time(2026, 3, 10, 10, 0, 0), unix_time(2026, 3, 10, 10, 5, 0), 1, 0, 0);
        at(2026, 3, c.day, c.hour, 0, 0);
        get_mos_graph(0, 0, false);
        EXPECT_EQ(painted(system_mos_graph), c.still_shown ? yesterday : std::set<std::string>{}) << c.name;
    }
}

TEST_F(mos_graphs, the_first_sample_after_midnight_clears_the_new_days_columns_first)
{
    at(2026, 3, 10, 23, 58, 0);
    // A call over midnight is painted into the columns of both days as the
    // clock reaches them; at 23:58 only yesterday's part exists.
    add_mos_sample(30, unix_time(2026, 3, 10, 0, 6, 0), unix_time(2026, 3, 10, 0, 7, 0), 1, 0, 0);
    add_mos_sample(40, unix_time(2026, 3, 10, 23, 50, 0), unix_time(2026, 3, 10, 23, 55, 0), 1, 0, 0);
    ASSERT_EQ(painted(system_mos_graph).size(), 4u);
    at(2026, 3, 11, 0, 20, 0);
    add_mos_sample(20, unix_time(2026, 3, 10, 23, 55, 0), unix_time(2026, 3, 11, 0, 5, 0), 1, 0, 0);
    std::set<std::string> expected = sample_pixels({238}, 40, mos_blue);
    for (const std::string& pixel : sample_pixels({239, 0}, 20, mos_blue)) expected.insert(pixel);
    // Column 1 (00:06 of the day before) is today's now and was cleared.
    EXPECT_EQ(painted(system_mos_graph), expected);
}

// Another system administrator's system graph shows only the samples of
// the domains in his reach; the super administrator's shows them all.
TEST_F(mos_graphs, the_system_graph_of_some_domains_shows_their_samples_alone)
{
    const int first = add_row(domains, {{domains_col::name, "first.example.test"}});
    const int hidden = add_row(domains, {{domains_col::name, "hidden.example.test"}});
    const int64_t ten = unix_time(2026, 3, 10, 10, 0, 0);
    add_mos_sample(42, ten, ten + 60, first, 0, 0);
    add_mos_sample(20, ten + 400, ten + 460, hidden, 0, 0);
    // A trunk's sample and one of a domain that is not paint no domain's.
    add_mos_sample(30, ten, ten + 60, first, 7, 0);
    add_mos_sample(35, ten, ten + 60, hidden + 10, 0, 0);
    EXPECT_EQ(domain_mos_graphs.size(), 2u);
    EXPECT_EQ(painted(domain_mos_graphs[first]), sample_pixels({100}, 42, mos_blue));

    const str his = system_mos_graph_of(usage_reach{false, {first}}, false);
    EXPECT_TRUE(his == mos_graph_picture(domain_mos_graphs[first]).to_bmp());
    EXPECT_FALSE(his == get_mos_graph(0, 0, false));
    EXPECT_TRUE(system_mos_graph_of(usage_reach{}, false) == get_mos_graph(0, 0, false));
    // Both domains together: each one's sample, not the third's.
    mos_graph both;
    both.painted.paint(100, uint64_t(1) << 42);
    both.painted.paint(101, uint64_t(1) << 20);
    EXPECT_TRUE(system_mos_graph_of(usage_reach{false, {first, hidden}}, false) == mos_graph_picture(both).to_bmp());
    // No domain in reach: the empty grid.
    EXPECT_TRUE(system_mos_graph_of(usage_reach{false, {}}, false) == mos_graph_picture(mos_graph{}).to_bmp());

    clear_mos_graph();
    EXPECT_TRUE(domain_mos_graphs.empty());
}

TEST_F(mos_graphs, the_daily_clear_empties_the_system_graph_only)
{
    add_mos_sample(42, unix_time(2026, 3, 10, 10, 0, 0), unix_time(2026, 3, 10, 10, 5, 0), 1, 0, 0);
    add_mos_sample(42, unix_time(2026, 3, 10, 10, 0, 0), unix_time(2026, 3, 10, 10, 5, 0), 1, 3, 0);
    clear_mos_graph();
    EXPECT_TRUE(painted(system_mos_graph).empty());
    EXPECT_EQ(painted(trunk_mos_graphs[3]).size(), 2u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
