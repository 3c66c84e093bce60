// The record e-mail of an extension's call and the hotel link's record.
#include "pbx/cdr/record_mail.h"

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/cdr/cdr_hooks.h"
#include "pbx/cdr/record_text.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"

cdr_duties cdr_hooks;
VANTREL_BOUNDARY(cdr_hooks, hotel_link_exists, hotel_send_cdr, send_call_history_update, format_party)

namespace {

str column(int row, cdre_col name) REQUIRES(ctrl_run_mutex)
{
    return cdre.get(row, name);
}

} // namespace

str cdr_email_subject(int cdre_row)
{
    const bool outgoing = column(cdre_row, cdre_col::o) == "I";
    return str::sprintf("CDR for call with %s", str::make_arg(column(cdre_row, outgoing ? cdre_col::t : cdre_col::f)));
}

str cdr_email_text(int cdre_row)
{
    const bool outgoing = column(cdre_row, cdre_col::o) == "I";
    const int domain = column(cdre_row, cdre_col::d).to_int();
    const str start = column(cdre_row, cdre_col::s);
    const str connect = column(cdre_row, cdre_col::c);
    const str end = column(cdre_row, cdre_col::e);
    str text = str::sprintf(
        "From: %s\r\nTo: %s\r\nDirection: %s\r\nType: %s\r\nDomain: %s\r\nExtension: %s\r\nRedirect: %s\r\n"
        "LocalTime: %s\r\nStart: %s\r\n",
        str::make_arg(column(cdre_row, cdre_col::f)), str::make_arg(column(cdre_row, cdre_col::t)),
        str::make_arg(str(outgoing ? "O" : "I")), str::make_arg(column(cdre_row, cdre_col::y)),
        str::make_arg(domain_name(domain)), str::make_arg(account_from(column(cdre_row, cdre_col::u).to_int(), str())),
        str::make_arg(column(cdre_row, cdre_col::r)),
        str::make_arg(format_time_digits(record_seconds(start), get_domain_timezone(domain))),
        str::make_arg(format_time_digits(record_seconds(start), str())));
    if (!connect.empty()) {
        const int duration = int(record_seconds(end) - record_seconds(connect));
        text += str::sprintf("Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n",
                             str::make_arg(format_time_digits(record_seconds(connect), str())),
                             str::make_arg(hours_minutes_seconds(duration)), str::make_arg(duration));
    }
    text += str::sprintf("End: %s\r\n", str::make_arg(format_time_digits(record_seconds(end), str())));
    for (const auto& [label, name] :
         {std::pair{"IPAdr", cdre_col::p}, std::pair{"CMC", cdre_col::cmc}, std::pair{"Idle", cdre_col::idle}}) {
        const str value = column(cdre_row, name);
        if (!value.empty()) text += str::sprintf("%S: %s\r\n", str::make_arg(label), str::make_arg(value));
    }
    return text;
}

void send_cdr_email(int cdre_row)
{
    const str boundary = mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_content(body, str("text/plain;charset=\"us-ascii\""), base64_encode(cdr_email_text(cdre_row), 18), true);
    const str report = column(cdre_row, cdre_col::vq);
    if (!report.empty()) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_content(body, str("text/plain"), base64_encode(report, 18), true);
    }
    mime_end_boundary(body, boundary);
    email_headers headers;
    set_email_header(str("Content-Type"), str::sprintf("multipart/mixed;boundary=\"%s\"", str::make_arg(boundary)),
                     headers, true);
    set_email_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
    set_email_header(str("Subject"), cdr_email_subject(cdre_row), headers, true);
    send_user_email(column(cdre_row, cdre_col::u).to_int(), body, headers);
}

str hotel_duration(int talk_seconds)
{
    return str(talk_seconds / 60, 2) + ":" + str(talk_seconds % 60, 2);
}

void uhll_cdr(int, int domain, const str& type, const str& charged_account, const str& remote, const str&,
              const str&, const str& start, int talk_seconds, const str& cost)
{
    if (type != "extcall") return;
    if (!cdr_hooks.hotel_link_exists || !cdr_hooks.hotel_send_cdr || !cdr_hooks.hotel_link_exists(domain)) return;
    if (log_enabled(log_category::WEBSERVER, 8))
        log_add_about_domain(log_category::WEBSERVER, 8, domain,
                             str::sprintf("UHLL: CDR sent from domain %s", str::make_arg(domain_name(domain))), str());
    const time_date_struct local = get_localtime3(record_seconds(start), get_domain_timezone(domain));
    const str date = str::sprintf("%d/%d/%d", str::make_arg(local.month), str::make_arg(local.day),
                                  str::make_arg(local.year));
    const str time = str::sprintf("%d:%d:%d", str::make_arg(local.hour), str::make_arg(local.minute),
                                  str::make_arg(local.second));
    const int charged = charged_account.to_int();
    cdr_hooks.hotel_send_cdr(domain, remote, cost, charged == 0 ? str() : account_name(charged), date, time,
                             hotel_duration(talk_seconds));
}
