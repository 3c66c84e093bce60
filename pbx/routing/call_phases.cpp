// Phase accounting in the call object's fields st, ss, dw, dr, dt, hs and
// dh.
#include "pbx/routing/call_phases.h"

#include <string>

#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"

namespace {

// Whole milliseconds between two wall-clock texts; an empty or later start
// adds nothing.
long long elapsed_ms(const str& since, const atimestamp& now)
{
    if (since.empty()) return 0;
    const atimestamp start(since);
    if (start.empty() || start > now) return 0;
    return (long long)(now.get_ticks() - start.get_ticks());
}

void add_duration(int call_object, cobj_column column, long long ms, bool write) REQUIRES(ctrl_run_mutex)
{
    const str stored = cobj_text(call_object, column);
    long long total = ms;
    if (stored.is_number()) total += std::stoll(std::string(stored.get_chars(), size_t(stored.length())));
    const std::string text = std::to_string(total);
    set_cobj_text(call_object, column, str(text.data(), int(text.size())), write);
}

// The stages whose time adds up in the call object's column of that name.
bool timed_stage(const str& stage, cobj_column& column)
{
    static const struct {
        const char* stage;
        cobj_column column;
    } timed[] = {{"dw", cobj_column::dw}, {"dr", cobj_column::dr}, {"dt", cobj_column::dt}};
    for (const auto& entry : timed) {
        if (stage != entry.stage) continue;
        column = entry.column;
        return true;
    }
    return false;
}

}  // namespace

void cobj_set_stage(int call_object, const str& stage)
{
    if (!cobjs.exists(call_object)) return;
    const atimestamp now = call_wall_clock();
    const str current = call_object_at(call_object).st();
    if (current == stage) return;
    cobj_column timed = cobj_column::dw;
    if (timed_stage(current, timed))
        add_duration(call_object, timed, elapsed_ms(call_object_at(call_object).ss(), now), true);
    call_object_at(call_object).set_ss(now.get_string(), false);
    call_object_at(call_object).set_st(stage, true);
    if (stage != "dt" && routing_hooks.crm_call_event) routing_hooks.crm_call_event(call_object, false);
    if (!stage.empty()) return;
    const str hold_start = call_object_at(call_object).hs();
    if (!hold_start.empty()) {
        add_duration(call_object, cobj_column::dh, elapsed_ms(hold_start, now), false);
        call_object_at(call_object).set_hs(str(), true);
    }
    if (call_object_at(call_object).type() == "acd" && routing_hooks.acd_stage_changed)
        routing_hooks.acd_stage_changed(call_object);
    if (routing_hooks.add_cdri_record) routing_hooks.add_cdri_record(call_object);
}
