// The MOS value of a quality report and the rolling 24-hour MOS graphs.
#include "pbx/cdr/call_quality.h"

#include <algorithm>

#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"

mos_graph system_mos_graph;
std::map<int, mos_graph> trunk_mos_graphs;
std::map<int, mos_graph> account_mos_graphs;
std::map<int, mos_graph> domain_mos_graphs;
atimestamp (*mos_clock)() = atimestamp::now;

namespace {

constexpr int slot_seconds = 360;

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

// "4.2" gives 42, "4" gives 40: the whole part times ten plus the digits
// after the point as a number.
int mos_of_text(const str& text)
{
    const int point = text.find(".");
    const str whole = point < 0 ? text : text.leftstr(point);
    const str fraction = point < 0 ? str() : text.midstr(point + 1);
    // A score has a digit or two on either side of its point; a longer text
    // from a phone's report is no score, and is not multiplied.
    if (whole.length() > 2 || fraction.length() > 2) return 0;
    return whole.to_int() * 10 + fraction.to_int();
}

bool usable(int value)
{
    return value >= 10 && value <= 50;
}

int64_t floor_div(int64_t n, int64_t d)
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// The time as seconds since 1970 on the system zone's wall clock.
int64_t local_seconds(int64_t unix_time)
{
    return unix_time + get_localtime3(unix_time, get_system_timezone()).offset;
}

int64_t current_slot_since_1970()
{
    return mos_slot_since_1970(int64_t(mos_clock().get_time()));
}

int column_of(int64_t slot)
{
    return int(slot - floor_div(slot, mos_day_slots) * mos_day_slots);
}

mos_graph& choose_graph(int trunk, int account) REQUIRES(ctrl_run_mutex)
{
    if (trunk != 0) return trunk_mos_graphs[trunk];
    if (account != 0) return account_mos_graphs[account];
    return system_mos_graph;
}

// Redraws every column the clock has passed since the graph was last used,
// so that each column shows only samples of its own day. More than a day
// behind, the whole day is redrawn once.
void advance(mos_graph& graph, int64_t now_slot)
{
    if (now_slot <= graph.slot) {
        // A clock set back: the columns keep what they show until the clock
        // passes them again.
        graph.slot = now_slot;
        return;
    }
    if (now_slot - graph.slot >= mos_day_slots) {
        graph.painted.clear_all();
        graph.slot = now_slot;
        return;
    }
    while (graph.slot < now_slot) {
        graph.slot++;
        draw_mos_grid_column(graph, column_of(graph.slot));
    }
}

}  // namespace

uint64_t mos_columns::operator[](int column) const
{
    const auto at = std::lower_bound(columns.begin(), columns.end(), column);
    return at != columns.end() && *at == column ? values[size_t(at - columns.begin())] : 0;
}

void mos_columns::paint(int column, uint64_t painted)
{
    if (column < 0 || column >= mos_day_slots || painted == 0) return;
    const auto at = std::lower_bound(columns.begin(), columns.end(), column);
    const size_t index = size_t(at - columns.begin());
    if (at != columns.end() && *at == column) {
        values[index] |= painted;
        return;
    }
    columns.insert(at, uint8_t(column));
    values.insert(values.begin() + std::ptrdiff_t(index), painted);
}

void mos_columns::clear(int column)
{
    const auto at = std::lower_bound(columns.begin(), columns.end(), column);
    if (at == columns.end() || *at != column) return;
    values.erase(values.begin() + (at - columns.begin()));
    columns.erase(at);
    // A graph that shows nothing again gives its arrays back.
    if (columns.empty()) clear_all();
}

void mos_columns::clear_all()
{
    std::vector<uint8_t>().swap(columns);
    std::vector<uint64_t>().swap(values);
}

int parse_quality_report(const str& body)
{
    enum class section { none, local, remote } current = section::none;
    int local = no_mos_value;
    int remote = no_mos_value;
    int position = 0;
    const int length = body.length();
    while (position < length) {
        int end = position;
        while (end < length && body[end] != '\r' && body[end] != '\n') end++;
        const str line = body.midstr(position, end - position);
        // A line ends at CR, LF, CR LF or LF CR.
        position = end;
        if (position < length) {
            const char first = body[position++];
            if (position < length && (body[position] == '\r' || body[position] == '\n') && body[position] != first)
                position++;
        }
        const int colon = line.find(":");
        const str tag = (colon < 0 ? line : line.leftstr(colon)).trim(blanks());
        if (tag.equals_nocase("LocalMetrics")) {
            current = section::local;
        } else if (tag.equals_nocase("RemoteMetrics")) {
            current = section::remote;
        } else if (tag.equals_nocase("QualityEst") && colon >= 0 && current != section::none) {
            const str rest = line.midstr(colon + 1).trim(blanks());
            for (int n = 0;; n++) {
                const str word = rest.word(n, str(" "));
                if (word.empty()) break;
                const int equals = word.find("=");
                if (equals < 0 || !word.leftstr(equals).trim(blanks()).equals_nocase("MOSCQ")) continue;
                const int value = mos_of_text(word.midstr(equals + 1).trim(blanks()));
                (current == section::local ? local : remote) = value;
            }
        }
    }
    if (usable(local) && usable(remote)) return (local + remote + 1) / 2;
    if (usable(local)) return local;
    if (usable(remote)) return remote;
    return no_mos_value;
}

int64_t mos_slot_since_1970(int64_t unix_time)
{
    return floor_div(local_seconds(unix_time), slot_seconds);
}

int mos_slot_of_time(int64_t unix_time)
{
    return column_of(mos_slot_since_1970(unix_time));
}

int current_mos_slot()
{
    return column_of(current_slot_since_1970());
}

namespace {

void draw_grid_column(bmp_image& picture, int x)
{
    if (x % 60 == 0) {
        picture.vline(x, 1, mos_black, 100);
    } else if (x % 10 == 0) {
        picture.vline(x, 1, mos_grey, 100);
    } else {
        picture.vline(x, 1, mos_white, 99);
        for (int y : {20, 40, 60, 80}) picture.set_pixel(x, y, mos_grey);
    }
    picture.set_pixel(x, 0, mos_black);
    picture.set_pixel(x, 100, mos_black);
}

}  // namespace

void draw_mos_grid_column(mos_graph& graph, int x)
{
    graph.painted.clear(x);
}

bmp_image mos_graph_picture(const mos_graph& graph)
{
    bmp_image picture;
    picture.init(mos_graph_width, mos_graph_height, 4);
    // Blue, green, red: the order of a BMP palette entry.
    picture.set_palette(mos_white, 255, 255, 255);
    picture.set_palette(mos_black, 0, 0, 0);
    picture.set_palette(mos_grey, 192, 192, 192);
    picture.set_palette(mos_green, 0, 255, 0);
    picture.set_palette(mos_red, 0, 0, 255);
    picture.set_palette(mos_blue, 255, 0, 0);
    picture.set_palette(mos_magenta, 255, 0, 255);
    for (int column = 0; column < mos_graph_width; column++) draw_grid_column(picture, column);
    for (int x = 0; x < mos_day_slots; x++) {
        const uint64_t values = graph.painted[x];
        for (int mos = 0; mos < 64; mos++) {
            if ((values >> mos & 1) == 0) continue;
            picture.set_pixel(x, 2 * mos, graph.colour);
            picture.set_pixel(x, 2 * mos + 1, graph.colour);
        }
    }
    return picture;
}

namespace {

void paint_sample(mos_graph& graph, int mos, int64_t start, int64_t end, bool trunk) REQUIRES(ctrl_run_mutex)
{
    advance(graph, current_slot_since_1970());
    graph.used = true;
    graph.colour = trunk ? mos_red : mos_blue;
    // A clock set back during the call leaves no length to draw.
    if (end < start) return;
    const int64_t slots = (end - start + slot_seconds - 1) / slot_seconds;
    if (slots == 0 || mos < 0 || mos >= 64) return;
    const int64_t first = mos_slot_since_1970(start);
    // Only slots whose column still shows their own day: none the clock has
    // not reached, none a later day has redrawn.
    const int64_t from = std::max(first, graph.slot - mos_day_slots + 1);
    const int64_t to = std::min(first + slots - 1, graph.slot);
    for (int64_t slot = from; slot <= to; slot++) graph.painted.paint(column_of(slot), uint64_t(1) << mos);
}

str graph_file(mos_graph& graph, bool mark) REQUIRES(ctrl_run_mutex)
{
    graph.used = true;
    advance(graph, current_slot_since_1970());
    bmp_image picture = mos_graph_picture(graph);
    if (!mark) return picture.to_bmp();
    const int x = column_of(graph.slot);
    for (int y = 0; y < mos_graph_height; y++)
        if (picture.get_pixel(x, y) == mos_white) picture.set_pixel(x, y, mos_green);
    return picture.to_bmp();
}

}  // namespace

void add_mos_sample(int mos, int64_t start, int64_t end, int domain, int trunk, int account)
{
    paint_sample(choose_graph(trunk, account), mos, start, end, trunk != 0);
    // The system's sample is its domain's too, for the administrators from
    // whom other domains are hidden.
    if (trunk == 0 && account == 0 && domain > 0 && domains.exists(domain))
        paint_sample(domain_mos_graphs[domain], mos, start, end, false);
}

str get_mos_graph(int trunk, int account, bool mark)
{
    // A request names any id it likes; only samples make a graph that is
    // kept, so requests cannot grow the stores. An unknown id is shown the
    // empty grid its new graph would have.
    mos_graph unsampled;
    const bool kept = (trunk != 0 && trunk_mos_graphs.count(trunk) != 0) ||
                      (trunk == 0 && account != 0 && account_mos_graphs.count(account) != 0) ||
                      (trunk == 0 && account == 0);
    return graph_file(kept ? choose_graph(trunk, account) : unsampled, mark);
}

str system_mos_graph_of(const usage_reach& reach, bool mark)
{
    if (reach.whole_system) return get_mos_graph(0, 0, mark);
    // What any of the domains shows, in the columns of today.
    mos_graph shown;
    shown.slot = current_slot_since_1970();
    for (int domain : reach.domains) {
        const auto found = domain_mos_graphs.find(domain);
        if (found == domain_mos_graphs.end()) continue;
        advance(found->second, shown.slot);
        for (int column = 0; column < mos_day_slots; column++)
            shown.painted.paint(column, found->second.painted[column]);
    }
    return graph_file(shown, mark);
}

void clear_mos_graph()
{
    for (int column = 0; column < mos_graph_width; column++) draw_mos_grid_column(system_mos_graph, column);
    // The domains' parts of the system graph go with it.
    domain_mos_graphs.clear();
}
