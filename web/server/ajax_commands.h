// The AJAX commands of the web interface: requests for "ajax.htm" whose
// "action" names a check, a suggestion list, a queue view, a dial plan test,
// a template or dictionary text, or call control. The table of commands and
// its session gate live here; the texts of the answers come from
// ajax_builder_hooks, which the admin page data fills. Every command gets an
// answer: one refused, unknown or without its builder is answered 404.
// ctrl_run_mutex held throughout.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The builders of the answers (XML texts), filled by the wiring; domain is
// the domain the session works in, account the session's logged-in account.
struct ajax_builder_duties {
    str (*ajax_verify_agents)(const str& agents, int domain) = nullptr;
    str (*ajax_verify_extension)(const str& extension, int domain) = nullptr;
    str (*ajax_verify_service_flag)(const str& service_flag, int domain) = nullptr;
    // Suggestion lists for what was typed so far.
    str (*ajax_suggest_extensions)(const str& prefix, int domain) = nullptr;
    str (*ajax_suggest_attendants)(const str& prefix, int domain) = nullptr;
    str (*ajax_suggest_conferences)(const str& prefix, int domain) = nullptr;
    str (*ajax_suggest_service_flags)(const str& prefix, int domain) = nullptr;
    str (*ajax_suggest_ivrnodes)(const str& prefix, int domain) = nullptr;
    str (*ajax_speed_codes_in_use)(const str& prefix, int domain) = nullptr;
    str (*ajax_suggest_users)(const str& prefix, int domain, const str& account) = nullptr;
    str (*ajax_suggest_accounts)(const str& prefix, int domain, const str& account) = nullptr;
    // Live views of the call queue the session shows.
    str (*ajax_acd_agents)(int queue, session& web_session) = nullptr;
    str (*ajax_acd_calls)(int queue, session& web_session, const str& f, const str& c, const str& r,
                          const str& w) = nullptr;
    str (*ajax_get_user_id)(int domain, const str& user) = nullptr;
    str (*ajax_get_user_type)(int domain, const str& user) = nullptr;
    str (*ajax_dialplan_test)(int domain, const str& dial_plan, const str& input) = nullptr;
    // The web file's text for the template editor, or with remove the
    // stored copy deleted; session_type is a session::session_t value.
    str (*ajax_load_template)(int domain, int user, const str& page, bool use_default, int session_type,
                              bool remove) = nullptr;
    str (*ajax_load_translation)(const str& page, bool use_default, const str& language, int session_type) = nullptr;
};
extern ajax_builder_duties ajax_builder_hooks;

// The command's parameters, from the query of the request target alone:
// items split at '&', the name before the first '=', the value after it
// decoded as form data (a further '=' in it reads as ':'); names keep their
// case, a later item replaces an earlier one, an empty name is skipped.
std::map<str, str> ajax_parameters(const str& target);

// The router calls this for a request whose first segment is "ajax.htm"
// and whose connection is bound to a live session (without one the request
// is not an AJAX command and goes on through the router). Only a logged-in
// session (super, system or domain administrator, or user) is served;
// "load_template" only for a domain the session administers, "csta" only by
// POST. Does not end the answer.
void handle_ajax_command(http_request& connection, const str& method, const str& target, const str& body)
    REQUIRES(ctrl_run_mutex);
