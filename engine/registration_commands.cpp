// The handlers of the control half's registration commands.
#include "engine/registration_commands.h"

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/lync_client.h"
#include "sip/registration/publisher.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/register_handling.h"
#include "sip/transaction/dialog_cseq.h"

void soap_register_policy_set(const set_register_policy_command& command)
{
    srv_run_mutex.must_own();
    register_policy policy;
    // Only the exact text counts: "TRUE" is not found.
    policy.found = command.found;
    policy.domain = command.domain;
    policy.trusted = command.trusted;
    policy.realm = command.realm;
    policy.user = command.user;
    policy.password = command.password;
    set_register_policy(command.call_id, policy);
}

void soap_register_response(const register_response_command& command)
{
    srv_run_mutex.must_own();
    auto found = reg_ins.find(command.call_id);
    if (found == reg_ins.end()) {
        if (log_enabled(log_category::SOAP, 7))
            log_add_message(log_category::SOAP, 7, 0,
                            str::sprintf("RegisterResponse: Can't find Call-ID %s", str::make_arg(command.call_id)),
                            empty_str);
        return;
    }
    register_response(found->second, command.cseq, command.code, command.explanation, command.expires);
}

void soap_set_password(const set_password_command& command)
{
    srv_run_mutex.must_own();
    set_binding_password(command.call_id, command.password);
}

void soap_send_password(const send_password_command& command)
{
    srv_run_mutex.must_own();
    publisher_set_password(command.index, command.user, command.password);
}

void soap_lync_update(const lync_presence_command& command)
{
    srv_run_mutex.must_own();
    update_lync_client(lync_client_for(command.username), command.domain, command.display_name, command.username,
                       command.auth_name, command.password, command.address, command.uuid, command.calls);
}

void soap_restore_binding(const restore_binding_command& command)
{
    srv_run_mutex.must_own();
    restore_binding(kept_binding{.key = command.call_id,
                                 .source = command.transport,
                                 .event = command.event,
                                 .from = command.from,
                                 .to = command.to,
                                 .contact = command.contact,
                                 .user_agent = command.user_agent,
                                 .domain = command.domain,
                                 .seconds = command.seconds});
}

void soap_cseq_load(const cseq_load_command& command)
{
    srv_run_mutex.must_own();
    load_dialog_cseq(command.call_id, command.tag, command.number.to_unsigned());
}
