// The day report and the recent calls of a queue. Records are dated by
// their stored time, the end of their segment, as the statistics date them,
// so both count a call on the same day.
#include "pbx/acd/acd_report.h"

#include <algorithm>
#include <list>
#include <utility>
#include <vector>

#include "core/string/byte_sink.h"
#include "core/string/html_text.h"
#include "core/text/string_list.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/acd/acd_statistics.h"
#include "pbx/acd/login_history.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_parameters.h"
#include "runtime/log/log.h"

namespace {

// The columns read for every record, named once: a busy day has thousands.

// Digits written straight into a row: formatting the rows of a busy day
// is most of the report's work, and each separate text is an allocation.
void put_decimal(byte_sink& out, int value)
{
    char digits[12];
    int n = 0;
    unsigned int rest = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        digits[n++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) out.put('-');
    while (n > 0) out.put(digits[--n]);
}

void put_two_digits(byte_sink& out, int value)
{
    if (value >= 0 && value < 10) out.put('0');
    put_decimal(out, value);
}

void put_duration(byte_sink& out, int seconds)
{
    if (seconds == 0) return;
    if (seconds < 3600) {
        put_two_digits(out, seconds / 60);
    } else {
        put_decimal(out, seconds / 3600);
        out.put(':');
        put_two_digits(out, (seconds / 60) % 60);
    }
    out.put(':');
    put_two_digits(out, seconds % 60);
}

void put_clock_time(byte_sink& out, bool twelve_hour, int hour, int minute)
{
    if (!twelve_hour) {
        put_two_digits(out, hour);
        out.put(':');
        put_two_digits(out, minute);
        return;
    }
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    put_decimal(out, shown);
    out.put(':');
    put_two_digits(out, minute);
    out.put(hour < 12 ? 'A' : 'P');
}

// The HTML form of the last text asked for: most rows of a queue name the
// same called party and agent one after the other.
class html_of_last {
public:
    const str& operator()(const str& text)
    {
        if (!known || !(text == last)) {
            last = text;
            html = text_to_html(text);
            known = true;
        }
        return html;
    }

private:
    bool known = false;
    str last;
    str html;
};

// A whole text goes into the row at once, after what the sink holds.
void put_text(byte_sink& out, str& line, const str& text)
{
    out.flush();
    line += text;
}

void put_right_cell(byte_sink& out, int seconds)
{
    out.put("<td style=\"text-align:right\">");
    put_duration(out, seconds);
    out.put("</td>");
}

str party_text(const str& party, int domain, const str& note) REQUIRES(ctrl_run_mutex)
{
    return acd_hooks.format_party ? acd_hooks.format_party(party, domain, note) : party;
}

// The zone and clock the queue's domain shows times in.
struct report_zone {
    int domain = 0;
    str zone;
    bool twelve_hour = false;
};

report_zone zone_of(int acd) REQUIRES(ctrl_run_mutex)
{
    report_zone result;
    result.domain = account_domain(acd);
    result.zone = get_domain_timezone(result.domain);
    result.twelve_hour = get_parameter(result.zone, str("ampm"), str()) == "12";
    return result;
}

// The record's stored time in whole seconds.
int64_t record_seconds(int row) REQUIRES(ctrl_run_mutex)
{
    return atimestamp(cdri.get(row, cdri_col::s)).get_time();
}

// "h:mm" of the moment counted from the day's start; a period that reaches
// the day's end ends at 24:00.
str day_clock(const atimestamp& moment, const atimestamp& begin)
{
    const int minutes = moment.seconds_since(begin) / 60;
    return str::sprintf("%d:%02d", str::make_arg(minutes / 60), str::make_arg(minutes % 60));
}

str period_text(int agent, int acd, const atimestamp& begin, const atimestamp& now) REQUIRES(ctrl_run_mutex)
{
    login_duration duration;
    duration.begin = begin;
    duration.end = begin;
    duration.end.add_seconds(86400);
    duration.now = now;
    agent_login_segments(agent, acd, duration);
    std::list<str> periods;
    for (const auto& [from, to] : duration.segments)
        periods.push_back(day_clock(from, begin) + "-" + day_clock(to, begin));
    if (!duration.since.empty()) periods.push_back(day_clock(duration.since, begin) + "-");
    return join_list(periods);
}

}  // namespace

str acd_duration_text(int seconds)
{
    str text;
    byte_sink out(text);
    put_duration(out, seconds);
    out.flush();
    return text;
}

str acd_clock_time(bool twelve_hour, int hour, int minute)
{
    str text;
    byte_sink out(text);
    put_clock_time(out, twelve_hour, hour, minute);
    out.flush();
    return text;
}

void acd_cdr_report(int acd, std::map<str, str>& report, bool previous_day, bool with_calls, const str& format)
{
    const report_zone where = zone_of(acd);
    const atimestamp now = call_wall_clock();
    int64_t reference = now.get_time();
    if (previous_day) reference -= 1800;
    int year = 0, month = 0, day = 0;
    const atimestamp midnight = get_local_midnight(reference, where.zone, year, month, day);
    report[str("date")] =
        str::sprintf("%02d/%02d/%02d", str::make_arg(year), str::make_arg(month), str::make_arg(day));

    int total = 0, answered = 0;
    int sum_ivr = 0, sum_ring = 0, sum_talk = 0, sum_hold = 0, sum_idle = 0;
    queue_information results;
    std::map<int, agent_status> agents;
    // In walk order (newest first); sorted by stamp once the walk is done.
    std::vector<std::pair<int64_t, str>> call_rows;
    html_of_last from_html, to_html, agent_html;
    const bool text_rows = format == "txt";
    for (int row = cdri.last_where(cdri_col::u, str(acd, 1)); row != 0; row = cdri.previous_where(row, cdri_col::u)) {
        const int64_t stamp = record_seconds(row);
        const time_date_struct local = get_localtime3(stamp, where.zone);
        const int sign = local.year != year ? (local.year < year ? -1 : 1)
                         : local.month != month ? (local.month < month ? -1 : 1)
                         : local.day != day    ? (local.day < day ? -1 : 1)
                                               : 0;
        if (sign > 0) {
            call_log(log_category::APP, 5, where.domain,
                     str::sprintf("Skipping CDR in zone %s record %d for %d/%d/%d", str::make_arg(where.zone),
                                  str::make_arg(row), str::make_arg(local.month), str::make_arg(local.day),
                                  str::make_arg(local.year)));
            continue;
        }
        if (sign < 0) {
            const char* what = local.year != year ? "year" : local.month != month ? "month" : "day";
            const int record_value = local.year != year ? local.year : local.month != month ? local.month : local.day;
            const int reference_value = local.year != year ? year : local.month != month ? month : day;
            call_log(log_category::APP, 5, where.domain,
                     str::sprintf("Ref %S in zone %s %d, %S %d, total acd calls %d", str::make_arg(what),
                                  str::make_arg(where.zone), str::make_arg(record_value), str::make_arg(what),
                                  str::make_arg(reference_value), str::make_arg(total)));
            break;
        }

        total++;
        const int ivr = ms_text_to_seconds(cdri.get(row, cdri_col::di));
        const int ring = ms_text_to_seconds(cdri.get(row, cdri_col::dr));
        const int talk = ms_text_to_seconds(cdri.get(row, cdri_col::dt));
        const int agent = cdri.get(row, cdri_col::e).to_int();
        const bool was_answered = agent != 0 && talk > 0;
        if (was_answered) {
            const int hold = ms_text_to_seconds(cdri.get(row, cdri_col::dh));
            const int idle = ms_text_to_seconds(cdri.get(row, cdri_col::dl));
            answered++;
            sum_ivr += ivr;
            sum_ring += ring;
            sum_talk += talk;
            sum_hold += hold;
            sum_idle += idle;
            agent_status& status = agents[agent];
            status.calls++;
            status.talk += talk;
            status.hold += hold;
            status.idle += idle;
        } else {
            const str result = cdri.get(row, cdri_col::r);
            // The statistics count results the same way: one counter each.
            if (result == "rw") results.redirect_waiting++;
            else if (result == "rr") results.redirect_ringing++;
            else if (result == "ra") results.redirect_anonymous++;
            else if (result == "hw") results.hangup_waiting++;
            else if (result == "hr") results.hangup_ringing++;
            else if (result == "user") results.user_interaction++;
            else if (result == "soap") results.reason_soap++;
            else {
                results.reason_other++;
                call_log(log_category::APP, 7, where.domain,
                         str::sprintf("Don't count redirect reason %s", str::make_arg(result)));
            }
        }
        // The pages ask for the counts alone; only the mail lists the calls.
        if (!with_calls) continue;

        const str agent_name = agent != 0 ? account_name(agent) : str();
        const str from = party_text(cdri.get(row, cdri_col::f), where.domain, str());
        const str to = party_text(cdri.get(row, cdri_col::t), where.domain, agent_name);
        str line;
        byte_sink out(line);
        if (text_rows) {
            put_text(out, line, from);
            out.put('\t');
            put_text(out, line, to);
            out.put('\t');
            put_clock_time(out, where.twelve_hour, local.hour, local.minute);
            out.put('\t');
            if (was_answered) put_text(out, line, agent_name);
            out.put('\t');
            put_duration(out, ivr);
            out.put('\t');
            put_duration(out, ring);
            if (was_answered) {
                out.put('\t');
                put_duration(out, talk);
                out.put('\t');
                put_duration(out, ms_text_to_seconds(cdri.get(row, cdri_col::dh)));
                out.put('\t');
                put_duration(out, ms_text_to_seconds(cdri.get(row, cdri_col::dl)));
            }
        } else {
            out.put("<tr><td>");
            put_text(out, line, from_html(from));
            out.put("</td><td>");
            put_text(out, line, to_html(to));
            out.put("</td><td>");
            put_clock_time(out, where.twelve_hour, local.hour, local.minute);
            out.put("</td><td>");
            if (was_answered) put_text(out, line, agent_html(agent_name));
            out.put("</td>");
            put_right_cell(out, ivr);
            put_right_cell(out, ring);
            if (was_answered) {
                put_right_cell(out, talk);
                put_right_cell(out, ms_text_to_seconds(cdri.get(row, cdri_col::dh)));
                put_right_cell(out, ms_text_to_seconds(cdri.get(row, cdri_col::dl)));
            }
            out.put("</tr>");
        }
        out.put("\r\n");
        out.flush();
        call_rows.emplace_back(stamp, std::move(line));
    }

    const auto count = [](int value) { return str(value, 1); };
    const auto mean = [answered](int sum) { return acd_duration_text(answered > 0 ? sum / answered : 0); };
    report[str("num_talk")] = count(answered);
    report[str("redirect_waiting")] = count(results.redirect_waiting);
    report[str("redirect_ringing")] = count(results.redirect_ringing);
    report[str("redirect_anonymous")] = count(results.redirect_anonymous);
    report[str("hangup_waiting")] = count(results.hangup_waiting);
    report[str("hangup_ringing")] = count(results.hangup_ringing);
    report[str("user_interaction")] = count(results.user_interaction);
    report[str("reason_soap")] = count(results.reason_soap);
    report[str("reason_other")] = count(results.reason_other);
    report[str("total_ivr")] = acd_duration_text(sum_ivr);
    report[str("total_ring")] = acd_duration_text(sum_ring);
    report[str("total_talk")] = acd_duration_text(sum_talk);
    report[str("total_hold")] = acd_duration_text(sum_hold);
    report[str("total_idle")] = acd_duration_text(sum_idle);
    report[str("avg_ivr")] = mean(sum_ivr);
    report[str("avg_ring")] = mean(sum_ring);
    report[str("avg_talk")] = mean(sum_talk);
    report[str("avg_hold")] = mean(sum_hold);
    report[str("avg_idle")] = mean(sum_idle);
    report[str("total_calls")] = count(total);
    report[str("total_completed")] =
        count(total - (results.redirect_waiting + results.redirect_ringing + results.redirect_anonymous +
                       results.hangup_waiting + results.hangup_ringing + results.user_interaction));
    if (with_calls) {
        // Ascending by stamp; rows of the same second keep the walk's order.
        // The positions are sorted, not the rows: a text copied is counted.
        std::vector<int> order(call_rows.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = int(i);
        std::stable_sort(order.begin(), order.end(),
                         [&call_rows](int a, int b) { return call_rows[size_t(a)].first < call_rows[size_t(b)].first; });
        str calls;
        for (int i : order) calls += call_rows[size_t(i)].second;
        report[str("calls")] = calls;
    }

    // The agent table: every listed agent, and every agent who answered.
    const int settings = acd_settings_row(acd);
    const str listed = acds.get(settings, acds_col::all_agents) + " " + acds.get(settings, acds_col::escagents);
    for (const str& name : split_list(listed, ' ')) agents.emplace(find_account(where.domain, name), agent_status{});
    std::map<str, str> agent_rows;
    for (const auto& [agent, status] : agents) {
        if (agent == 0 || !users.exists(agent)) continue;
        const str name = account_name(agent);
        const auto per_call = [&status](int sum) { return acd_duration_text(status.calls > 0 ? sum / status.calls : 0); };
        agent_rows[name] = str::sprintf(
            "<td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>%s</td>",
            str::make_arg(text_to_html(name)), str::make_arg(text_to_html(account_display_name(agent))),
            str::make_arg(text_to_html(period_text(agent, acd, midnight, now))), str::make_arg(status.calls),
            str::make_arg(acd_duration_text(status.talk)), str::make_arg(acd_duration_text(status.hold)),
            str::make_arg(acd_duration_text(status.idle)), str::make_arg(per_call(status.talk)),
            str::make_arg(per_call(status.hold)), str::make_arg(per_call(status.idle)));
    }
    str rows;
    for (const auto& [name, row] : agent_rows) rows += str("<tr>") + row + "</tr>\r\n";
    report[str("agents")] = rows;
}

str acd_recent_calls_table(int acd, int count)
{
    if (count <= 0) return str();
    const report_zone where = zone_of(acd);
    str rows;
    // Newest first, reading only the rows shown.
    const str u("u");
    int shown = 0;
    for (int row = cdri.last_where(cdri_col::u, str(acd, 1)); row != 0 && shown < count;
         row = cdri.previous_where(row, cdri_col::u), shown++) {
        const time_date_struct local = get_localtime3(record_seconds(row), where.zone);
        const str when = str::sprintf("%02d:%02d %s", str::make_arg(local.month), str::make_arg(local.day),
                                      str::make_arg(acd_clock_time(where.twelve_hour, local.hour, local.minute)));
        const int agent = cdri.get(row, cdri_col::e).to_int();
        const str agent_text = agent != 0 ? account_from(agent, str()) : str();
        rows += str::sprintf(
            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
            str::make_arg(when), str::make_arg(text_to_html(cdri.get(row, cdri_col::f))),
            str::make_arg(text_to_html(cdri.get(row, cdri_col::t))), str::make_arg(text_to_html(agent_text)),
            str::make_arg(acd_duration_text(ms_text_to_seconds(cdri.get(row, cdri_col::di)))),
            str::make_arg(acd_duration_text(ms_text_to_seconds(cdri.get(row, cdri_col::dr)))),
            str::make_arg(acd_duration_text(ms_text_to_seconds(cdri.get(row, cdri_col::dt)))),
            str::make_arg(acd_duration_text(ms_text_to_seconds(cdri.get(row, cdri_col::dh)))));
    }
    return rows;
}
