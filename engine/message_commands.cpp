// SendMessage: the IDs are registration keys, collected into a set so that a
// repeated one is served once and all are served in byte order; OtherHeader
// children are named by their attribute, a later one of the same name
// replacing the earlier.
#include "engine/message_commands.h"

#include <map>
#include <set>

#include "core/string/str.h"
#include "core/string/xml_escape.h"
#include "core/xml/xml_tree.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/reg_in.h"
#include "sip/routing/held_messages.h"

void soap_send_message(const str& inner_text)
{
    srv_run_mutex.must_own("soap_send_message", 0);
    std::set<str> ids;
    std::map<str, str> headers;
    str call_id, from, to, method, type, body;
    str children = inner_text;
    xml_tree child(false);
    while (xml_next_child(children, child)) {
        const str name = xml_local_name(child.get_name());
        if (name == "ID") {
            ids.insert(child.get_value());
        } else if (name == "OtherHeader") {
            headers[child.get_attribute(str("name"))] = child.get_value();
        } else if (name == "CallID") {
            call_id = child.get_value();
        } else if (name == "From") {
            from = child.get_value();
        } else if (name == "To") {
            to = child.get_value();
        } else if (name == "Method") {
            method = child.get_value();
        } else if (name == "Type") {
            type = child.get_value();
        } else if (name == "Body") {
            body = child.get_value();
        }
    }
    for (const str& id : ids) {
        const auto found = reg_ins.find(id);
        if (found == reg_ins.end()) {
            if (log_enabled(log_category::GENERAL, 8))
                log_add_message(log_category::GENERAL, 8, 0,
                                str::sprintf("Send Message: Did not find call-id %s", str::make_arg(call_id)),
                                empty_str);
            continue;
        }
        found->second.send_request(method, to, from, call_id, type, body, headers);
    }
}

void soap_message_response(const str& inner_text)
{
    srv_run_mutex.must_own("soap_message_response", 0);
    str transaction, code, reason;
    str children = inner_text;
    xml_tree child(false);
    while (xml_next_child(children, child)) {
        const str name = xml_local_name(child.get_name());
        if (name == "Transaction") transaction = child.get_value();
        else if (name == "Code") code = child.get_value();
        else if (name == "Reason") reason = child.get_value();
    }
    const int status = code.to_int();
    if (!transaction.is_number() || status < 200 || status > 699) return;
    answer_held_message(uint32_t(transaction.to_unsigned()), status, reason.empty() ? str("Ok") : reason);
}
