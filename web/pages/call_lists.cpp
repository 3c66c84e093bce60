// The call tables. Rows are keyed by their row id written with nine digits,
// so that the row map's byte order is the ids' numeric order.
#include "web/pages/call_lists.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

#include "core/string/decimal.h"
#include "core/string/html_text.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/account_credit.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/display_times.h"
#include "runtime/locale/language.h"
#include "runtime/locale/timezone.h"
#include "runtime/settings/setting_list.h"
#include "runtime/settings/settings.h"
#include "web/pages/party_text.h"
#include "web/pages/table_rows.h"
#include "web/server/dictionary.h"

namespace {

str row_key(int id)
{
    return str(id, 9);
}

struct zone_and_language {
    str zone;
    str language;
};

zone_and_language shown_in(bool domain_only, int domain) REQUIRES(ctrl_run_mutex)
{
    if (domain_only) return {get_domain_timezone(domain), get_domain_web_language(domain)};
    return {get_system_timezone(), get_system_web_language()};
}

// The digits at the start of a record's time text: its whole seconds.
int leading_integer(const str& text)
{
    // Held at the type's end rather than wrapped: a record written by hand
    // or imported may carry any run of digits.
    const decimal_run run = read_decimal(text.peek_bytes(), text.length(), INT_MAX);
    return int(std::min<uint64_t>(run.value, INT_MAX));
}

// The record writer stores the direction as a letter ("O", "I"); records
// of older installations hold the words. Either way the local party goes
// beside the side that is ours.
bool outgoing(const str& direction)
{
    return direction == "O" || direction == "out";
}
bool incoming(const str& direction)
{
    return direction == "I" || direction == "in";
}

}  // namespace

str active_call_rows_html(bool domain_only, const str& page, int domain, const str& token, writer_role reader)
{
    const zone_and_language where = shown_in(domain_only, domain);
    // Ending a call hangs up both sides: the control says so and asks first.
    const str end_label = translate(str("button"), str("end_call"), where.language);
    row_map rows;
    for (int call : domain_only ? cobjs.select(cobjs_col::domain, str(domain, 1)) : cobjs.select()) {
        if (domain_hidden_from(reader, cobjs.get(call, cobjs_col::domain).to_int())) continue;
        const int second = cobjs.get(call, cobjs_col::ia).to_int();
        const str from = format_party(cobjs.get(call, cobjs_col::from), domain, str());
        const str to = format_party(cobjs.get(call, cobjs_col::to), domain, second != 0 ? account_name(second) : str());
        const str time = format_date_time(cobjs.get(call, cobjs_col::ss), where.zone, where.language, false, false);
        rows[row_key(call)] = str::sprintf(
            "<td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>", str::make_arg(time),
            str::make_arg(text_to_html(from)), str::make_arg(text_to_html(to)),
            str::make_arg(text_to_html(cobjs.get(call, cobjs_col::state))),
            str::make_arg(post_control_html(page, token, {{str("delete_call"), str(call, 1)}},
                                            {.image = "img/delete.gif",
                                             .label = "End call",
                                             .confirm = "confirm_end_call",
                                             .text = end_label})));
    }
    return html_table_rows(rows, true, false);
}

str call_log_rows_html(bool domain_only, int domain, int list_size, writer_role reader)
{
    const zone_and_language where = shown_in(domain_only, domain);
    const str domain_text(domain, 1);
    const str domain_column("d");
    row_map rows;
    // Newest first, and no further back than the list shows.
    int record = domain_only ? cdrt.last_where(cdrt_col::d, domain_text) : cdrt.last();
    for (int shown = 0; record != 0 && shown < list_size;
         record = domain_only ? cdrt.previous_where(record, cdrt_col::d) : cdrt.previous(record)) {
        if (domain_hidden_from(reader, cdrt.get(record, cdrt_col::d).to_int())) continue;
        shown++;
        const str start = cdrt.get(record, cdrt_col::s);
        const str connected = cdrt.get(record, cdrt_col::c);
        str duration;
        if (!start.empty() && !connected.empty())
            duration = str(leading_integer(cdrt.get(record, cdrt_col::e)) - leading_integer(connected), 1);
        const str start_text = format_date_time(start, where.zone, where.language, true, true);
        const str local = cdrt.get(record, cdrt_col::l);
        const str direction = cdrt.get(record, cdrt_col::o);
        const str from = format_party(cdrt.get(record, cdrt_col::f), domain, outgoing(direction) ? local : str());
        str to = format_party(cdrt.get(record, cdrt_col::t), domain, incoming(direction) ? local : str());
        const str extension = cdrt.get(record, cdrt_col::x);
        if (!extension.empty()) to += str("(") + extension + ")";
        const int trunk = cdrt.get(record, cdrt_col::i).to_int();
        const int record_domain = cdrt.get(record, cdrt_col::d).to_int();
        const auto cell = [&](const str& value) { return text_to_html(value); };
        const str trunk_name = trunk != 0 ? trunks.get(trunk, trunks_col::name) : str();
        const str head = str::sprintf("<td class=\"start\">%s</td><td class=\"from\">%s</td>"
                                      "                           "
                                      "<td class=\"to\">%s</td><td class=\"duration\">%s</td><td class=\"trunk\">%s</td>"
                                      "                           "
                                      "<td class=\"sipid\">%s</td><td class=\"dir\">%s</td><td class=\"ip\">%s</td>"
                                      "                           ",
                                      str::make_arg(start_text), str::make_arg(cell(from)), str::make_arg(cell(to)),
                                      str::make_arg(cell(format_duration(duration))), str::make_arg(cell(trunk_name)),
                                      str::make_arg(cell(cdrt.get(record, cdrt_col::cid))), str::make_arg(cell(direction)),
                                      str::make_arg(cell(cdrt.get(record, cdrt_col::p))));
        const str dom = domain_only ? str()
                                    : str::sprintf("<td class=\"dom\">%s</td>",
                                                   str::make_arg(cell(record_domain != 0 ? domain_name(record_domain)
                                                                                         : str())));
        rows[row_key(record)] = head + dom +
                                str::sprintf("<td class=\"codec\">%s</td><td class=\"mos\">%s</td>",
                                             str::make_arg(cell(cdrt.get(record, cdrt_col::tc))),
                                             str::make_arg(cell(cdrt.get(record, cdrt_col::mos))));
    }
    return html_table_rows_reverse(rows, true);
}

namespace {

// The records a filtered list looks at before it stops: a filter that
// matches few records does not read a domain's whole history per page.
constexpr int max_examined = 20000;

bool holds_text(const str& haystack, const str& needle)
{
    if (needle.empty()) return true;
    const int n = haystack.length();
    const int m = needle.length();
    for (int i = 0; i + m <= n; i++) {
        int k = 0;
        while (k < m && tolower(static_cast<unsigned char>(haystack[i + k])) ==
                            tolower(static_cast<unsigned char>(needle[k])))
            k++;
        if (k == m) return true;
    }
    return false;
}

// "YYYY-MM" of a record's start time in the zone.
str month_of(const str& start, const str& zone)
{
    if (start.empty()) return str();
    const time_date_struct local = get_localtime3(int64_t(atimestamp(start).get_time()), zone);
    return str::sprintf("%s-%s", str::make_arg(str(local.year, 4)), str::make_arg(str(local.month, 2)));
}

}  // namespace

namespace {

// The recordings of a recorded call, each played in the page or saved
// through "playrec.wav", which checks again who may hear it. A recording
// is matched by its call and must belong to the same domain: a Call-ID
// alone says nothing about whose call it was.
str recording_cell(const str& call_id, int domain) REQUIRES(ctrl_run_mutex)
{
    str links;
    if (!call_id.empty()) {
        for (int recording : recs.select(recs_col::c, call_id)) {
            if (recs.get(recording, recs_col::d).to_int() != domain) continue;
            links += str::sprintf(
                "<span class=\"recording\"><audio controls preload=\"none\" src=\"playrec.wav?file=%d\"></audio>"
                "<a class=\"download\" href=\"playrec.wav?file=%d\" download=\"recording-%d.wav\">&#8595;</a></span>",
                str::make_arg(recording), str::make_arg(recording), str::make_arg(recording));
        }
    }
    return str::sprintf("<td class=\"rec\">%s</td>", str::make_arg(links));
}

}  // namespace

namespace {

// A listed record's place in the merged list: by its start, then by its
// table and row, so that calls of both kinds read newest first.
str record_order(const str& start, char table, int id)
{
    const str seconds = start.field(0, '.');
    return str(seconds.to_int(), 12) + str(table, 1) + row_key(id);
}

// The mark of a call a mailbox took, after its called party, as the
// user's own list marks it; empty for any other call.
str mailbox_mark(const str& call_id, const zone_and_language& where) REQUIRES(ctrl_run_mutex)
{
    if (call_id.empty()) return str();
    for (int leg : cdri.select(cdri_col::cid, call_id)) {
        if (cdri.get(leg, cdri_col::y) != "mailbox") continue;
        return str::sprintf(" <span class=\"by_mailbox\">(%s)</span>",
                            str::make_arg(text_to_html(translate(str("dom_cdrs.htm"), str("by_mailbox"), where.language))));
    }
    return str();
}

str record_cells(const str& start, const str& from, const str& to, const str& duration, const str& trunk_name,
                 const str& direction, const str& cost, const zone_and_language& where, const str& to_mark)
    REQUIRES(ctrl_run_mutex)
{
    const auto cell = [](const str& value) { return text_to_html(value); };
    return str::sprintf("<td class=\"start\">%s</td><td class=\"from\">%s</td><td class=\"to\">%s%s</td>"
                        "<td class=\"duration\">%s</td><td class=\"trunk\">%s</td><td class=\"dir\">%s</td>"
                        "<td class=\"cost\">%s</td>",
                        str::make_arg(cell(format_date_time(start, where.zone, where.language, true, true))),
                        str::make_arg(cell(from)), str::make_arg(cell(to)), str::make_arg(to_mark),
                        str::make_arg(cell(format_duration(duration))), str::make_arg(cell(trunk_name)),
                        str::make_arg(direction), str::make_arg(cell(cost)));
}

str talk_seconds(const str& connected, const str& end)
{
    if (connected.empty() || end.empty()) return str();
    return str(leading_integer(end) - leading_integer(connected), 1);
}

}  // namespace

str call_record_rows_html(int domain, const call_record_filter& filter, int list_size)
{
    if (domain <= 0) return str();
    const zone_and_language where = shown_in(true, domain);
    row_map rows;
    // The calls through a trunk, each by its trunk leg's record.
    int record = cdrt.last_where(cdrt_col::d, str(domain, 1));
    int shown = 0;
    for (int examined = 0; record != 0 && shown < list_size && examined < max_examined;
         examined++, record = cdrt.previous_where(record, cdrt_col::d)) {
        const str direction = cdrt.get(record, cdrt_col::o);
        if (filter.direction == "in" && !incoming(direction)) continue;
        if (filter.direction == "out" && !outgoing(direction)) continue;
        const str start = cdrt.get(record, cdrt_col::s);
        if (!filter.month.empty() && month_of(start, where.zone) != filter.month) continue;
        const str local = cdrt.get(record, cdrt_col::l);
        const str from_header = cdrt.get(record, cdrt_col::f);
        const str to_header = cdrt.get(record, cdrt_col::t);
        if (!holds_text(from_header, filter.text) && !holds_text(to_header, filter.text) &&
            !holds_text(local, filter.text) && !holds_text(cdrt.get(record, cdrt_col::r), filter.text))
            continue;
        const int trunk = cdrt.get(record, cdrt_col::i).to_int();
        const str key = record_order(start, 't', record);
        rows[key] = record_cells(start, format_party(from_header, domain, outgoing(direction) ? local : str()),
                                 format_party(to_header, domain, incoming(direction) ? local : str()),
                                 talk_seconds(cdrt.get(record, cdrt_col::c), cdrt.get(record, cdrt_col::e)),
                                 trunk != 0 ? trunks.get(trunk, trunks_col::name) : str(),
                                 str(outgoing(direction) ? "out" : incoming(direction) ? "in" : ""),
                                 cdrt.get(record, cdrt_col::u), where,
                                 mailbox_mark(cdrt.get(record, cdrt_col::cid), where)) +
                    recording_cell(cdrt.get(record, cdrt_col::cid), domain);
        shown++;
    }
    // The calls that reached no trunk (between extensions, or taken by a
    // mailbox, a queue or an attendant), each by the record of the whole
    // call; they have no direction.
    int call = filter.direction.empty() ? cdr.last_where(cdr_col::d, str(domain, 1)) : 0;
    shown = 0;
    for (int examined = 0; call != 0 && shown < list_size && examined < max_examined;
         examined++, call = cdr.previous_where(call, cdr_col::d)) {
        const str call_id = cdr.get(call, cdr_col::i);
        if (!call_id.empty() && cdrt.find(cdrt_col::cid, call_id) != 0) continue;
        const str start = cdr.get(call, cdr_col::t0);
        if (!filter.month.empty() && month_of(start, where.zone) != filter.month) continue;
        const str from_header = cdr.get(call, cdr_col::f);
        const str to_header = cdr.get(call, cdr_col::t);
        if (!holds_text(from_header, filter.text) && !holds_text(to_header, filter.text)) continue;
        rows[record_order(start, 'c', call)] =
            record_cells(start, format_party(from_header, domain, str()), format_party(to_header, domain, str()),
                         talk_seconds(cdr.get(call, cdr_col::t1), cdr.get(call, cdr_col::t2)), str(), str(), str(),
                         where, mailbox_mark(call_id, where)) +
            recording_cell(call_id, domain);
        shown++;
    }
    // The newest list_size of both.
    while (int(rows.size()) > list_size) rows.erase(rows.begin());
    return html_table_rows_reverse(rows, true);
}

str billing_rows_html(int domain, const str& month, str& total)
{
    total = str("0");
    if (domain <= 0) return str();
    // The lines keep the month as "YYYYMM".
    const str wanted = month.length() == 7 ? month.leftstr(4) + month.midstr(5, 2) : str();
    row_map rows;
    for (int line : billcdr.select(billcdr_col::d, str(domain, 1))) {
        if (!wanted.empty() && billcdr.get(line, billcdr_col::y) != wanted) continue;
        // date;time;from;to;price;cost as the writer put them.
        const str text = billcdr.get(line, billcdr_col::l);
        const str cost = billcdr.get(line, billcdr_col::c);
        const auto cell = [&](int field) { return text_to_html(text.field(field, ';').trim(str("\r\n"))); };
        rows[row_key(line)] = str::sprintf(
            "<td class=\"date\">%s</td><td class=\"time\">%s</td><td class=\"from\">%s</td><td class=\"to\">%s</td>"
            "<td class=\"rate\">%s</td><td class=\"price\">%s</td><td class=\"cost\">%s</td>",
            str::make_arg(cell(0)), str::make_arg(cell(1)), str::make_arg(cell(2)), str::make_arg(cell(3)),
            str::make_arg(text_to_html(billcdr.get(line, billcdr_col::t))), str::make_arg(text_to_html(billcdr.get(line, billcdr_col::r))),
            str::make_arg(text_to_html(cost)));
        total = add_amounts(total, cost);
    }
    return html_table_rows_reverse(rows, true);
}

int call_log_list_size()
{
    const str size = registry_value(setting::cdr_list_size);
    return size.is_number() ? size.to_int() : 30;
}
