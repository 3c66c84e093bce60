// Registration messages of the engine and the handlers of the control half's
// registration commands. Every text that goes into an element is escaped,
// the source text and the expiry included, so that no value a phone chose
// (a User-Agent, a Contact, an Expires header) can add an element.
#include "engine/registration_commands.h"

#include "core/string/str.h"
#include "core/xml/link_fields.h"
#include "engine/engine_messages.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/lync_client.h"
#include "sip/registration/publisher.h"
#include "sip/registration/register_handling.h"
#include "sip/transaction/dialog_cseq.h"

void post_get_register_policy(const str& call_id, const str& source_text, const str& from, const str& to)
{
    post_envelope(str("<sns:GetRegisterPolicy>") + link_element("Call-ID", call_id) + link_element("From", from) +
                  link_element("To", to) + link_element("Transport", source_text) + "</sns:GetRegisterPolicy>");
}

void post_register_request(const registrar_functions::register_report& report)
{
    str body("<sns:RegisterRequest>");
    body += link_element("Transport", report.source_text);
    body += link_element("Event", report.event);
    body += link_element("From", report.from);
    body += link_element("To", report.to);
    body += link_element("Call-ID", report.call_id);
    body += optional_link_element("Parameters", report.event_params);
    body += str::sprintf("<CSeq>%u</CSeq>", str::make_arg(report.cseq));
    body += link_element("Expires", report.expires);
    body += link_element("Contact", report.contact);
    body += optional_link_element("Instance", report.instance);
    body += optional_link_element("WWW", report.www_contact);
    body += optional_link_element("UserAgent", report.user_agent);
    body += optional_link_element("Supported", report.supported);
    body += optional_link_element("ProxyRequire", report.proxy_require);
    // The request's body carries the envelope's prefix; readers go by the
    // local name.
    body += optional_link_element("env:Body", report.body);
    body += "</sns:RegisterRequest>";
    post_envelope(body);
}

void post_rru(const str& call_id, uint32_t cseq, const str& expires, const str& body)
{
    post_envelope(str("<sns:RRU>") + link_element("Call-ID", call_id) + str::sprintf("<CSeq>%u</CSeq>", str::make_arg(cseq)) +
                  link_element("Expires", expires) + optional_link_element("Body", body) + "</sns:RRU>");
}

void post_register_expires(const str& call_id)
{
    post_envelope(str("<sns:RegisterExpires>") + link_element("Call-ID", call_id) + "</sns:RegisterExpires>");
}

void post_request_password(const str& index, const str& user, const str& domain)
{
    post_envelope(str("<sns:RequestPassword>") + link_element("Index", index) + link_element("User", user) +
                  link_element("Domain", domain) + "</sns:RequestPassword>");
}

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
