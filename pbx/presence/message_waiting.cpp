// Message waiting: builds the summary from the stored counts and sends it.
#include "pbx/presence/message_waiting.h"

#include <algorithm>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/cdr/record_mail.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/extension_state.h"
#include "sip/message/sip_uri.h"

str message_summary_body(int account)
{
    const str counts = get_extension_value(account, str("vm_indicator"));
    const int slash = counts.find("/");
    const int new_messages = (slash >= 0 ? counts.leftstr(slash) : counts).to_int();
    const int domain = account_domain(account);
    sip_uri message_account(str("sip"), domains.get(domain, str("mb_prefix")) + account_name(account),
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

void send_xml_mwi(int account, int row)
{
    const bool first_notify = row != 0;
    send_event_notify(account, row, str("xml-message-summary"), str("application/xml-message-summary"),
                      extension_state_body(account, true, first_notify, first_notify, false));
}

void send_call_history_update(int account)
{
    send_event_notify(account, 0, str("xml-message-summary"), str("application/xml-message-summary"),
                      extension_state_body(account, false, true, false, false));
}

bool email_last_extension_cdr(int account)
{
    int last = 0;
    for (int row : cdre.select(str("u"), str(account, 1))) last = std::max(last, row);
    if (last == 0) return false;
    send_cdr_email(last);
    return true;
}
