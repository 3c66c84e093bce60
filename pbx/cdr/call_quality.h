// Call quality: the MOS value of a phone's voice quality report (RFC 6035
// "vq-rtcpxr" body kept in the leg's "stat"), and the 24-hour MOS graphs
// of the system, of each trunk and of each account that the leg record
// paints and the web server serves as BMP pictures. Graphs live in memory
// only. Everything runs on the control half with ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "core/string/str.h"
#include "core/text/bmp_canvas.h"
#include "runtime/sync/half_mutexes.h"
#include "server/usage_charts.h"

class atimestamp;

// MOS values are ten times the MOS (42 stands for 4.2); this one means none.
constexpr int no_mos_value = 127;
// Six-minute slots of a day, and the picture: one column a slot plus the
// closing column, one row per 0.05 MOS from 0 to 5.
constexpr int mos_day_slots = 240;
constexpr int mos_graph_width = 241;
constexpr int mos_graph_height = 101;

// Palette entries of a MOS graph.
enum mos_colour : int {
    mos_white = 0,
    mos_black = 1,       // frame and six-hour lines
    mos_grey = 2,        // hour lines and the dots at MOS 1 to 4
    mos_green = 3,       // the current slot, in a marked copy only
    mos_red = 4,         // samples of a trunk
    mos_blue = 5,        // samples of an account and of the whole system
    mos_magenta = 6,
};

// The columns of a day that show samples, each with the MOS values painted
// into it (bit m for MOS m tenths), in column order. Only painted columns
// are kept: most accounts call a few times a day, and a word for every
// column of the day cost 1.9 KB for each account that ever called, for as
// long as the server runs.
class mos_columns {
public:
    // The values painted into the column; 0 for one that shows none.
    uint64_t operator[](int column) const;
    void paint(int column, uint64_t values);
    // The column shows nothing again.
    void clear(int column);
    void clear_all();
    int painted_count() const { return int(columns.size()); }

private:
    // Two arrays rather than pairs: nine bytes a column, not sixteen.
    std::vector<uint8_t> columns;
    std::vector<uint64_t> values;
};
static_assert(mos_day_slots <= 256, "a column number fits a byte");

struct mos_graph {
    // The MOS values painted into the day's columns, not the picture: a
    // picture is 12 KB, and every account that ever called keeps its graph
    // while the server runs. The picture is drawn from these when asked for.
    mos_columns painted;
    // Red for a trunk's samples, blue otherwise.
    int colour = mos_blue;
    // A sample or a request has used the graph.
    bool used = false;
    // The last slot whose column was redrawn, counted in local six-minute
    // slots since 1970 rather than within the day: a column then belongs
    // to one day, and a graph left alone for a day or more is cleared of
    // everything older when it is next used.
    int64_t slot = 0;
};

extern mos_graph system_mos_graph GUARDED_BY(ctrl_run_mutex);
extern std::map<int, mos_graph> trunk_mos_graphs GUARDED_BY(ctrl_run_mutex);
extern std::map<int, mos_graph> account_mos_graphs GUARDED_BY(ctrl_run_mutex);
// Each domain's part of the system graph (the samples of its calls), one
// graph a domain that has had a sample since the daily clear.
extern std::map<int, mos_graph> domain_mos_graphs GUARDED_BY(ctrl_run_mutex);

// The wall clock the graphs read; tests point it at a clock they drive.
extern atimestamp (*mos_clock)();

// The MOS value of a report: the mean (rounded up) of the local and remote
// "MOSCQ" values when both lie within 1.0 to 5.0, else the one that does,
// else no_mos_value.
int parse_quality_report(const str& body);

// Paints a call of that MOS value from start to end (seconds since 1970)
// into the trunk's graph (trunk not 0), else the account's (account not 0),
// else the system's and the domain's part of it.
void add_mos_sample(int mos, int64_t start, int64_t end, int domain, int trunk, int account)
    REQUIRES(ctrl_run_mutex);
// The BMP file of the graph chosen as add_mos_sample chooses (the empty grid
// for a trunk or account without samples); with mark the current slot's
// column is shown green (in a copy).
str get_mos_graph(int trunk, int account, bool mark) REQUIRES(ctrl_run_mutex);
// The system graph of the reach: the whole system's, or what the reach's
// domains' parts of it show (for an administrator from whom the super
// administrator hid domains).
str system_mos_graph_of(const usage_reach& reach, bool mark) REQUIRES(ctrl_run_mutex);
// The empty grid over the whole system graph and its domains' parts, once a
// day.
void clear_mos_graph() REQUIRES(ctrl_run_mutex);

// The slot of a time within its local day (0 to 239) in the system's zone,
// and the slot counted from 1970 (day × 240 + slot of the day).
int mos_slot_of_time(int64_t unix_time);
int64_t mos_slot_since_1970(int64_t unix_time);
int current_mos_slot();
// Erases what one column of the day showed.
void draw_mos_grid_column(mos_graph& graph, int column);
// The picture of the graph: the grid and its samples.
bmp_image mos_graph_picture(const mos_graph& graph);
