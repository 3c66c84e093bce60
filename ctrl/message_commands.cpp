// Builder of SendMessage, and the Message and MessageReceipt handlers;
// every text is escaped for the envelope.
#include "ctrl/message_commands.h"

#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"

instant_message_duties instant_message_hooks;
VANTREL_BOUNDARY(instant_message_hooks, on_message_receipt, handle_button_press, im_soap_request, deliver_message)

namespace {

sip_message_command sip_message(const std::set<str>& destinations, const str& method, const str& from, const str& to,
                                const str& call_id, const str& content_type, const str& body,
                                const std::map<str, str>& headers)
{
    return sip_message_command{.ids = std::vector<str>(destinations.begin(), destinations.end()),
                               .call_id = call_id,
                               .from = from,
                               .to = to,
                               .method = method,
                               .type = content_type,
                               .body = body,
                               .headers = headers};
}

held_message_response_command message_response(const str& transaction, int status)
{
    const char* reason = status == 200   ? "Ok"
                         : status == 202 ? "Accepted"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 480 ? "Temporarily Unavailable"
                         : status == 503 ? "Service Unavailable"
                                         : "Server Internal Error";
    return held_message_response_command{.transaction = transaction, .code = status, .reason = str(reason)};
}

}  // namespace

str send_message_command(const std::set<str>& destinations, const str& method, const str& from, const str& to,
                         const str& call_id, const str& content_type, const str& body,
                         const std::map<str, str>& headers)
{
    return link_body(sip_message(destinations, method, from, to, call_id, content_type, body, headers));
}

void send_sip_message(const std::set<str>& destinations, const str& method, const str& from, const str& to,
                      const str& call_id, const str& content_type, const str& body,
                      const std::map<str, str>& headers)
{
    link_send(sip_message(destinations, method, from, to, call_id, content_type, body, headers));
}

namespace {

// The media type without parameters: what precedes the first ";", trimmed.
str bare_content_type(const str& type)
{
    return type.field(0, ';').trim(str(" \t\r\n"));
}

}  // namespace

void soap_message(const instant_message_message& message)
{
    ctrl_run_mutex.must_own("soap_message", 0);
    const str from = message.from;
    const str to = message.to;
    const str body = message.body;
    const str id = message.id;
    // An empty key is no registration, even where a row holds an empty one.
    const int registration = id.empty() ? 0 : registrations.first_where(registrations_col::callid, id);
    const str type = bare_content_type(message.type);
    if (type == "application/x-buttons") {
        if (registration != 0 && instant_message_hooks.handle_button_press)
            instant_message_hooks.handle_button_press(registration, from, to, body);
        return;
    }
    if (type == "application/soap+xml") {
        if (registration == 0) {
            if (log_enabled(log_category::SOAP, 5))
                log_add_message(log_category::SOAP, 5, 0,
                                str::sprintf("Registration %s for SOAP request not found", str::make_arg(id)),
                                empty_str);
            return;
        }
        if (instant_message_hooks.im_soap_request)
            instant_message_hooks.im_soap_request(registration, from, to, body);
        return;
    }
    const int status = instant_message_hooks.deliver_message
                           ? instant_message_hooks.deliver_message(registration, from, to, message.type, body,
                                                                   message.subject)
                           : 480;
    const str transaction = message.transaction;
    if (!transaction.empty()) link_send(message_response(transaction, status));
}

void soap_message_receipt(const message_receipt_message& message)
{
    ctrl_run_mutex.must_own("soap_message_receipt", 0);
    if (!instant_message_hooks.on_message_receipt) return;
    instant_message_hooks.on_message_receipt(message.call_id);
}
