// The queues' statistics document: current calls from "cobjs", the day's
// records from "cdri" (newest first, stopping once records are older than
// the longest call allowed before the day), agents from the queues' lists.
#include "pbx/acd/acd_statistics.h"

#include <list>
#include <map>

#include "core/text/string_list.h"
#include "core/text/text_utils.h"
#include "ctrl/dialog_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_statistics_cache.h"
#include "pbx/acd/login_history.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

// The columns read for every record, named once: a busy day has thousands.

int average(int32_t sum, int32_t count)
{
    return count > 0 ? sum / count : 0;
}

str join_items(const std::list<str>& items)
{
    str joined;
    for (const str& item : items) {
        if (!joined.empty()) joined += ",";
        joined += item;
    }
    return joined;
}

str agent_name_of(int agent) REQUIRES(ctrl_run_mutex)
{
    return agent != 0 ? account_name(agent) : str();
}

// Adds an unanswered record to the counter of its result code; false for a
// code that has none.
bool count_result(queue_information& queue, const str& result)
{
    if (result == "rw") queue.redirect_waiting++;
    else if (result == "rr") queue.redirect_ringing++;
    else if (result == "ra") queue.redirect_anonymous++;
    else if (result == "hw") queue.hangup_waiting++;
    else if (result == "hr") queue.hangup_ringing++;
    else if (result == "user") queue.user_interaction++;
    else if (result == "soap") queue.reason_soap++;
    else {
        queue.reason_other++;
        return false;
    }
    return true;
}

str queue_member(const str& name, const queue_information& q)
{
    const int completed = q.total_calls - (q.redirect_waiting + q.redirect_ringing + q.redirect_anonymous +
                                           q.hangup_waiting + q.hangup_ringing + q.user_interaction);
    return str::sprintf(
        "%j:{\"redirect\":{\"waiting\":%d,\"ringing\":%d,\"anonymous\":%d},\"hangup\":{\"waiting\":%d,\"ringing\":%d},"
        "\"exit\":{\"user\":%d,\"application\":%d,\"other\":%d},\"duration\":{\"sum\":{\"ivr\":%d,\"ring\":%d,"
        "\"talk\":%d,\"hold\":%d,\"idle\":%d},\"average\":{\"ivr\":%d,\"ring\":%d,\"talk\":%d,\"hold\":%d,"
        "\"idle\":%d}},\"calls\":{\"count\":%d,\"completed\":%d}}",
        str::make_arg(name), str::make_arg(q.redirect_waiting), str::make_arg(q.redirect_ringing),
        str::make_arg(q.redirect_anonymous), str::make_arg(q.hangup_waiting), str::make_arg(q.hangup_ringing),
        str::make_arg(q.user_interaction), str::make_arg(q.reason_soap), str::make_arg(q.reason_other),
        str::make_arg(q.total_ivr), str::make_arg(q.total_ring), str::make_arg(q.total_talk),
        str::make_arg(q.total_hold), str::make_arg(q.total_idle), str::make_arg(average(q.total_ivr, q.answered_ivr)),
        str::make_arg(average(q.total_ring, q.answered_ring)), str::make_arg(average(q.total_talk, q.answered_talk)),
        str::make_arg(average(q.total_hold, q.answered_hold)), str::make_arg(average(q.total_idle, q.answered_idle)),
        str::make_arg(q.total_calls), str::make_arg(completed));
}

}  // namespace

str acd_statistics_json(int domain, const std::set<int>& queues, const atimestamp& now, const atimestamp& day_start)
{
    str document;
    if (acd_cached_statistics(domain, queues, day_start, now, document)) return document;
    atimestamp day_end = day_start;
    day_end.add_seconds(86400);

    // Calls in the queues now, newest first.
    std::list<str> current;
    for (int call : cobjs.select(cobjs_col::domain, str(domain, 1))) {
        const int queue = cobjs.get(call, cobjs_col::iu).to_int();
        if (queues.count(queue) == 0) continue;
        current.push_front(str::sprintf("{\"start\":%j,\"from\":%j,\"acd\":%j,\"agent\":%j}",
                                        str::make_arg(cobjs.get(call, cobjs_col::i7)),
                                        str::make_arg(cobjs.get(call, cobjs_col::from)),
                                        str::make_arg(account_name(queue)),
                                        str::make_arg(agent_name_of(cobjs.get(call, cobjs_col::ia).to_int()))));
    }

    std::map<int, queue_information> queue_counts;
    std::map<int, agent_status> agents;
    for (int queue : queues) {
        if (!is_acd(queue)) continue;
        queue_counts.emplace(queue, queue_information{});
        const int row = acd_settings_row(queue);
        const str listed = str::sprintf("%s %s", str::make_arg(acds.get(row, acds_col::all_agents)),
                                        str::make_arg(acds.get(row, acds_col::escagents)))
                               .trim(str(" \t\r\n"));
        for (const str& name : split_list(listed, ' ')) {
            const int agent = find_account(domain, name);
            if (agent != 0) agents.emplace(agent, agent_status{});
        }
    }

    // The day's records, newest first. A record is stamped when its segment
    // ended, so records of calls that began before the day but may still
    // end in it lie at most the longest call allowed before day_start.
    atimestamp scan_limit = day_start;
    scan_limit.add_seconds(-get_max_call_duration(domain));
    std::list<str> history;
    int history_size = 0;
    const str d("d");
    for (int row = cdri.last_where(cdri_col::d, str(domain, 1)); row != 0; row = cdri.previous_where(row, cdri_col::d)) {
        const auto found = queue_counts.find(cdri.get(row, cdri_col::u).to_int());
        if (found == queue_counts.end()) continue;
        const str stamp = cdri.get(row, cdri_col::s);
        const atimestamp time(stamp);
        if (time < scan_limit) break;
        if (time < day_start || !(time < day_end)) continue;
        queue_information& queue = found->second;
        const int ivr = ms_text_to_seconds(cdri.get(row, cdri_col::di));
        const int ring = ms_text_to_seconds(cdri.get(row, cdri_col::dr));
        const int talk = ms_text_to_seconds(cdri.get(row, cdri_col::dt));
        const int hold = ms_text_to_seconds(cdri.get(row, cdri_col::dh));
        const int idle = ms_text_to_seconds(cdri.get(row, cdri_col::dl));
        queue.total_calls++;
        const int agent = cdri.get(row, cdri_col::e).to_int();
        if (history_size < max_history_entries) {
            history.push_front(str::sprintf("{\"start\":%j,\"from\":%j,\"duration\":%d,\"agent\":%j}",
                                            str::make_arg(stamp), str::make_arg(cdri.get(row, cdri_col::f)),
                                            str::make_arg(talk), str::make_arg(agent_name_of(agent))));
            history_size++;
        }
        if (agent != 0 && talk > 0) {
            queue.total_ivr += ivr;
            queue.total_ring += ring;
            queue.total_talk += talk;
            queue.total_hold += hold;
            queue.total_idle += idle;
            queue.answered_ivr++;
            queue.answered_ring++;
            queue.answered_talk++;
            queue.answered_hold++;
            queue.answered_idle++;
            agent_status& status = agents[agent];
            status.calls++;
            status.talk += talk;
            status.hold += hold;
            status.idle += idle;
            continue;
        }
        const str result = cdri.get(row, cdri_col::r);
        if (!count_result(queue, result))
            call_log(log_category::APP, 7, domain,
                     str::sprintf("Don't count redirect reason %s", str::make_arg(result)));
    }

    const int single = queues.size() == 1 ? *queues.begin() : 0;
    std::list<str> agent_items;
    for (const auto& [agent, status] : agents) {
        agent_items.push_back(str::sprintf(
            "{\"account\":%j,\"name\":%j,\"dnd\":%s,\"work\":%s,\"calls\":%d,\"duration\":{\"talk\":%d,\"hold\":%d,"
            "\"idle\":%d},\"average\":{\"talk\":%d,\"hold\":%d,\"idle\":%d}}",
            str::make_arg(account_name(agent)), str::make_arg(account_display_name(agent)),
            str::make_arg(str(is_dnd(agent, 0) ? "true" : "false")),
            str::make_arg(agent_login_segments_json(agent, single, now, day_start, day_end)),
            str::make_arg(status.calls), str::make_arg(status.talk), str::make_arg(status.hold),
            str::make_arg(status.idle), str::make_arg(average(status.talk, status.calls)),
            str::make_arg(average(status.hold, status.calls)), str::make_arg(average(status.idle, status.calls))));
    }

    // Names are JSON strings, so that a name that is no number still parses.
    std::list<str> logged;
    if (single != 0)
        for (const str& name : split_list(acds.get(acd_settings_row(single), acds_col::agents), ' '))
            logged.push_back(str::sprintf("%j", str::make_arg(name)));

    std::list<str> queue_items;
    for (const auto& [queue, counts] : queue_counts) queue_items.push_back(queue_member(account_name(queue), counts));

    document = str::sprintf("{\"acds\":{%s},\"logged_agents\":[%s],\"agents\":[%s],\"current\":[%s],\"history\":[%s]}",
                            str::make_arg(join_items(queue_items)), str::make_arg(join_items(logged)),
                            str::make_arg(join_items(agent_items)), str::make_arg(join_items(current)),
                            str::make_arg(join_items(history)));
    acd_store_statistics(domain, queues, day_start, now, document);
    return document;
}
