// Feature events: builds one CSTA document per reported feature.
#include "pbx/presence/feature_event_bodies.h"

#include <vector>

#include "core/text/mime_bodies.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/presence/event_delivery.h"

namespace {

const char* const feature_event_type = "application/x-as-feature-event+xml";

// The declaration and the root in the CSTA edition 3 namespace; every line
// ends in CR LF.
str document_start(const char* root)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                        "<%S xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\r\n",
                        str::make_arg(root));
}

str dnd_document(int account, const str& device) REQUIRES(ctrl_run_mutex)
{
    return document_start("DoNotDisturbEvent") +
           str::sprintf("<device>%m</device>\r\n<doNotDisturbOn>%S</doNotDisturbOn>\r\n</DoNotDisturbEvent>\r\n",
                        str::make_arg(device), str::make_arg(is_dnd(account, 0) ? "true" : "false"));
}

str forwarding_document(const str& device, const char* type, const str& target, int ring_count)
{
    str document = document_start("ForwardingEvent");
    document += str::sprintf("<device>%m</device>\r\n<forwardingType>%S</forwardingType>\r\n"
                             "<forwardStatus>%S</forwardStatus>\r\n<forwardTo>%m</forwardTo>\r\n",
                             str::make_arg(device), str::make_arg(type),
                             str::make_arg(target.empty() ? "false" : "true"), str::make_arg(target));
    if (ring_count >= 0) document += str::sprintf("<ringCount>%d</ringCount>\r\n", str::make_arg(ring_count));
    return document + "</ForwardingEvent>\r\n";
}

}  // namespace

int forward_ring_count(int account)
{
    str seconds = get_extension_value(account, extensions_col::cfn_timeout);
    if (seconds.empty()) seconds = domains.get(account_domain(account), domains_col::cfn_timeout);
    return (seconds.to_int() + 2) / 5;
}

void send_feature_event(int account, bool dnd, bool forward_always, bool forward_busy, bool forward_no_answer,
                        int row)
{
    if (!is_extension(account)) return;
    const str device = account_address(account);
    std::vector<str> documents;
    if (dnd) documents.push_back(dnd_document(account, device));
    if (forward_always)
        documents.push_back(
            forwarding_document(device, "forwardImmediate", get_extension_value(account, extensions_col::cfa), -1));
    if (forward_busy)
        documents.push_back(forwarding_document(device, "forwardBusy", get_extension_value(account, extensions_col::cfb), -1));
    if (forward_no_answer)
        documents.push_back(forwarding_document(device, "forwardNoAns", get_extension_value(account, extensions_col::cfn),
                                                forward_ring_count(account)));
    if (documents.empty()) return;
    const str event("as-feature-event");
    if (documents.size() == 1) {
        send_event_notify(account, row, event, str(feature_event_type), documents.front());
        return;
    }
    const str boundary = mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    for (const str& document : documents) {
        mime_add_boundary(body, boundary);
        mime_add_content(body, str(feature_event_type), document, false);
    }
    mime_end_boundary(body, boundary);
    send_event_notify(account, row, event,
                      str::sprintf("multipart/mixed;boundary=\"%s\"", str::make_arg(boundary)), body);
}
