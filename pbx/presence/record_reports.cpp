// Daily call-record mails of domains and accounts.
#include "pbx/presence/record_reports.h"

#include <cstdint>
#include <functional>
#include <list>

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/string/html_text.h"
#include "core/text/string_list.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/acd/queue_email.h"
#include "pbx/presence/account_mails.h"
#include "pbx/voicemail/sms_notices.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/display_times.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_parameters.h"
#include "runtime/log/log.h"
#include "server/maintenance.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

atimestamp day_start(int64_t seconds, const str& zone)
{
    const time_date_struct local = get_localtime3(seconds, zone);
    return atimestamp(static_cast<unsigned int>(get_time(zone, local.year, local.month, local.day, 0, 0, 0)));
}

// "2016/02/25": the first three fields of the local time text.
str slashed_date(int64_t seconds, const str& zone)
{
    const str local = format_local_time(seconds, zone);
    return str::sprintf("%s/%s/%s", str::make_arg(local.word(0, str(" "))), str::make_arg(local.word(1, str(" "))),
                        str::make_arg(local.word(2, str(" "))));
}

// A calendar date as one comparable number.
int64_t date_key(const time_date_struct& local)
{
    return int64_t(local.year) * 10000 + local.month * 100 + local.day;
}

str seconds_text(int64_t seconds)
{
    return format_duration(str(static_cast<int>(seconds), 1));
}

str web_file(const str& name, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    str stamp;
    return mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, domain, account) : str();
}

str list_start(const str& form)
{
    return form == "html" ? str("<html>\r\n<table>\r\n") : str();
}
str list_end(const str& form)
{
    return form == "html" ? str("</table>\r\n</html>\r\n") : str();
}

// A row of the list: tab-separated for "txt", a table row otherwise. The
// cells of the HTML forms are escaped by the caller.
str list_line(const str& form, const std::list<str>& cells)
{
    str line(form == "txt" ? "" : "<tr>");
    bool first = true;
    for (const str& cell : cells) {
        if (form == "txt") {
            if (!first) line += '\t';
            line += cell;
        } else {
            line += str("<td>") + cell + "</td>";
        }
        first = false;
    }
    return line + (form == "txt" ? "\r\n" : "</tr>\r\n");
}

// What every report shares once its variables and list are made.
struct report {
    int domain = 0;        // whose logs and mail server
    int sms_account = 0;   // whose cell phones get the template's texts
    str template_name;
    str template_text;
    email_variables variables;
    str list;              // the second part of the "html" and "txt" forms
    std::function<str(const str& title)> subject;
    const char* log_text = "";
    str form;
    str recipients;
};

// The rendered template, its title as the subject, the account's text
// messages, one mail per recipient that parses, in the report's form; what
// became of the mails.
mail_outcome send_report(report& r) REQUIRES(ctrl_run_mutex)
{
    mail_outcome outcome;
    bool addressed = false;
    email_headers headers;
    const str html = render_email_template(r.template_text, r.variables, r.template_name, headers);
    if (r.sms_account != 0) send_sms_notifications(r.sms_account, headers);
    const str subject = one_line(r.subject(get_html_title(html)));
    set_email_header(str("Subject"), subject, headers, true);
    const bool two_parts = r.form == "html" || r.form == "txt";
    const str inline_body = two_parts ? str() : notice_email_body(html, headers);
    for (const str& item : split_list(r.recipients, ';')) {
        str display;
        str address;
        if (!parse_email_address(item.trim(str(" \t\r\n")), display, address)) continue;
        addressed = true;
        const str recipient = format_email_address(display, address);
        if (log_wanted_with_domain(log_category::EMAIL, 6, r.domain))
            log_add_with_domain(log_category::EMAIL, 6, r.domain,
                                str::sprintf(r.log_text, str::make_arg(recipient)));
        if (!two_parts) {
            outcome.add(send_domain_email(r.domain, recipient, inline_body, headers));
            continue;
        }
        outcome.add(send_two_part_email(recipient, subject, html, str("text/html;charset=\"utf-8\""), r.list,
                                        str(r.form == "html" ? "text/html;charset=\"utf-8\"" : "text/plain"),
                                        headers));
    }
    if (!addressed) outcome.refusal = mail_refusal::no_recipient;
    return outcome;
}

// Names of the accounts or trunks a call's legs belong to, each once, in
// the order of the legs.
template <class C>
str leg_names(const typed_table<C>& rows, C column, const str& call, bool trunks_named) REQUIRES(ctrl_run_mutex)
{
    std::list<str> names;
    std::set<int> seen;
    for (int row = rows.first_where(C::cid, call); row != 0; row = rows.next_where(row, C::cid)) {
        const int id = rows.get(row, column).to_int();
        if (id == 0 || !seen.insert(id).second) continue;
        names.push_back(trunks_named ? (trunks.exists(id) ? trunks.get(id, trunks_col::name) : str()) : account_name(id));
    }
    return join_list(names);
}

// The zone of an account's own list: an extension's own, else its domain's.
str report_zone(int account) REQUIRES(ctrl_run_mutex)
{
    return is_extension(account) ? get_user_timezone(account) : get_domain_timezone(account_domain(account));
}

str account_subject(int account, const str& title) REQUIRES(ctrl_run_mutex)
{
    const str address = account_address(account);
    return address.empty() ? title : str::sprintf("%s: %s", str::make_arg(address), str::make_arg(title));
}

// The day a report made now covers: the one twelve hours back, so that a
// report around midnight covers the day ending or just ended.
int64_t report_day(const atimestamp& now, const str& zone)
{
    return date_key(get_localtime3(int64_t(now.get_time()) - 43200, zone));
}

str report_day_text(const atimestamp& now, const str& zone)
{
    const time_date_struct day = get_localtime3(int64_t(now.get_time()) - 43200, zone);
    return str::sprintf("%4d/%2d/%2d", str::make_arg(day.year), str::make_arg(day.month), str::make_arg(day.day));
}

void send_extension_list(int domain, int account, const str& recipients, const str& form, const atimestamp& now)
    REQUIRES(ctrl_run_mutex)
{
    const str zone = get_user_timezone(account);
    const bool twelve_hour = get_parameter(zone, str("ampm"), str()) == "12";
    const int64_t day = report_day(now, zone);
    const int own_domain = account_domain(account);
    const bool escaped = form != "txt";
    str list = list_start(form);
    int calls = 0;
    int64_t talk = 0;
    int64_t idle = 0;
    for (int row = cdre.last_where(cdre_col::u, str(account, 1)); row != 0; row = cdre.previous_where(row, cdre_col::u)) {
        const str answered = cdre.get(row, cdre_col::c);
        const str ended = cdre.get(row, cdre_col::e);
        // Unanswered legs are not listed; a leg whose end was never
        // written says nothing about the day and does not stop the walk.
        if (answered.empty() || ended.empty()) continue;
        const int64_t ended_day = date_key(get_localtime3(atimestamp(ended).get_time(), zone));
        if (ended_day < day) break;
        if (ended_day > day) continue;
        const time_date_struct start = get_localtime3(atimestamp(cdre.get(row, cdre_col::s)).get_time(), zone);
        str from = format_report_party(own_domain, cdre.get(row, cdre_col::f));
        str to = format_report_party(own_domain, cdre.get(row, cdre_col::t));
        if (escaped) {
            from = text_to_html(from);
            to = text_to_html(to);
        }
        const int64_t seconds = atimestamp(ended).seconds_since(atimestamp(answered));
        list += list_line(form, {format_clock_time(twelve_hour, start.hour, start.minute), from, to,
                                 seconds_text(seconds)});
        calls++;
        talk += seconds;
        idle += cdre.get(row, cdre_col::idle).to_int();
    }
    list += list_end(form);

    report r;
    r.domain = domain;
    r.sms_account = account;
    r.template_name = str("email_usr_cdr.htm");
    r.template_text = web_file(r.template_name, own_domain, account);
    r.variables[str("date")] = report_day_text(now, zone);
    r.variables[str("lang")] = get_user_web_language(account);
    r.variables[str("history")] = list;
    r.variables[str("inline")] = str(form == "html" || form == "txt" ? "false" : "true");
    r.variables[str("acd")] = str("false");
    r.variables[str("total_calls")] = str(calls, 1);
    r.variables[str("total_duration")] = seconds_text(talk);
    r.variables[str("total_idle")] = seconds_text(idle);
    set_email_source(own_domain, r.variables);
    r.variables[str("narrow")] = str("true");
    r.list = list;
    r.subject = [account](const str& title) REQUIRES(ctrl_run_mutex) { return account_subject(account, title); };
    r.log_text = "Sending CDR email to %s";
    r.form = form;
    r.recipients = recipients;
    send_report(r);
}

void send_segment_list(int account, const str& recipients, const str& form, const atimestamp& now)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    const str zone = report_zone(account);
    const bool twelve_hour = get_parameter(zone, str("ampm"), str()) == "12";
    const int64_t day = report_day(now, zone);
    const bool escaped = form != "txt";
    str list = list_start(form);
    int calls = 0;
    int64_t talk = 0;
    for (int row = cdri.last_where(cdri_col::u, str(account, 1)); row != 0; row = cdri.previous_where(row, cdri_col::u)) {
        const str started = cdri.get(row, cdri_col::s);
        if (started.empty()) continue;
        const int64_t begin = atimestamp(started).get_time();
        const int64_t waited = ms_text_to_seconds(cdri.get(row, cdri_col::di));
        const int64_t rang = ms_text_to_seconds(cdri.get(row, cdri_col::dr));
        const int64_t talked = ms_text_to_seconds(cdri.get(row, cdri_col::dt));
        const int64_t segment_day = date_key(get_localtime3(begin + waited + rang + talked, zone));
        if (segment_day < day) break;
        if (segment_day > day) continue;
        const time_date_struct start = get_localtime3(begin, zone);
        str from = format_report_party(domain, cdri.get(row, cdri_col::f));
        str to = format_report_party(domain, cdri.get(row, cdri_col::t));
        if (escaped) {
            from = text_to_html(from);
            to = text_to_html(to);
        }
        list += list_line(form, {format_clock_time(twelve_hour, start.hour, start.minute), from, to,
                                 seconds_text(talked)});
        calls++;
        talk += talked;
    }
    list += list_end(form);

    report r;
    r.domain = domain;
    r.sms_account = account;
    r.template_name = str("email_ivr_cdr.htm");
    r.template_text = web_file(r.template_name, domain, 0);
    r.variables[str("date")] = report_day_text(now, zone);
    r.variables[str("lang")] = is_extension(account) ? get_user_web_language(account) : get_domain_web_language(domain);
    r.variables[str("history")] = list;
    r.variables[str("inline")] = str(form == "html" || form == "txt" ? "false" : "true");
    r.variables[str("acd")] = str("false");
    r.variables[str("total_calls")] = str(calls, 1);
    r.variables[str("total_duration")] = seconds_text(talk);
    set_email_source(domain, r.variables);
    r.variables[str("narrow")] = str("true");
    r.list = list;
    r.subject = [account](const str& title) REQUIRES(ctrl_run_mutex) { return account_subject(account, title); };
    r.log_text = "Sending CDR email to %s";
    r.form = form;
    r.recipients = recipients;
    send_report(r);
}

}  // namespace

atimestamp previous_day_start(const atimestamp& now, const str& zone)
{
    // The day before the current local day, found from its last second: a
    // day back from now would skip a day after a 23-hour day.
    return day_start(int64_t(current_day_start(now, zone).get_time()) - 1, zone);
}

atimestamp current_day_start(const atimestamp& now, const str& zone)
{
    return day_start(now.get_time(), zone);
}

str format_hour_minute(const str& zone, const atimestamp& stamp)
{
    const time_date_struct local = get_localtime3(stamp.get_time(), zone);
    return str::sprintf("%d:%2d", str::make_arg(local.hour), str::make_arg(local.minute));
}

str format_clock_time(bool twelve_hour, int hour, int minute)
{
    if (!twelve_hour) return str::sprintf("%2d:%2d", str::make_arg(hour), str::make_arg(minute));
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    return str::sprintf("%d:%2d%s", str::make_arg(shown), str::make_arg(minute),
                        str::make_arg(str(hour < 12 ? "A" : "P")));
}

str format_report_party(int domain, const str& party)
{
    const from_to_spec spec(party);
    const str display = spec.display_name();
    const sip_uri& uri = spec.addr_spec();
    const str user = uri.get_user();
    str number;
    if (uri.get_parameter(str("user")) == "phone" || uri.get_host() == domain_name(domain)) number = user;
    else number = str::sprintf("%s@%s", str::make_arg(user), str::make_arg(uri.get_host()));
    if (number == display) return number;
    if (display.empty()) return number;
    return str::sprintf("%s (%s)", str::make_arg(display), str::make_arg(number));
}

void select_domain_cdrs(const str& zone, const atimestamp& now, std::set<int>& ids, int domain)
{
    const atimestamp start = previous_day_start(now, zone);
    const atimestamp end = current_day_start(now, zone);
    for (int row = cdr.last(); row != 0; row = cdr.previous(row)) {
        if (domain != 0 && cdr.get(row, cdr_col::d).to_int() != domain) continue;
        // A call whose end was never written tells nothing of its day: it
        // is passed over, not taken for the oldest call of the report.
        const str ended_text = cdr.get(row, cdr_col::t2);
        if (ended_text.empty()) continue;
        const atimestamp ended(ended_text);
        if (ended < start) {
            if (log_wanted_with_domain(log_category::GENERAL, 7, domain))
                log_add_with_domain(log_category::GENERAL, 7, domain,
                                    str::sprintf("Timestamp %u < %u, finishing the CDR reporting on %d",
                                                 str::make_arg(ended.get_time()), str::make_arg(start.get_time()),
                                                 str::make_arg(row)));
            break;
        }
        if (ended < end) ids.insert(row);
    }
}

mail_outcome send_cdr_list_email(int domain, const str& recipients, const str& form)
{
    return send_cdr_list_email_at(domain, recipients, form, housekeeping_clock());
}

mail_outcome send_cdr_list_email_at(int domain, const str& recipients, const str& form, const atimestamp& now)
{
    const str zone = get_domain_timezone(domain);
    std::set<int> ids;
    select_domain_cdrs(zone, now, ids, domain);
    // The parties and names come from callers and the administrators: the
    // HTML forms show them escaped, the text form as they are.
    const bool escaped = form != "txt";
    auto cell = [escaped](const str& text) { return escaped ? html_escape(text) : text; };
    str list = list_start(form);
    int calls = 0;
    int64_t talk = 0;
    for (int row : ids) {
        const str call = cdr.get(row, cdr_col::i);
        const str answered = cdr.get(row, cdr_col::t1);
        int64_t seconds = 0;
        str duration;
        if (!answered.empty()) {
            seconds = atimestamp(cdr.get(row, cdr_col::t2)).seconds_since(atimestamp(answered));
            duration = seconds_text(seconds);
        }
        const str from = account_mail_hooks.format_party
                             ? account_mail_hooks.format_party(cdr.get(row, cdr_col::f), domain, str())
                             : cdr.get(row, cdr_col::f);
        const str to = account_mail_hooks.format_party
                           ? account_mail_hooks.format_party(cdr.get(row, cdr_col::t), domain, str())
                           : cdr.get(row, cdr_col::t);
        list += list_line(form, {format_hour_minute(zone, atimestamp(cdr.get(row, cdr_col::t0))), cell(from), cell(to),
                                 duration, cell(leg_names(cdre, cdre_col::u, call, false)),
                                 cell(leg_names(cdrt, cdrt_col::i, call, true))});
        calls++;
        talk += seconds;
    }
    list += list_end(form);

    report r;
    r.domain = domain;
    r.template_name = str("email_cdr.htm");
    r.template_text = web_file(r.template_name, domain, 0);
    r.variables[str("date")] = slashed_date(previous_day_start(now, zone).get_time(), zone);
    r.variables[str("lang")] = get_domain_web_language(domain);
    r.variables[str("history")] = list;
    r.variables[str("inline")] = str(form == "html" || form == "txt" ? "false" : "true");
    r.variables[str("total_calls")] = str(calls, 1);
    r.variables[str("total_duration")] = seconds_text(talk);
    set_email_source(domain, r.variables);
    r.variables[str("narrow")] = str("true");
    r.list = list;
    const str display = domains.get(domain, domains_col::display);
    const str name = domain_name(domain);
    r.subject = [display, name](const str& title) {
        return display.empty() ? title
                               : str::sprintf("%s (%s): %s", str::make_arg(display), str::make_arg(name),
                                              str::make_arg(title));
    };
    r.log_text = "Sending CDR email to %s";
    r.form = form;
    r.recipients = recipients;
    return send_report(r);
}

void send_account_cdr_email(int domain, int account, const str& recipients, bool at_midnight, const str& form)
{
    send_account_cdr_email_at(domain, account, recipients, at_midnight, form, housekeeping_clock());
}

void send_account_cdr_email_at(int domain, int account, const str& recipients, bool at_midnight, const str& form,
                               const atimestamp& now)
{
    if (account == 0) return;
    if (at_midnight && !users.get(account, users_col::cdr_time).empty()) return;
    if (is_acd(account)) {
        send_queue_email(account, recipients, form);
        return;
    }
    if (!is_extension(account)) {
        send_segment_list(account, recipients, form, now);
        return;
    }
    send_extension_list(domain, account, recipients, form, now);
}
