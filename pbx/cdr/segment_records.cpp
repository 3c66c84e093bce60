// Segment records, the call action URL of outside calls and the extensions'
// last activity.
#include "pbx/cdr/segment_records.h"

#include <cstdint>
#include <map>
#include <string>

#include "clients/action_url.h"
#include "core/string/str.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/crm_events.h"
#include "runtime/clock/timestamp.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

// An agent idle longer than this (seconds) when the domain sets no limit
// has been away, not waiting for calls.
constexpr int64_t default_max_idle = 43200;
// The extension row file follows "lastcall" at most once an hour.
constexpr int lastcall_write_seconds = 3600;

// The leading digits of a decimal text; 15 at most, so that sums and the
// seconds-to-milliseconds step stay far inside 64 bits.
int64_t number_of(const str& text)
{
    int64_t value = 0;
    for (int i = 0; i < text.length() && i < 15 && text[i] >= '0' && text[i] <= '9'; i++)
        value = value * 10 + (text[i] - '0');
    return value;
}

str decimal(int64_t value)
{
    const std::string text = std::to_string(value);
    return str(text.data(), int(text.size()));
}

// The "lastcall" each extension row file holds, by row, once written here.
std::map<int, atimestamp>& lastcall_on_file = *new std::map<int, atimestamp>;

str user_part(const str& name_addr)
{
    const from_to_spec address(name_addr);
    return address.addr_spec().get_user();
}

}  // namespace

str agent_idle_time(int domain, int agent, uint64_t delivered_ms)
{
    const str account(agent, 1);
    for (int row = cdre.last_where(cdre_col::u, account); row != 0; row = cdre.previous_where(row, cdre_col::u)) {
        if (cdre.get(row, cdre_col::c).empty()) continue;
        const uint64_t ended = atimestamp(cdre.get(row, cdre_col::e)).get_ticks();
        const int64_t idle = delivered_ms > ended ? int64_t(delivered_ms - ended) : 0;
        int64_t limit = number_of(domains.get(domain, domains_col::max_idle));
        if (limit == 0) limit = default_max_idle;
        return idle < limit * 1000 ? decimal(idle) : str();
    }
    return str();
}

void report_segment_to_crm(int call_object, bool final)
{
    const call_object_at call(call_object);
    crm_call_event(call_object, call.domain(), call.from(), call.to(), call.type(), call.ia().to_int(),
                   final ? call.dt() : str("0"), call.cmc(), final);
}

void add_cdri_record(int call_object)
{
    const call_object_record call(call_object);
    const str domain = cobj_text(call_object, cobj_column::domain);
    crm_call_event(call_object, call.domain, call.from, call.to, call.type, call.ia.to_int(), call.dt, call.cmc, true);

    str idle;
    if (!call.ia.empty() && !call.dt.empty()) {
        // The segment has just ended, so "ss" already holds its end: the call
        // reached the agent when the talk began, its length before that end.
        const uint64_t ended = atimestamp(call.ss).get_ticks();
        const uint64_t talked = uint64_t(number_of(call.dt));
        const uint64_t delivered = ended > talked ? ended - talked : 0;
        idle = agent_idle_time(call.domain, call.ia.to_int(), delivered);
    }

    // Outside calls placed by an account of the domain tell the domain's
    // call action URL who called whom and for how many whole minutes.
    if (call.type == "extcall" &&
        user_alias.find(user_alias_col::domain, domain, user_alias_col::name, user_part(call.from)) != 0) {
        const std::map<str, str> variables = {
            {action_words::from, call.from},
            {action_words::to, call.to},
            {action_words::duration, decimal(number_of(call.dt) / 60000)},
        };
        send_action_url(call.domain, domains.get(call.domain, domains_col::acturl_call), variables);
    }

    // The call's records share its primary call id: the one kept for its
    // records when there is one, else its own.
    const str primary = call.cdrid.empty() ? call.id : call.cdrid;
    const int row = cdri.add(false);
    if (row != 0) {
        const std::pair<cdri_col, str> columns[] = {
            {cdri_col::cid, primary}, {cdri_col::y, call.type}, {cdri_col::u, call.iu},  {cdri_col::e, call.ia}, {cdri_col::f, call.from},
            {cdri_col::t, call.to},   {cdri_col::d, domain},    {cdri_col::l, call.lang}, {cdri_col::s, call.ss}, {cdri_col::di, call.dw},
            {cdri_col::dr, call.dr},  {cdri_col::dt, call.dt},  {cdri_col::dh, call.dh}, {cdri_col::dl, idle},   {cdri_col::r, call.tr},
            {cdri_col::rl, cobj_record_link(call_object)},
        };
        for (const auto& [column, value] : columns) cdri.set(row, column, value, false);
        // A failure is logged and the record kept for the retry timer; the call
        // goes on.
        static_cast<void>(cdri.write_row(row, true));
    }

    // The next segment starts from empty totals; the row is written once.
    if (!cobjs.exists(call_object)) return;
    const call_object_at next(call_object);
    next.set_ss(str());
    next.set_dw(str());
    next.set_dr(str());
    next.set_dt(str());
    next.set_dh(str());
    next.set_tr(str());
    // Call rows live in memory only: the write only notifies.
    static_cast<void>(cobjs.write_row(call_object, true));
}

void update_lastcall(int account)
{
    if (users.get(account, users_col::type) != "extensions") return;
    const int row = users.get(account, users_col::id).to_int();
    if (row == 0 || !extensions.exists(row)) return;
    const atimestamp now = call_wall_clock();
    // What the row file holds: the value last written, else the value read
    // at start. Measured against the value in memory instead, steady
    // activity (a phone refreshing its registration every few minutes)
    // would keep the file at its first time for good.
    const atimestamp stored(extensions.get(row, extensions_col::lastcall));
    auto written = lastcall_on_file.find(row);
    if (written == lastcall_on_file.end() || stored < written->second)
        written = lastcall_on_file.insert_or_assign(row, stored).first;
    const bool write = written->second.empty() || now.seconds_since(written->second) > lastcall_write_seconds;
    extensions.set(row, extensions_col::lastcall, now.get_string(), write);
    if (write) written->second = now;
}
