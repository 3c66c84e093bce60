// Phase accounting in the call object's "st", "ss", "dw", "dr", "dt", "hs"
// and "dh" columns.
#include "pbx/routing/call_phases.h"

#include <string>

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

void add_duration(int call_object, const str& column, long long ms, bool write) REQUIRES(ctrl_run_mutex)
{
    const str stored = cobjs.get(call_object, column);
    long long total = ms;
    if (stored.is_number()) total += std::stoll(std::string(stored.get_chars(), size_t(stored.length())));
    const std::string text = std::to_string(total);
    cobjs.set(call_object, column, str(text.data(), int(text.size())), write);
}

}  // namespace

void cobj_set_stage(int call_object, const str& stage)
{
    if (!cobjs.exists(call_object)) return;
    const atimestamp now = call_wall_clock();
    const str current = cobjs.get(call_object, str("st"));
    if (current == stage) return;
    if (!current.empty() && (current == "dw" || current == "dr" || current == "dt"))
        add_duration(call_object, current, elapsed_ms(cobjs.get(call_object, str("ss")), now), true);
    cobjs.set(call_object, str("ss"), now.get_string(), false);
    cobjs.set(call_object, str("st"), stage, true);
    if (stage != "dt" && routing_hooks.crm_call_event) routing_hooks.crm_call_event(call_object, false);
    if (!stage.empty()) return;
    const str hold_start = cobjs.get(call_object, str("hs"));
    if (!hold_start.empty()) {
        add_duration(call_object, str("dh"), elapsed_ms(hold_start, now), false);
        cobjs.set(call_object, str("hs"), str(), true);
    }
    if (cobjs.get(call_object, str("type")) == "acd" && routing_hooks.acd_stage_changed)
        routing_hooks.acd_stage_changed(call_object);
    if (routing_hooks.add_cdri_record) routing_hooks.add_cdri_record(call_object);
}
