// Periods of unavailability from the "login" rows of one agent and queue.
#include "pbx/acd/login_history.h"

#include "db/schema.h"
#include "db/table.h"

namespace {

atimestamp clamp(const atimestamp& time, const atimestamp& begin, const atimestamp& end)
{
    if (time < begin) return begin;
    if (time > end) return end;
    return time;
}

// The row form written "seconds.milliseconds": unquoted, it is a JSON
// number. A millisecond part below 100 is written without leading zeros
// in the row form, which would read as another number here.
str json_time(const atimestamp& time)
{
    return str::sprintf("%d.%s", str::make_arg(time.get_time()), str::make_arg(str(time.get_ms(), 3)));
}

}  // namespace

bool login_states_all_true(const std::map<str, bool>& states)
{
    for (const auto& [name, value] : states)
        if (!value) return false;
    return true;
}

void agent_login_segments(int agent, int queue, login_duration& duration)
{
    if (queue == 0) return;
    std::map<str, bool> states = {{str("login"), true}, {str("dnd"), true}};
    bool available = true;
    atimestamp changed;
    using l = agent_logins_col;
    for (int row = agent_logins.first_where(l::e, str(agent, 1), l::g, str(queue, 1)); row != 0;
         row = agent_logins.next_where(row, l::e, l::g)) {
        states[agent_logins.get(row, agent_logins_col::r)] = agent_logins.get(row, agent_logins_col::a) == "true";
        const atimestamp time(agent_logins.get(row, agent_logins_col::t));
        const bool now_available = login_states_all_true(states);
        if (now_available == available) continue;
        if (!changed.empty() && !time.empty() && !available) {
            const atimestamp from = clamp(changed, duration.begin, duration.end);
            const atimestamp to = clamp(time, duration.begin, duration.end);
            if (from < to) duration.segments.emplace_back(from, to);
        }
        changed = time;
        available = now_available;
    }
    if (available || changed.empty() || changed < duration.begin || !(changed < duration.end)) return;
    if (duration.now < duration.end)
        duration.since = changed;
    else
        duration.segments.emplace_back(changed, duration.end);
}

str agent_login_segments_json(int agent, int queue, const atimestamp& now, const atimestamp& day_start,
                              const atimestamp& day_end)
{
    login_duration duration;
    duration.begin = day_start;
    duration.end = day_end;
    duration.now = now;
    agent_login_segments(agent, queue, duration);
    str pairs;
    for (const auto& [from, to] : duration.segments) {
        if (!pairs.empty()) pairs += ",";
        pairs += str::sprintf("[%s,%s]", str::make_arg(json_time(from)), str::make_arg(json_time(to)));
    }
    const str tail = duration.since.empty() ? str() : str::sprintf(",\"since\":%s", str::make_arg(json_time(duration.since)));
    return str::sprintf("{\"begin\":%s,\"end\":%s,\"now\":%s,\"segments\":[%s]%s}",
                        str::make_arg(json_time(day_start)), str::make_arg(json_time(day_end)),
                        str::make_arg(json_time(now)), str::make_arg(pairs), str::make_arg(tail));
}
