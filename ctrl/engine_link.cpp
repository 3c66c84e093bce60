// Command builders of the control half and the dispatch of engine messages.
#include "ctrl/engine_link.h"

#include "core/string/str.h"
#include "core/xml/xml_tree.h"
#include "ctrl/dns_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "server/message_link.h"

void send_setting(const str& name, const str& value)
{
    send_to_morvek(str::sprintf("<sns:Setting><Name>%m</Name><Value>%m</Value></sns:Setting>", str::make_arg(name),
                                str::make_arg(value)));
}

void send_replicate_domains()
{
    str body("<sns:ReplicateDomains>");
    const str domain_column("domain");
    const str name_column("name");
    for (int id = domains.first(); id != 0; id = domains.next(id)) {
        body += str::sprintf("<Domain><ID>%d</ID>", str::make_arg(id));
        // select gives the ids in ascending order.
        for (int alias : domain_alias.select(domain_column, str(id, 1)))
            body += str::sprintf("<Alias>%m</Alias>", str::make_arg(domain_alias.get(alias, name_column)));
        body += "</Domain>";
    }
    body += "</sns:ReplicateDomains>";
    send_to_morvek(body);
}

namespace {

// Cuts the next child element off the front of a raw body; false when no
// element is left. Text between elements is skipped.
bool next_child(str& rest, xml_tree& child)
{
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        if (piece.empty() || piece[0] != '<') continue;
        child = xml_tree(piece, false);
        if (!child.get_name().empty()) return true;
    }
    return false;
}

void dispatch_message(const xml_tree& message) REQUIRES(ctrl_run_mutex)
{
    const str kind = xml_local_name(message.get_name());
    if (kind == "DNSResponse") {
        soap_dns_response(message.get_body());
    }
}

}  // namespace

void vantrel_soap_dispatch(const str& text)
{
    const xml_tree envelope(text, true);
    if (xml_local_name(envelope.get_name()) == "Envelope") {
        str envelope_children = envelope.get_body();
        xml_tree body(false);
        while (next_child(envelope_children, body)) {
            if (xml_local_name(body.get_name()) != "Body") continue;
            str messages = body.get_body();
            xml_tree message(false);
            while (next_child(messages, message)) dispatch_message(message);
        }
        return;
    }
    if (log_enabled(log_category::SOAP, 5)) {
        log_add_message(log_category::SOAP, 5, 0,
                        str::sprintf("SOAP: Unrecognized type %s, expect envelope", str::make_arg(envelope.get_name())),
                        empty_str);
    }
}
