// The record of an ended leg: read once from its rows, written to the
// record tables and handed to every output.
#include "pbx/cdr/leg_record.h"

#include <list>

#include "core/text/string_list.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "pbx/cdr/billing_lines.h"
#include "pbx/cdr/call_quality.h"
#include "pbx/cdr/cdr_hooks.h"
#include "pbx/cdr/leg_record_values.h"
#include "pbx/cdr/record_delivery.h"
#include "pbx/cdr/record_mail.h"
#include "pbx/cdr/record_text.h"
#include "pbx/cdr/segment_records.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"

namespace {

constexpr int default_record_limit = 1000;
constexpr int default_max_idle = 43200;

leg_record_values read_leg_values(int call_object, int leg) REQUIRES(ctrl_run_mutex)
{
    leg_record_values v;
    const call_object_at object(call_object);
    const call_leg_at row(leg);
    v.trunk = row.trunk();
    v.trunk_name = v.trunk.is_number() ? trunks.get(v.trunk.to_int(), trunks_col::name) : str();
    v.extension = row.ext().to_int();
    v.end = record_clock().get_string();
    v.call_object_key = object.id();
    v.primary_call_id = object.cdrid().empty() ? v.call_object_key : object.cdrid();
    v.record_link = cobj_record_link(call_object);
    v.call_id = row.cid();
    v.inbound = row.inbound();
    v.start = row.start();
    v.connect = row.connect();
    v.from = object.from();
    v.to = object.to();
    v.leg_to = row.to();
    v.cmc = object.cmc();
    v.remote = row.cr();
    v.local = row.cl();
    v.charged_account = row.cu();
    v.cost = row.cc();
    v.rate = row.rate();
    v.charge_interval = row.cd().to_int();
    if (v.charge_interval < 1) v.charge_interval = 60;
    v.price = row.cn().empty() ? row.cp() : str();
    v.source = row.source();
    v.recordings = row.rec();
    v.recording_accounts = row.recu();
    v.quality_report = row.stat();
    v.codec = row.codec();
    v.lang = object.lang();
    v.served_account = object.iu();
    v.second_account = object.ia();
    v.type = object.type();
    v.segment_start = object.ss().field(0, '.');
    v.wait = object.dw();
    v.ring = object.dr();
    v.hold = object.dh();
    const int second = v.second_account.to_int();
    v.second_account_name = second == 0 ? str() : account_name(second);
    v.domain = object.domain();
    v.termination_reason = object.tr();
    if (!v.end.empty() && !v.connect.empty()) v.talk_seconds = v.end.to_int() - v.connect.to_int();
    v.quality = parse_quality_report(v.quality_report);
    return v;
}

bool quality_valid(int quality)
{
    return quality >= 1 && quality <= 50;
}

void add_recordings(const leg_record_values& v) REQUIRES(ctrl_run_mutex)
{
    std::list<str> files = split_list(v.recordings, ' ');
    std::list<str> accounts = split_list(v.recording_accounts, ' ');
    for (const str& file : files) {
        const int row = recs.add(false);
        const int account = accounts.empty() ? 0 : accounts.front().to_int();
        if (!accounts.empty()) accounts.pop_front();
        recs.set(row, recs_col::c, v.primary_call_id, false);
        recs.set(row, recs_col::t, v.start, false);
        recs.set(row, recs_col::f, file, false);
        recs.set(row, recs_col::a, account == 0 ? str() : str(account, 1), false);
        recs.set(row, recs_col::e, v.extension == 0 ? str() : str(v.extension, 1), false);
        recs.set(row, recs_col::d, str(v.domain, 1), false);
        recs.set(row, recs_col::rl, v.record_link, false);
        // A failure is logged and the record kept for the retry timer; the call
        // goes on.
        static_cast<void>(recs.write_row(row, true));
    }
}

void add_trunk_record(const leg_record_values& v) REQUIRES(ctrl_run_mutex)
{
    const int row = cdrt.add(false);
    const std::pair<cdrt_col, str> columns[] = {
        {cdrt_col::cid, v.primary_call_id},
        {cdrt_col::o, v.direction_letter()},
        {cdrt_col::f, v.from},
        {cdrt_col::t, v.to},
        {cdrt_col::r, v.remote},
        {cdrt_col::l, v.local},
        {cdrt_col::i, v.trunk},
        {cdrt_col::u, v.cost},
        {cdrt_col::d, str(v.domain, 1)},
        {cdrt_col::s, v.start},
        {cdrt_col::c, v.connect},
        {cdrt_col::e, v.end},
        {cdrt_col::p, v.source},
        {cdrt_col::vq, v.quality_report},
        {cdrt_col::cmc, v.cmc},
        {cdrt_col::y, v.type},
        {cdrt_col::x, v.second_account_name},
        {cdrt_col::tc, v.codec},
        {cdrt_col::mos, quality_valid(v.quality) ? str(v.quality, 1) : str("NR")},
        {cdrt_col::rl, v.record_link},
    };
    for (const auto& [column, value] : columns) cdrt.set(row, column, value, false);
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    static_cast<void>(cdrt.write_row(row, true));
}

// Seconds between the account's previous answered record and this
// connect; empty when there is none or the gap counts as no idle time.
str idle_time(const leg_record_values& v) REQUIRES(ctrl_run_mutex)
{
    const str account(v.extension, 1);
    int row = cdre.last_where(cdre_col::u, account);
    while (row != 0 && cdre.get(row, cdre_col::c).empty()) row = cdre.previous_where(row, cdre_col::u);
    if (row == 0) return str();
    const atimestamp previous_end(cdre.get(row, cdre_col::e));
    const atimestamp connect(v.connect);
    const int seconds = previous_end > connect ? 0 : connect.seconds_since(previous_end);
    int max_idle = domains.get(v.domain, domains_col::max_idle).to_int();
    if (max_idle == 0) max_idle = default_max_idle;
    return seconds < max_idle ? str(seconds, 1) : str();
}

int add_extension_record(const leg_record_values& v, bool missed) REQUIRES(ctrl_run_mutex)
{
    const int row = cdre.add(false);
    const std::pair<cdre_col, str> columns[] = {
        {cdre_col::cid, v.primary_call_id},
        {cdre_col::i, v.call_object_key},
        {cdre_col::o, v.direction_letter()},
        {cdre_col::f, v.from},
        {cdre_col::t, v.to},
        {cdre_col::d, str(v.domain, 1)},
        {cdre_col::idle, v.idle},
        {cdre_col::s, v.start},
        {cdre_col::c, v.connect},
        {cdre_col::e, v.end},
        {cdre_col::p, v.source},
        {cdre_col::u, str(v.extension, 1)},
        {cdre_col::r, v.leg_to},
        {cdre_col::vq, v.quality_report},
        {cdre_col::cmc, v.cmc},
        {cdre_col::y, v.type},
        {cdre_col::ct, str(v.inbound ? "d" : (missed ? "m" : "r"))},
        {cdre_col::xc, v.codec},
        {cdre_col::rl, v.record_link},
    };
    for (const auto& [column, value] : columns) cdre.set(row, column, value, false);
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    static_cast<void>(cdre.write_row(row, true));
    return row;
}

// Keeps the account's newest records up to its "max_cdrs".
void apply_record_limit(const leg_record_values& v) REQUIRES(ctrl_run_mutex)
{
    const str account(v.extension, 1);
    const str limit_text = users.get(v.extension, users_col::max_cdrs);
    const int limit = limit_text.empty() ? default_record_limit : limit_text.to_int();
    int count = cdre.count(cdre_col::u, account);
    int removed = 0;
    while (limit < count) {
        const int oldest = cdre.first_where(cdre_col::u, account);
        if (oldest == 0) break;
        cdre.remove(oldest);
        count--;
        removed++;
    }
    if (removed == 0) return;
    const str text = str::sprintf("CDR: Deleted %d records for %s because of limit %d", str::make_arg(removed),
                                  str::make_arg(account_from(v.extension, str())), str::make_arg(limit));
    log_add_with_domain(log_category::APP, 5, v.domain, text);
}

void write_extension_record(leg_record_values& v) REQUIRES(ctrl_run_mutex)
{
    // Another leg of this very call, not an older call under a Call-ID the
    // phone used again.
    const int first = cdre.first_where(cdre_col::rl, v.record_link);
    const bool duplicate = first != 0 && cdre.get(first, cdre_col::f) == v.from;
    const bool missed = !duplicate && v.termination_reason == "missed" && !v.inbound;
    const bool answered = !v.connect.empty();
    if (!missed && !answered) return;
    if (answered) v.idle = idle_time(v);
    update_lastcall(v.extension);
    const int row = add_extension_record(v, missed);
    if (get_extension_value(v.extension, extensions_col::email_all) == "true") send_cdr_email(row);
    if (cdr_hooks.send_call_history_update) cdr_hooks.send_call_history_update(v.extension);
    apply_record_limit(v);
}

} // namespace

void write_leg_cdr(int call_object, int leg)
{
    leg_record_values v = read_leg_values(call_object, leg);
    if (!v.trunk.empty())
        uhll_cdr(call_object, v.domain, v.type, v.charged_account, v.remote, v.from, v.to, v.start, v.talk_seconds,
                 v.cost);
    if (!v.cost.empty())
        write_billing_line(v.domain, v.start, v.from, v.to, v.cost, v.price, v.rate,
                           (v.talk_seconds + v.charge_interval - 1) / v.charge_interval);
    if (quality_valid(v.quality)) {
        const int64_t start = record_seconds(v.start);
        const int64_t end = record_seconds(v.end);
        add_mos_sample(v.quality, start, end, v.domain, v.trunk.to_int(), v.extension);
        add_mos_sample(v.quality, start, end, v.domain, 0, 0);
    }
    if (!v.recordings.empty()) add_recordings(v);
    if (!v.trunk.empty()) add_trunk_record(v);
    if (v.extension != 0) write_extension_record(v);
    deliver_leg_record(v, call_object);
}
