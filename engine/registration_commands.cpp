// The handlers of the control half's registration commands.
#include "engine/registration_commands.h"

#include "core/string/str.h"
#include "core/xml/link_fields.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/lync_client.h"
#include "sip/registration/publisher.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/register_handling.h"
#include "sip/transaction/dialog_cseq.h"

void soap_register_policy_set(const str& inner_text)
{
    srv_run_mutex.must_own();
    const link_fields fields(inner_text);
    register_policy policy;
    // Only the exact text counts: "TRUE" is not found.
    policy.found = fields.text("Found") == "true";
    policy.domain = fields.signed_number("Domain", 0);
    policy.trusted = fields.text("Trusted");
    policy.realm = fields.text("Realm");
    policy.user = fields.text("Username");
    policy.password = fields.text("Password");
    set_register_policy(fields.text("CallID"), policy);
}

void soap_register_response(const str& inner_text)
{
    srv_run_mutex.must_own();
    const link_fields fields(inner_text);
    const str call_id = fields.text("CallID");
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end()) {
        if (log_enabled(log_category::SOAP, 7))
            log_add_message(log_category::SOAP, 7, 0,
                            str::sprintf("RegisterResponse: Can't find Call-ID %s", str::make_arg(call_id)),
                            empty_str);
        return;
    }
    register_response(found->second, fields.unsigned_number("CSeq"), fields.signed_number("Code", 200),
                      fields.text("Explanation"), fields.signed_number("Expires", 0));
}

void soap_set_password(const str& inner_text)
{
    srv_run_mutex.must_own();
    const link_fields fields(inner_text);
    set_binding_password(fields.text("ID"), fields.text("Password"));
}

void soap_send_password(const str& inner_text)
{
    srv_run_mutex.must_own();
    const link_fields fields(inner_text);
    publisher_set_password(fields.text("Index"), fields.text("Username"), fields.text("Password"));
}

void soap_lync_update(const str& inner_text)
{
    srv_run_mutex.must_own();
    const link_fields fields(inner_text);
    const str user_name = fields.text("Username");
    update_lync_client(lync_client_for(user_name), fields.signed_number("Domain", 0), fields.text("DisplayName"),
                       user_name, fields.text("AuthName"), fields.text("Password"), fields.text("Address"),
                       fields.text("Uuid"), fields.signed_number("Calls", 0));
}

void soap_cseq_load(const str& inner_text)
{
    srv_run_mutex.must_own();
    const link_fields fields(inner_text);
    load_dialog_cseq(fields.text("CallId"), fields.text("Tag"), fields.unsigned_number("Number"));
}
