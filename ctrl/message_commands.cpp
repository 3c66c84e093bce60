// Builder of SendMessage and the MessageReceipt handler; every text is
// escaped for the envelope.
#include "ctrl/message_commands.h"

#include "core/xml/link_fields.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"

message_receipt_duties message_receipt_hooks;

void send_sip_message(const std::set<str>& destinations, const str& method, const str& from, const str& to,
                      const str& call_id, const str& content_type, const str& body,
                      const std::map<str, str>& headers)
{
    str command("<sns:SendMessage>");
    for (const str& destination : destinations) command += link_element("Destination", destination);
    command += link_element("Method", method);
    command += link_element("From", from);
    command += link_element("To", to);
    command += link_element("CallID", call_id);
    command += link_element("ContentType", content_type);
    command += link_element("Body", body);
    for (const auto& [name, value] : headers)
        command += str("<Header>") + link_element("Name", name) + link_element("Value", value) + "</Header>";
    command += "</sns:SendMessage>";
    send_to_morvek(command);
}

void soap_message_receipt(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_message_receipt", 0);
    if (!message_receipt_hooks.on_message_receipt) return;
    const link_fields fields(inner_text);
    message_receipt_hooks.on_message_receipt(fields.text("Call-ID"));
}
