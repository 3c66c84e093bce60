// The sweep of expired legs.
#include "pbx/calls/call_duration.h"

#include <set>

#include "core/string/file_helpers.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

constexpr int unlimited_leg_age_s = 8 * 3600;
constexpr int leg_age_margin_s = 600;

struct dump_line {
    const char* label;
    const char* column;
};

const dump_line dump_lines[] = {
    {"reference", "ref"},     {"call_id", "id"},
    {"extension", "ext"},     {"trunk", "trunk"},
    {"registration", "reg"},  {"inbound", "inbound"},
    {"from", "from"},         {"to", "to"},
    {"state", "state"},       {"start", "start"},
    {"connect", "connect"},   {"dtmf_stamp", "stamp"},
    {"charge_user", "cu"},    {"charge_local_party", "cl"},
    {"charge_remote_party", "cr"}, {"charge_price", "cp"},
    {"charge_duration", "cd"}, {"charge_cost", "cc"},
    {"secure", "sec"},        {"codec", "codec"},
    {"tap", "tap"},           {"listener", "listener"},
    {"source", "source"},     {"rec_files", "rec"},
    {"rec_users", "recu"},    {"rec_modes", "rm"},
    {"picture", "pic"},       {"dp_prio", "prio"},
};

// The engine's port of the leg is freed too: the row alone going would leave
// its media sockets open for ever. A key that a younger leg carries belongs
// to that leg's dialog now and is left alone.
void end_engine_dialog(int leg, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (key.empty() || !key.is_number()) return;
    for (int other : legs.select(str("id"), key))
        if (other != leg) return;
    send_delete_call_port(key.to_int());
}

}  // namespace

str expired_leg_dump(int leg)
{
    str text;
    for (const dump_line& line : dump_lines)
        text += str::sprintf("%S: %s\r\n", str::make_arg(line.label), str::make_arg(legs.get(leg, str(line.column))));
    return text;
}

void remove_expired_legs()
{
    const atimestamp now = call_wall_clock();
    const std::set<int> all_legs = legs.select();
    for (int leg : all_legs) {
        const str start = legs.get(leg, str("start"));
        if (start.empty()) continue;
        const int call_object = legs.get(leg, str("ref")).to_int();
        const int domain = cobjs.get(call_object, str("domain")).to_int();
        const int maximum = get_max_call_duration(domain);
        const int limit = maximum <= 0 ? unlimited_leg_age_s : maximum + leg_age_margin_s;
        // In ticks: a leg weeks old must not overflow a count of milliseconds.
        if (now.get_ticks() <= atimestamp(start).get_ticks() + atimestamp::s2ticks(unsigned(limit))) continue;
        const str dump = expired_leg_dump(leg);
        call_log(log_category::GENERAL, 0, domain, str("Removing expired call"), dump);
        end_engine_dialog(leg, legs.get(leg, str("id")));
        leg_remove(call_object, leg, str("timeout"), str());
        if (!write_whole_file(dump, str::sprintf("expired-%d.txt", str::make_arg(leg))))
            call_log(log_category::GENERAL, 1, 0,
                     str::sprintf("Could not write expired-%d.txt", str::make_arg(leg)));
    }
}
