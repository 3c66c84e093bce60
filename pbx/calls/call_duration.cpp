// The sweep of expired legs.
#include "pbx/calls/call_duration.h"

#include <set>

#include "core/string/file_helpers.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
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
    leg_column column;
};

const dump_line dump_lines[] = {
    {"reference", leg_column::ref},
    {"call_id", leg_column::id},
    {"extension", leg_column::ext},
    {"trunk", leg_column::trunk},
    {"registration", leg_column::reg},
    {"inbound", leg_column::inbound},
    {"from", leg_column::from},
    {"to", leg_column::to},
    {"state", leg_column::state},
    {"start", leg_column::start},
    {"connect", leg_column::connect},
    {"dtmf_stamp", leg_column::stamp},
    {"charge_user", leg_column::cu},
    {"charge_local_party", leg_column::cl},
    {"charge_remote_party", leg_column::cr},
    {"charge_price", leg_column::cp},
    {"charge_duration", leg_column::cd},
    {"charge_cost", leg_column::cc},
    {"secure", leg_column::sec},
    {"codec", leg_column::codec},
    {"tap", leg_column::tap},
    {"listener", leg_column::listener},
    {"source", leg_column::source},
    {"rec_files", leg_column::rec},
    {"rec_users", leg_column::recu},
    {"rec_modes", leg_column::rm},
    {"picture", leg_column::pic},
    {"dp_prio", leg_column::prio},
};

// The engine's port of the leg is freed too: the row alone going would leave
// its media sockets open for ever. A key that a younger leg carries belongs
// to that leg's dialog now and is left alone; the engine frees the slot
// only while it holds this leg's Call-ID.
void end_engine_dialog(int leg, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (key.empty() || !key.is_number()) return;
    for (int other : legs_select(leg_column::id, key))
        if (other != leg) return;
    send_delete_call_port(key.to_int(), call_leg_at(leg).cid());
}

}  // namespace

str expired_leg_dump(int leg)
{
    str text;
    for (const dump_line& line : dump_lines)
        text += str::sprintf("%S: %s\r\n", str::make_arg(line.label), str::make_arg(leg_text(leg, line.column)));
    return text;
}

void remove_expired_legs()
{
    const atimestamp now = call_wall_clock();
    const std::set<int> all_legs = legs.select();
    for (int leg : all_legs) {
        const str start = call_leg_at(leg).start();
        if (start.empty()) continue;
        const int call_object = call_leg_at(leg).ref();
        const int domain = call_object_at(call_object).domain();
        const int maximum = get_max_call_duration(domain);
        const int limit = maximum <= 0 ? unlimited_leg_age_s : maximum + leg_age_margin_s;
        // In ticks: a leg weeks old must not overflow a count of milliseconds.
        if (now.get_ticks() <= atimestamp(start).get_ticks() + atimestamp::s2ticks(unsigned(limit))) continue;
        const str dump = expired_leg_dump(leg);
        call_log(log_category::GENERAL, 0, domain, str("Removing expired call"), dump);
        end_engine_dialog(leg, call_leg_at(leg).id());
        leg_remove(call_object, leg, str("timeout"), str());
        if (!write_whole_file(dump, str::sprintf("expired-%d.txt", str::make_arg(leg))))
            call_log(log_category::GENERAL, 1, 0,
                     str::sprintf("Could not write expired-%d.txt", str::make_arg(leg)));
    }
}
