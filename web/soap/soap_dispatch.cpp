// The SOAP application API's envelope walk and its table of requests.
#include "web/soap/soap_dispatch.h"

#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/server/system_admin_faces.h"
#include "web/soap/soap_accounts.h"
#include "web/soap/soap_call_control.h"
#include "web/soap/soap_conferences.h"
#include "web/soap/soap_credit.h"
#include "web/soap/soap_database.h"
#include "web/soap/soap_dial_plans.h"
#include "web/soap/soap_extension_parameters.h"
#include "web/soap/soap_registrations.h"

namespace {

// Who may use a request: every session, or administrators only (an
// element an other session sends is skipped as if it had no row).
enum class who { any_session, administrator };

struct soap_request_row {
    const char* name;
    who allowed;
    soap_api_handler api;
    soap_csta_handler csta;
};

const soap_request_row soap_requests[] = {
    {"ReferCallRequest", who::any_session, soap_api_refer_call, nullptr},
    {"DBSet", who::administrator, soap_api_db_set, nullptr},
    {"DBGet", who::administrator, soap_api_db_get, nullptr},
    {"DBSearch", who::administrator, soap_api_db_search, nullptr},
    {"DBIndex", who::administrator, soap_api_db_index, nullptr},
    {"GetRegistrations", who::administrator, soap_api_get_registrations, nullptr},
    {"GetRegistrationCount", who::administrator, soap_api_get_registration_count, nullptr},
    {"CountRegistrations", who::administrator, soap_api_count_registrations, nullptr},
    {"AddCredit", who::administrator, soap_api_add_credit, nullptr},
    {"AgentLogin", who::any_session, soap_api_agent_login, nullptr},
    {"AgentLogout", who::any_session, soap_api_agent_logout, nullptr},
    {"SetExtensionParameterRequest", who::administrator, soap_api_set_extension_parameter, nullptr},
    {"ResetExtensionParameterRequest", who::administrator, soap_api_reset_extension_parameter, nullptr},
    {"CreateExtension", who::administrator, soap_api_create_extension, nullptr},
    {"DeleteExtension", who::administrator, soap_api_delete_extension, nullptr},
    {"CreatePaging", who::administrator, soap_api_create_paging, nullptr},
    {"DeletePaging", who::administrator, soap_api_delete_paging, nullptr},
    {"CreateDomain", who::administrator, soap_api_create_domain, nullptr},
    {"DeleteDomain", who::administrator, soap_api_delete_domain, nullptr},
    {"CreateAccount", who::administrator, soap_api_create_account, nullptr},
    {"ModifyAccount", who::administrator, soap_api_modify_account, nullptr},
    {"DeleteAccount", who::administrator, soap_api_delete_account, nullptr},
    {"CreateDialplan", who::administrator, soap_api_create_dialplan, nullptr},
    {"DeleteDialplan", who::administrator, soap_api_delete_dialplan, nullptr},
    {"CreateTrunk", who::administrator, soap_api_create_trunk, nullptr},
    {"DeleteTrunk", who::administrator, soap_api_delete_trunk, nullptr},
    {"ScheduleConference", who::any_session, soap_api_schedule_conference, nullptr},
    {"ModifyConference", who::any_session, soap_api_modify_conference, nullptr},
    {"DeleteConference", who::any_session, soap_api_delete_conference, nullptr},
    {"makecall", who::any_session, nullptr, soap_csta_make_call},
    {"ClearCall", who::any_session, nullptr, soap_csta_clear_call},
    {"DirectedPickup", who::any_session, nullptr, soap_csta_directed_pickup},
    {"transfercall", who::any_session, nullptr, soap_csta_transfer_call},
    {"getdonotdisturb", who::any_session, nullptr, soap_csta_get_dnd},
    {"setdonotdisturb", who::any_session, nullptr, soap_csta_set_dnd},
    {"getforwarding", who::any_session, nullptr, soap_csta_get_forwarding},
    {"setforwarding", who::any_session, nullptr, soap_csta_set_forwarding},
};

const soap_request_row* find_row(const str& local_name)
{
    for (const soap_request_row& row : soap_requests)
        if (local_name.equals_nocase(row.name)) return &row;
    return nullptr;
}

void log_soap(int level, const str& text, const str& detail)
{
    if (log_enabled(log_category::SOAP, level)) log_add_message(log_category::SOAP, level, 0, text, detail);
}

void handle_body(session& requester, const str& body, int& status, str& reason, str& answer) REQUIRES(ctrl_run_mutex)
{
    str rest = body;
    xml_tree element(false);
    while (xml_next_child(rest, element)) {
        const soap_request_row* row = find_row(strip_ns_prefix(element.get_name()));
        if (!row) continue;
        if (row->allowed == who::administrator && !session::is_admin(requester.type)) continue;
        // A request nobody listed for the other system administrators is
        // the super administrator's.
        if (requester.type == session::system_admin && !system_admin_face_listed(face_kind::soap_request, str(row->name))) {
            status = 500;
            reason = str("Internal Server Error");
            answer = soap_envelope(str("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>") +
                                   str(super_administrator_face_refusal) + str("</faultstring></SOAP-ENV:Fault>"));
            continue;
        }
        if (row->api) {
            str reply;
            const uint64_t failed_before = table::failed_writes();
            row->api(reply, requester, element.get_body());
            // A change whose row file could not be written is no success,
            // whatever the request's own answer says; the file helper's log
            // line names the file and why.
            if (table::failed_writes() != failed_before)
                reply = soap_envelope(str("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>"
                                          "Not stored: the server could not write the change to disk"
                                          "</faultstring></SOAP-ENV:Fault>"));
            const bool fault = reply.find(str_view("<SOAP-ENV:Fault>")) >= 0;
            status = fault ? 500 : 200;
            reason = str(fault ? "Internal Server Error" : "Ok");
            answer = reply;
        } else {
            row->csta(requester, element.get_body(), status, reason, answer);
        }
    }
}

// Whether one of the elements at this level names a secret by its content:
// SetExtensionParameterRequest carries the column in <parameter> and the
// secret itself in a <value> beside it.
bool names_secret_parameter(const str& text)
{
    str rest = text;
    while (!rest.empty()) {
        const int open = rest.find(str_view("<"));
        if (open < 0) return false;
        rest = rest.midstr(open);
        const str piece = xml_cut_element(rest);
        if (piece.empty()) return false;
        const xml_tree element(piece, false);
        const str name = strip_ns_prefix(element.get_name()).to_lower();
        if ((name == "parameter" || name == "name") && soap_secret_name(element.get_value())) return true;
    }
    return false;
}

// The element's text with the values of secret elements masked, walking
// every level (a password may sit inside an account element).
str masked_element_bodies(const str& text, int depth)
{
    // Deeper than any request of this API: left as it is would show the
    // secret, so the whole rest is masked.
    if (depth > 16) return str("***");
    const bool secret_value = names_secret_parameter(text);
    str out;
    str rest = text;
    for (;;) {
        const int open = rest.find(str_view("<"));
        if (open < 0) return out + rest;
        out += rest.midstr(0, open);
        rest = rest.midstr(open);
        str piece = xml_cut_element(rest);
        xml_tree element(piece, false);
        const str name = element.get_name();
        if (name.empty() || piece.find(str_view("<")) != 0 || piece.midstr(1, 1) == "/" || piece.midstr(1, 1) == "?" ||
            piece.midstr(1, 1) == "!") {
            out += piece;
            continue;
        }
        const str inner = element.get_body();
        const int inner_at = piece.find(str_view(">")) + 1;
        if (inner.empty() || inner_at <= 0) {
            out += piece;
            continue;
        }
        out += piece.midstr(0, inner_at);
        const str local_name = strip_ns_prefix(name);
        if (soap_secret_name(local_name) || (secret_value && local_name.to_lower() == "value")) {
            out += str("***") + str("</") + name + str(">");
            continue;
        }
        if (piece.midstr(inner_at, inner.length()) != inner) {
            // A start tag the plain reading cannot place: shown without its
            // content rather than risk a secret inside.
            out += str("***") + str("</") + name + str(">");
            continue;
        }
        out += masked_element_bodies(inner, depth + 1);
        out += piece.midstr(inner_at + inner.length());
    }
}

}  // namespace

bool soap_secret_name(const str& local_name)
{
    const str name = local_name.to_lower();
    return name.find(str_view("pass")) >= 0 || name.find(str_view("pin")) >= 0 ||
           name.find(str_view("secret")) >= 0;
}

void soap_log(int level, const str& text)
{
    log_soap(level, text, str());
}

void soap_log_detail(int level, const str& text, const str& detail)
{
    log_soap(level, text, detail);
}

void soap_log_invalid_schedule(const str& inner)
{
    if (log_enabled(log_category::SOAP, 5))
        log_soap(5, str("Invalid SOAP message or wrong schedule id"), soap_text_for_log(inner));
}

void soap_log_invalid(const str& inner)
{
    if (log_enabled(log_category::SOAP, 5)) log_soap(5, str("Invalid SOAP message"), soap_text_for_log(inner));
}

str soap_text_for_log(const str& text)
{
    return masked_element_bodies(text, 0);
}

str soap_csta_envelope(const str& content)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"%S\" "
                        "xmlns:csta=\"%S\"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
                        str::make_arg(soap_envelope_namespace), str::make_arg(csta::ns_ed4), str::make_arg(content));
}

str soap_refusal_fault(const str& reason)
{
    return soap_envelope(str::sprintf("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>%m"
                                      "</faultstring></SOAP-ENV:Fault>",
                                      str::make_arg(reason)));
}

int soap_visible_domain(const session& caller, int domain)
{
    return domain_hidden_from(caller.role(), domain) ? 0 : domain;
}

int soap_named_domain(const session& caller, const str& name)
{
    return soap_visible_domain(caller, find_domain_exact(name));
}

str soap_csta_fault(const str& error_word)
{
    return str::sprintf("<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA "
                        "Error</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode xmlns:csta=\"%S\">"
                        "<csta:operation>%m</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>",
                        str::make_arg(csta::ns_ed4), str::make_arg(error_word));
}

void handle_soap_request(session& requester, const str& text, int& status, str& reason, str& answer)
{
    ctrl_run_mutex.must_own();
    if (log_enabled(log_category::SOAP, 5))
        log_soap(5, str("Receive SOAP request via HTTP interface"), soap_text_for_log(text));
    const xml_tree envelope(text, true);
    if (!strip_ns_prefix(envelope.get_name()).equals_nocase("Envelope")) {
        status = 500;
        reason = str("Not Implemented");
        log_soap(5, str::sprintf("SOAP: Unrecognized type %s, expect envelope", str::make_arg(envelope.get_name())),
                 str());
        return;
    }
    str rest = envelope.get_body();
    xml_tree child(false);
    while (xml_next_child(rest, child))
        if (strip_ns_prefix(child.get_name()).equals_nocase("Body"))
            handle_body(requester, child.get_body(), status, reason, answer);
}

std::vector<const char*> soap_request_names()
{
    std::vector<const char*> names;
    for (const soap_request_row& row : soap_requests) names.push_back(row.name);
    return names;
}
