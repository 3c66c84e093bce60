// Message waiting: builds the summary from the stored counts and sends it.
#include "pbx/presence/message_waiting.h"

#include <algorithm>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/cdr/record_mail.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/extension_state.h"
#include "sip/message/sip_uri.h"

str message_summary_body(int account)
{
    const str counts = get_extension_value(account, extensions_col::vm_indicator);
    const int slash = counts.find("/");
    const int new_messages = (slash >= 0 ? counts.leftstr(slash) : counts).to_int();
    const int domain = account_domain(account);
    sip_uri message_account(str("sip"), domains.get(domain, domains_col::mb_prefix) + account_name(account),
                            domain_name(domain), str());
    str body = new_messages != 0 ? str("Messages-Waiting: yes\r\n") : str("Messages-Waiting: no\r\n");
    body += str("Message-Account: ") + message_account.serialize() + "\r\n";
    if (!counts.empty()) body += str("Voice-Message: ") + counts + "\r\n";
    return body;
}

void send_mwi(int account, int row)
{
    const str body = message_summary_body(account);
    const str event("message-summary");
    const str content_type("application/simple-message-summary");
    send_event_notify(account, row, event, content_type, body);
    if (row != 0) return;
    // A user hot-desked at another phone reads their own messages there: the
    // phone's account (the one the user's "cfr" names) gets this summary.
    const int desk = redirect_target(account);
    if (desk != 0 && desk != account) send_event_notify(desk, 0, event, content_type, body);
}

namespace {

const str xml_summary_event("xml-message-summary");
const str xml_summary_type("application/xml-message-summary");

// The account that made an extension-information subscription: anyone may
// name another account in a SUBSCRIBE's To, so the document follows who
// subscribed. 0 for a watcher without one.
int subscriber_of(int row) REQUIRES(ctrl_run_mutex)
{
    return registrations.get(row, registrations_col::fuser).to_int();
}

// An account's messages and calls reach its own phones and the subscribers
// it admits as lamp watchers, no others.
bool may_read_state(int account, int row) REQUIRES(ctrl_run_mutex)
{
    return dialog_subscribe_allowed(account, subscriber_of(row));
}

void send_to_readers(int account, bool with_messages, bool with_calls) REQUIRES(ctrl_run_mutex)
{
    str body;
    for (int row : account_registrations(account, xml_summary_event)) {
        if (!may_read_state(account, row)) continue;
        if (body.empty()) body = extension_state_body(account, with_messages, with_calls, false, false);
        send_event_notify(account, row, xml_summary_event, xml_summary_type, body);
    }
}

}  // namespace

void send_xml_mwi(int account, int row)
{
    if (row == 0) {
        send_to_readers(account, true, false);
        return;
    }
    // Every accepted subscription gets its first document; one the account
    // does not admit gets the accounts its subscriber may watch, without the
    // account's messages and calls.
    const bool readable = may_read_state(account, row);
    send_event_notify(account, row, xml_summary_event, xml_summary_type,
                      extension_state_body(account, readable, readable, true, false, subscriber_of(row)));
}

void send_call_history_update(int account)
{
    send_to_readers(account, false, true);
}

bool email_last_extension_cdr(int account)
{
    int last = 0;
    for (int row : cdre.select(cdre_col::u, str(account, 1))) last = std::max(last, row);
    if (last == 0) return false;
    send_cdr_email(last);
    return true;
}
