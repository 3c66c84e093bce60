// The administrators' reports from the engine. A black-listed address is
// put on the access list (again, when the engine's listing is already
// there) and filed as an "accesslist" row; the keep-alive job deletes the
// row once blacklist_expires has passed.
#include "ctrl/admin_reports.h"

#include "core/string/str.h"
#include "ctrl/admin_notices.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"

namespace {

int rtp_timeout_count GUARDED_BY(ctrl_run_mutex) = 0;
int call_timeout_count GUARDED_BY(ctrl_run_mutex) = 0;

}  // namespace

int rtp_timeout_reports()
{
    return rtp_timeout_count;
}

int call_timeout_reports()
{
    return call_timeout_count;
}

void soap_admin_email(const admin_email_message& message)
{
    const str subject = message.subject;
    if (subject.empty()) return;
    const std::optional<setting> which = setting_named(message.type);
    if (!which) return;
    notify_admins(message.domain, *which, subject, message.body, message.attachment);
    ctrl_run_mutex.must_own("soap_admin_email", 0);
    if (which == setting::email_rtp_timeout) rtp_timeout_count++;
    if (which == setting::email_call_timeout) call_timeout_count++;
}

void soap_blacklist_adr(const black_list_adr_message& message)
{
    ctrl_run_mutex.must_own("soap_blacklist_adr", 0);
    const str address = message.address;
    const str reason = message.reason;
    const str body = message.body;
    // A clearing needs nothing here.
    if (!message.state) return;

    const int attempts = ctrl_read_registry(setting::blacklist_attempts).to_int();
    const int minutes = (ctrl_read_registry(setting::blacklist_expires).to_int() + 30) / 60;
    const str text = str::sprintf(
        "The IP address %s has been blacklisted for %d minutes because there were %d unsuccessful "
        "authentication attempts (%s).",
        str::make_arg(address), str::make_arg(minutes), str::make_arg(attempts), str::make_arg(reason));
    if (log_enabled(log_category::APP, 4)) log_add_message(log_category::APP, 4, 0, text, body);
    const str host = get_host_part(address);
    notify_admins(0, setting::email_blacklist_ip,
                  str::sprintf("Address %s has been blacklisted", str::make_arg(address)),
                  str::sprintf("%s\nPlease click on %s if you wish to know the details about this IP address.",
                               str::make_arg(text), str::make_arg(str("https://ipinfo.io/") + host)),
                  body);

    const ip_port source(parse_ip_address(host), get_port_part(address).to_int());
    int mask = source.address.length() == 4 ? 32 : 128;
    if (source.port > 0) mask += 16;
    const str mask_text(mask, 1);
    int row = accesslist.find(accesslist_col::adr, address, accesslist_col::mask, mask_text, accesslist_col::reason, reason);
    if (row == 0) {
        row = accesslist.add(false);
        accesslist.set(row, accesslist_col::adr, address, false);
        accesslist.set(row, accesslist_col::mask, mask_text, false);
    }
    // The listing ends after blacklist_expires like the one the failures
    // made; one for good here would outlast it.
    bw_add_listing(rtimestamp::now(), source, mask, reason.to_int());
    accesslist.set(row, accesslist_col::expires, atimestamp::now().get_string(), false);
    accesslist.set(row, accesslist_col::reason, reason, false);
    accesslist.set(row, accesslist_col::type, str("false"), true);
}

void soap_report_rejected_certificate(const rejected_certificate_message& message)
{
    ctrl_run_mutex.must_own("soap_report_rejected_certificate", 0);
    const str subject = message.subject;
    const str type = message.type;
    if (certificates.find(certificates_col::subject, subject, certificates_col::type, type) != 0) return;
    if (log_enabled(log_category::TLS, 6))
        log_add_message(log_category::TLS, 6, 0,
                        str::sprintf("Adding rejected certificate for %s to the certificate list for manual approval",
                                     str::make_arg(subject)),
                        empty_str);
    const int row = certificates.add(false);
    certificates.set(row, certificates_col::public_, message.certificate, false);
    certificates.set(row, certificates_col::subject, subject, false);
    certificates.set(row, certificates_col::type, type, true);
}

void expire_access_list_rows(const atimestamp& now)
{
    const int expires = ctrl_read_registry(setting::blacklist_expires).to_int();
    for (int row : accesslist.select()) {
        const str listed = accesslist.get(row, accesslist_col::expires);
        if (listed.empty()) continue;
        const atimestamp since(listed);
        // A listing time ahead of the clock (a clock set back) is kept.
        if (now < since || now.seconds_since(since) <= expires) continue;
        const str address = accesslist.get(row, accesslist_col::adr);
        const str host = get_host_part(address);
        bw_sub_source(ip_port(parse_ip_address(host), get_port_part(address).to_int()),
                      accesslist.get(row, accesslist_col::mask).to_int());
        accesslist.remove(row);
        if (log_enabled(log_category::APP, 4))
            log_add_message(log_category::APP, 4, 0,
                            str::sprintf("The IP address %s is no longer blacklisted", str::make_arg(address)),
                            empty_str);
    }
}
