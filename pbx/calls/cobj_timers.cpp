// The list of call-object timers, kept by callback id (the order of
// scheduling) with an index by call object, so that firing, cancelling and
// finishing a call touch only that call's entries however many calls run.
#include "pbx/calls/cobj_timers.h"

#include <map>
#include <set>

#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"

namespace {

struct obj_callback_object {
    int call_object = 0;
    int argument = 0;
    str event;
    str data;
    bool persistent = false;
    // Destroying the entry disarms it: removing it from the list cancels it.
    timeout timer;
};

// Map nodes never move, so an armed handle stays where the queue knows it.
std::map<int, obj_callback_object>& cobj_callbacks GUARDED_BY(ctrl_run_mutex) =
    *new std::map<int, obj_callback_object>;
std::map<int, std::set<int>>& callbacks_by_call GUARDED_BY(ctrl_run_mutex) = *new std::map<int, std::set<int>>;
// Never reset, so that a late expiry can never find a newer entry.
int next_callback_id GUARDED_BY(ctrl_run_mutex) = 1;

void remove_entry(int id) REQUIRES(ctrl_run_mutex)
{
    auto found = cobj_callbacks.find(id);
    if (found == cobj_callbacks.end()) return;
    auto by_call = callbacks_by_call.find(found->second.call_object);
    if (by_call != callbacks_by_call.end()) {
        by_call->second.erase(id);
        if (by_call->second.empty()) callbacks_by_call.erase(by_call);
    }
    cobj_callbacks.erase(found);
}

// Removes the call's entries that match; persistent ones only when asked.
template <typename matches>
void remove_matching(int call_object, bool include_persistent, matches match) REQUIRES(ctrl_run_mutex)
{
    auto by_call = callbacks_by_call.find(call_object);
    if (by_call == callbacks_by_call.end()) return;
    const std::set<int> ids = by_call->second;
    for (int id : ids) {
        const obj_callback_object& entry = cobj_callbacks[id];
        if (entry.persistent && !include_persistent) continue;
        if (match(entry)) remove_entry(id);
    }
}

}  // namespace

void cobj_schedule_callback(int call_object, int delay_ms, const str& event, const str& data, bool persistent)
{
    cobj_schedule_callback_arg(call_object, 0, delay_ms, event, data, persistent);
}

void cobj_schedule_callback_arg(int call_object, int argument, int delay_ms, const str& event, const str& data,
                                bool persistent)
{
    const int id = next_callback_id++;
    obj_callback_object& entry = cobj_callbacks[id];
    entry.call_object = call_object;
    entry.argument = argument;
    entry.event = event;
    entry.data = data;
    entry.persistent = persistent;
    callbacks_by_call[call_object].insert(id);
    entry.timer.callback(http_thread_queue, rtimestamp::ms2ticks(delay_ms),
                         callback_argument(cobj_callback_timer, int32_t(id)));
}

void cobj_cancel_callback(int call_object, const str& event)
{
    remove_matching(call_object, false, [&](const obj_callback_object& entry) { return entry.event == event; });
}

void cobj_cancel_callback_arg(int call_object, int argument, const str& event)
{
    remove_matching(call_object, false, [&](const obj_callback_object& entry) {
        return entry.argument == argument && entry.event == event;
    });
}

void cobj_remove_callbacks_named(int call_object, const str& event)
{
    remove_matching(call_object, true, [&](const obj_callback_object& entry) { return entry.event == event; });
}

void cobj_remove_callbacks(int call_object, bool all)
{
    remove_matching(call_object, all, [](const obj_callback_object&) { return true; });
}

void cobj_callback_timer(int32_t callback_id)
{
    ctrl_run_mutex.must_own("cobj_callback_timer", 0);
    auto found = cobj_callbacks.find(callback_id);
    if (found == cobj_callbacks.end() || !cobjs.exists(found->second.call_object)) {
        call_log(log_category::GENERAL, 2, 0,
                 str::sprintf("Call object callback %d could not be executed", str::make_arg(int(callback_id))));
        return;
    }
    const int call_object = found->second.call_object;
    const int argument = found->second.argument;
    const str event = found->second.event;
    const str data = found->second.data;
    if (!found->second.persistent) remove_entry(callback_id);
    on_cobj_timer(call_object, argument, event, data);
}

void on_cobj_timer(int call_object, int argument, const str& event, const str& data)
{
    // Charging runs under every call type, so its tick is not theirs to see.
    if (event == "tocrg") return on_charge_timer(call_object, data);
    const call_type_duties* type = call_type_hooks(call_object_at(call_object).type());
    if (type == nullptr || type->timeout == nullptr) return;
    type->timeout(call_object, argument, event, data);
}

void clear_cobj_callbacks()
{
    cobj_callbacks.clear();
    callbacks_by_call.clear();
}

int cobj_callback_count()
{
    return int(cobj_callbacks.size());
}

int cobj_pending_callbacks(int call_object, const str& event)
{
    const auto by_call = callbacks_by_call.find(call_object);
    if (by_call == callbacks_by_call.end()) return 0;
    int pending = 0;
    for (int id : by_call->second) {
        const obj_callback_object& entry = cobj_callbacks[id];
        if (!entry.persistent && entry.event == event) pending++;
    }
    return pending;
}
