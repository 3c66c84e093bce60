// The AJAX command table: parameters from the query, the session gate, one
// builder per command and the answer.
#include "web/server/ajax_commands.h"

#include "core/text/encoding.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "web/server/api_entries.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"

ajax_builder_duties ajax_builder_hooks;
VANTREL_BOUNDARY(ajax_builder_hooks, ajax_verify_agents, ajax_verify_extension, ajax_verify_service_flag,
                 ajax_suggest_extensions, ajax_suggest_attendants, ajax_suggest_conferences, ajax_suggest_service_flags,
                 ajax_suggest_ivrnodes, ajax_speed_codes_in_use, ajax_suggest_users, ajax_suggest_accounts,
                 ajax_acd_agents, ajax_acd_calls, ajax_get_user_id, ajax_get_user_type, ajax_dialplan_test,
                 ajax_load_template, ajax_load_translation)

namespace {

using builder_of_prefix = str (*)(const str& prefix, int domain);
using builder_for_account = str (*)(const str& prefix, int domain, const str& account);

// The fields of search_suggest in the order they are looked at: the first
// one that is not empty chooses the list. Members, so that the table always
// reads the builders installed now.
struct suggestion {
    const char* field;
    builder_of_prefix ajax_builder_duties::*by_prefix;
    builder_for_account ajax_builder_duties::*by_account;
};
constexpr suggestion suggestions[] = {
    {"extension", &ajax_builder_duties::ajax_suggest_extensions, nullptr},
    {"autoattendant", &ajax_builder_duties::ajax_suggest_attendants, nullptr},
    {"conference", &ajax_builder_duties::ajax_suggest_conferences, nullptr},
    {"serviceflag", &ajax_builder_duties::ajax_suggest_service_flags, nullptr},
    {"ivr", &ajax_builder_duties::ajax_suggest_ivrnodes, nullptr},
    {"speed", &ajax_builder_duties::ajax_speed_codes_in_use, nullptr},
    {"adrbook", nullptr, &ajax_builder_duties::ajax_suggest_users},
    {"accounts", nullptr, &ajax_builder_duties::ajax_suggest_accounts},
};

// Call control from a page goes to the SOAP service with these commands only.
bool is_page_call_command(const str& command)
{
    return command == "MakeCall" || command == "ClearCall" || command == "DirectedPickup";
}

// Whether every request element in the envelope's Body is the command the
// page named (names compared as the SOAP service compares them): the
// command the page was allowed is the one that is carried out, not another
// element a crafted body puts there.
bool body_asks_only_for(const str& body, const str& command)
{
    const xml_tree envelope(body, true);
    if (!strip_ns_prefix(envelope.get_name()).equals_nocase("Envelope")) return false;
    bool found = false;
    str rest = envelope.get_body();
    xml_tree part(false);
    while (xml_next_child(rest, part)) {
        if (!strip_ns_prefix(part.get_name()).equals_nocase("Body")) continue;
        str requests = part.get_body();
        xml_tree request(false);
        while (xml_next_child(requests, request)) {
            if (!strip_ns_prefix(request.get_name()).equals_nocase(command)) return false;
            found = true;
        }
    }
    return found;
}

// The admin pages' questions about a domain (names taken, its accounts and
// services, account ids and types, the dial plan trial with the trunks it
// picks) are its administration: a session that does not administer it, a
// user's or an administrator's it is hidden from, is told nothing of them.
bool administers_domain(const session& web_session, int domain) REQUIRES(ctrl_run_mutex)
{
    return web_session.requester().can_admin_domain(domain) && domain_reader(web_session.role()).reaches_domain(domain);
}

class ajax_request {
public:
    ajax_request(http_request& connection, session& web_session, const str& target)
        : connection(connection), web_session(web_session), parameters(ajax_parameters(target))
    {
    }

    str parameter(const char* name) const
    {
        const auto found = parameters.find(str(name));
        return found == parameters.end() ? str() : found->second;
    }

    // The builder's answer, or 404 when it is not there.
    template <typename builder, typename... arguments>
    void answer(builder function, arguments&&... values) REQUIRES(ctrl_run_mutex)
    {
        if (!function) {
            answer_not_found(connection);
            return;
        }
        connection.send_response(200, str("Ok"), str("text/xml"), function(values...));
    }

    void search_suggest() REQUIRES(ctrl_run_mutex);
    void queue_view(bool calls) REQUIRES(ctrl_run_mutex);
    void call_control(const str& method, const str& body) REQUIRES(ctrl_run_mutex);
    void load_template() REQUIRES(ctrl_run_mutex);

    http_request& connection;
    session& web_session;
    const std::map<str, str> parameters;
};

void ajax_request::search_suggest()
{
    const int domain = connection.domain;
    for (const suggestion& entry : suggestions) {
        const str typed = parameter(entry.field);
        if (typed.empty()) continue;
        // The domain's accounts, services and codes are suggested to its
        // administrators' forms; the account's own address book to anyone.
        if (entry.by_prefix && !administers_domain(web_session, domain)) break;
        if (entry.by_prefix) answer(ajax_builder_hooks.*entry.by_prefix, typed, domain);
        else answer(ajax_builder_hooks.*entry.by_account, typed, domain, web_session.variable("id"));
        return;
    }
    answer_not_found(connection);
}

void ajax_request::queue_view(bool calls)
{
    // The queue is the one the session's page shows, never one the request
    // names.
    const int queue = web_session.variable("queue").to_int();
    if (queue == 0) {
        answer_not_found(connection);
        return;
    }
    if (calls) {
        answer(ajax_builder_hooks.ajax_acd_calls, queue, web_session, parameter("f"), parameter("c"), parameter("r"),
               parameter("w"));
    } else {
        answer(ajax_builder_hooks.ajax_acd_agents, queue, web_session);
    }
    // A page that watches a queue keeps its session alive.
    refresh_session(connection.session_id);
}

void ajax_request::call_control(const str& method, const str& body)
{
    // A call is placed or ended only by a POST: a link or an image in another
    // page cannot make the browser do it.
    if (method != "POST" || body.empty() || !is_page_call_command(parameter("cmd")) ||
        !body_asks_only_for(body, parameter("cmd")) || !api_service_hooks.handle_soap_request) {
        answer_not_found(connection);
        return;
    }
    int code = 200;
    str reason;
    str reply;
    api_service_hooks.handle_soap_request(web_session, body, code, reason, reply);
    connection.send_response(code, reason, str("application/xml"), reply);
}

void ajax_request::load_template()
{
    const str domain_text = parameter("domain");
    const str user_text = parameter("user");
    const int domain = domain_text.empty() ? connection.domain : domain_text.to_int();
    const int user = user_text.empty() ? web_session.variable("id").to_int() : user_text.to_int();
    // Templates are read and removed only by whoever administers the domain,
    // and a user's copy only within that user's own domain.
    if (!web_session.requester().can_admin_domain(domain) || (user != 0 && account_domain(user) != domain)) {
        answer_not_found(connection);
        return;
    }
    answer(ajax_builder_hooks.ajax_load_template, domain, user, parameter("page"), parameter("default") == "true",
           int(web_session.type), parameter("remove") == "true");
}

bool logged_in(session::session_t type)
{
    return type >= session::super_admin && type <= session::user;
}

}  // namespace

std::map<str, str> ajax_parameters(const str& target)
{
    std::map<str, str> parameters;
    const str query = target.fields_from(1, '?');
    for (int i = 0;; i++) {
        const str item = query.field(i, '&');
        if (item.empty()) break;
        if (item[0] == '=') continue;
        parameters[item.field(0, '=')] = form_to_lines(item.fields_from(1, '='));
    }
    return parameters;
}

void handle_ajax_command(http_request& connection, const str& method, const str& target, const str& body)
{
    ctrl_run_mutex.must_own();
    if (!session_exists(connection.session_id) || !logged_in(get_session(connection.session_id).type)) {
        answer_not_found(connection);
        return;
    }
    ajax_request request(connection, get_session(connection.session_id), target);
    const str action = request.parameter("action");
    const int domain = connection.domain;
    const bool administration = action == "verify_agents" || action == "verify_extension" ||
                                action == "verify_service_flag" || action == "get_user_id" ||
                                action == "get_user_type" || action == "dialplan_test";
    if (administration && !administers_domain(request.web_session, domain)) {
        answer_not_found(connection);
    } else if (action == "verify_agents") {
        request.answer(ajax_builder_hooks.ajax_verify_agents, request.parameter("accounts"), domain);
    } else if (action == "verify_extension") {
        request.answer(ajax_builder_hooks.ajax_verify_extension, request.parameter("extension"), domain);
    } else if (action == "verify_service_flag") {
        request.answer(ajax_builder_hooks.ajax_verify_service_flag, request.parameter("service_flag"), domain);
    } else if (action == "search_suggest") {
        request.search_suggest();
    } else if (action == "acd_agents") {
        request.queue_view(false);
    } else if (action == "acd_calls") {
        request.queue_view(true);
    } else if (action == "csta") {
        request.call_control(method, body);
    } else if (action == "get_user_id") {
        request.answer(ajax_builder_hooks.ajax_get_user_id, domain, request.parameter("user"));
    } else if (action == "get_user_type") {
        request.answer(ajax_builder_hooks.ajax_get_user_type, domain, request.parameter("user"));
    } else if (action == "dialplan_test") {
        request.answer(ajax_builder_hooks.ajax_dialplan_test, domain, request.parameter("dialplan"),
                       request.parameter("input"));
    } else if (action == "load_template") {
        request.load_template();
    } else if (action == "load_translation") {
        request.answer(ajax_builder_hooks.ajax_load_translation, request.parameter("page"),
                       request.parameter("default") == "true", request.parameter("lang"),
                       int(request.web_session.type));
    } else {
        answer_not_found(connection);
    }
}
