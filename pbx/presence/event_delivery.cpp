// Event delivery: picks the watcher rows and the transport of each.
#include "pbx/presence/event_delivery.h"

#include <set>

#include "clients/http_client.h"
#include "ctrl/in_dialog_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

namespace {

void app_log(int domain, const str& text)
{
    log_add_with_domain(log_category::APP, 6, domain, text);
}

bool message_summary(const str& event) { return event == "message-summary"; }

// Whether one of the rows is a subscription the account made itself; rows
// of others who watch it say nothing of how its own phones listen.
bool holds_own_subscription(const std::set<int>& rows, int account) REQUIRES(ctrl_run_mutex)
{
    for (int row : rows)
        if (registrations.get(row, registrations_col::fuser).to_int() == account) return true;
    return false;
}

}  // namespace

void send_event_notify(int account, int row, const str& event, const str& content_type, const str& body)
{
    const int domain = account_domain(account);
    if (row != 0) {
        deliver_event(domain, row, event, content_type, body);
        if (message_summary(event) && log_wanted_with_domain(log_category::APP, 6, domain))
            app_log(domain, str::sprintf("Sent MWI notification \"%s\" to user %s",
                                         str::make_arg(get_extension_value(account, extensions_col::vm_indicator)),
                                         str::make_arg(account_address(account))));
        return;
    }
    std::set<int> rows = account_registrations(account, event);
    // Phones that never subscribed still light their lamp, or reboot, on an
    // unsolicited NOTIFY to their registration, whoever else watches.
    if ((message_summary(event) || event == "check-sync;reboot=true") && !holds_own_subscription(rows, account))
        rows.merge(account_registrations(account, str()));
    if (rows.empty()) {
        if (message_summary(event) && log_wanted_with_domain(log_category::APP, 6, domain))
            app_log(domain, str::sprintf("No Reg, not sending MWI notification \"%s\" to user %s",
                                         str::make_arg(get_extension_value(account, extensions_col::vm_indicator)),
                                         str::make_arg(account_address(account))));
        return;
    }
    for (int each : rows) {
        deliver_event(domain, each, event, content_type, body);
        if (message_summary(event) && log_wanted_with_domain(log_category::APP, 6, domain))
            app_log(domain, str::sprintf("Reg %d, Sent MWI notification %s to user %s", str::make_arg(each),
                                         str::make_arg(get_extension_value(account, extensions_col::vm_indicator)),
                                         str::make_arg(account_address(account))));
    }
}

void deliver_event(int domain, int row, const str& event, const str& content_type, const str& body)
{
    const str contact = registrations.get(row, registrations_col::contact);
    const str call_id = registrations.get(row, registrations_col::callid);
    const str scheme = contact.field(0, ':');
    if (scheme == "soap" || scheme == "soaps") return;
    if (scheme == "http" || scheme == "https") {
        // A row the SIP registrar granted carries its dialog's Call-ID; its
        // contact came from a SIP Contact header and names a place the phone
        // chose, so it never receives a POST. Only a web watcher added by an
        // administrator has no dialog.
        if (!call_id.empty()) {
            send_sip_notify(call_id, event, content_type, body);
            return;
        }
        const str headers = content_type.empty() ? str() : str("Content-Type: ") + content_type + "\r\n";
        str url_scheme, address, path;
        split_url(contact, url_scheme, address, path);
        send_web_request(domain, str(), url_scheme, address, path, str("POST"), body, headers, web_callback);
        return;
    }
    send_sip_notify(call_id, event, content_type, body);
}

void web_callback(const str&, const str&, const str&, int status, const str&, const http_headers&)
{
    ctrl_run_mutex.must_own("web_callback", 1);
    if (log_enabled(log_category::WEBCLIENT, 8))
        log_add_message(log_category::WEBCLIENT, 8, 0,
                        str::sprintf("Mailbox: Received http code %d", str::make_arg(status)), str());
}
