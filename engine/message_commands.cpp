// SendMessage: the IDs are registration keys, collected into a set so that a
// repeated one is served once and all are served in byte order; OtherHeader
// children are named by their attribute, a later one of the same name
// replacing the earlier.
#include "engine/message_commands.h"

#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/reg_in.h"
#include "sip/routing/held_messages.h"

void soap_send_message(const sip_message_command& command)
{
    srv_run_mutex.must_own("soap_send_message", 0);
    const std::set<str> ids(command.ids.begin(), command.ids.end());
    for (const str& id : ids) {
        const auto found = reg_ins.find(id);
        if (found == reg_ins.end()) {
            if (log_enabled(log_category::GENERAL, 8))
                log_add_message(log_category::GENERAL, 8, 0,
                                str::sprintf("Send Message: Did not find call-id %s", str::make_arg(command.call_id)),
                                empty_str);
            continue;
        }
        found->second.send_request(command.method, command.to, command.from, command.call_id, command.type,
                                   command.body, command.headers);
    }
}

void soap_message_response(const held_message_response_command& command)
{
    srv_run_mutex.must_own("soap_message_response", 0);
    const str& transaction = command.transaction;
    const int status = command.code;
    if (!transaction.is_number() || status < 200 || status > 699) return;
    answer_held_message(uint32_t(transaction.to_unsigned()), status,
                        command.reason.empty() ? str("Ok") : command.reason);
}
