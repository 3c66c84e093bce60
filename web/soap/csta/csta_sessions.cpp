// CSTA application sessions: opened by the web password or for a trusted
// peer, timed by their own expiry, ended with all their monitors.
#include "web/soap/csta/csta_sessions.h"

#include <cstdint>

#include "crypto/constant_time.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "runtime/timer/timeout.h"
#include "web/server/connection.h"
#include "web/server/csta_names.h"
#include "web/server/login.h"
#include "web/server/request_guards.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"

namespace {

constexpr int default_session_seconds = 60;
// A refused login is answered this late, so that guessing the web
// password over one connection is slow.

void arm_expiry(session& target, const str& id, int seconds)
{
    target.expiry.callback(http_thread_queue, rtimestamp::s2ticks(seconds),
                           callback_argument(csta_remove_session, id));
}

bool is_csta_session(const session& candidate)
{
    return candidate.variables.find(str("tcp_socket")) != candidate.variables.end();
}

// The session of the account bound to the connection; its id becomes the
// connection's.
str open_session(http_request& connection, int account, int domain, const str& application_id, bool with_appid,
                 int seconds) REQUIRES(ctrl_run_mutex)
{
    const str id = new_session_id();
    session& created = http_sessions[id];
    created.clear();
    created.type = session::user;
    const str account_text(account, 1);
    const str domain_text(domain, 1);
    created.variables[str("domain")] = domain_text;
    created.variables[str("login_domain")] = domain_text;
    created.variables[str("login_name")] = account_address(account);
    created.variables[str("user")] = account_text;
    created.variables[str("id")] = account_text;
    created.variables[str("login_id")] = account_text;
    created.variables[str("tcp_socket")] = str(connection.id, 1);
    // The extension's change log names the client's address.
    created.variables[str("ipadr")] = ip_to_text(connection.conn.get_peer().address, true);
    if (with_appid) created.variables[str("appid")] = application_id;
    arm_expiry(created, id, seconds);
    connection.set_session(id);
    return id;
}

str session_header()
{
    return str::sprintf("xmlns=\"%S\" xmlns:xsi=\"%S\"", str::make_arg(csta::ns_application_session),
                        str::make_arg(csta::ns_schema_instance));
}

}  // namespace

int csta_max_session_seconds()
{
    const int seconds = ctrl_read_registry(setting::web_timeout).to_int();
    return seconds > 0 ? seconds : default_session_seconds;
}

int csta_session_seconds(const str& requested)
{
    const int maximum = csta_max_session_seconds();
    if (requested.empty()) return maximum;
    int at = 0;
    while (at < requested.length() && (requested[at] == ' ' || requested[at] == '\t')) at++;
    bool negative = false;
    if (at < requested.length() && (requested[at] == '+' || requested[at] == '-')) negative = requested[at++] == '-';
    // Digits beyond the maximum change nothing but could overflow.
    int64_t value = 0;
    while (at < requested.length() && requested[at] >= '0' && requested[at] <= '9') {
        if (value <= maximum) value = value * 10 + (requested[at] - '0');
        at++;
    }
    // No duration, or none left, is no session: the longest one instead.
    if (negative || value <= 0) return maximum;
    return value > maximum ? maximum : int(value);
}

str csta_start_application_session_response(const str& session_id, const str& protocol_version,
                                            const str& duration)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><StartApplicationSessionPosResponse %s>"
                        "<sessionID>%m</sessionID><actualProtocolVersion>%m</actualProtocolVersion>"
                        "<actualSessionDuration>%m</actualSessionDuration></StartApplicationSessionPosResponse>",
                        str::make_arg(session_header()), str::make_arg(session_id), str::make_arg(protocol_version),
                        str::make_arg(duration));
}

str csta_reset_application_session_timer_response(const str& duration)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResetApplicationSessionTimerPosResponse %s>"
                        "<actualSessionDuration>%m</actualSessionDuration></ResetApplicationSessionTimerPosResponse>",
                        str::make_arg(session_header()), str::make_arg(duration));
}

str csta_stop_application_session_response()
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><StopApplicationSessionPosResponse %s />",
                        str::make_arg(session_header()));
}

void csta_start_application_session(csta_request& request)
{
    const csta_fields fields(request.body);
    const csta_fields info = fields.inner("applicationinfo");
    const csta_fields login = info.inner("applicationspecificinfo").inner("sessionlogininfo");
    str application_id = info.value("applicationid");
    if (fields.values.count(str("applicationid"))) application_id = fields.value("applicationid");
    const str user = login.value("username");
    const str password = login.value("password");
    const str domain_text = login.value("domain");
    const str requested = fields.value("requestedsessionduration");

    const int domain = find_domain(domain_text);
    const str request_text = str::sprintf("%s@%s, App id=%s, invoke id=", str::make_arg(user),
                                          str::make_arg(domain_text), str::make_arg(application_id)) +
                             request.invoke_id() + str::sprintf(", timeout=%s", str::make_arg(requested));
    log_web(8, domain, str("CSTA: StartApplicationSession Request from ") + request_text);

    const int account = domain == 0 ? 0 : find_account(domain, user);
    const str stored = account == 0 ? str() : get_extension_value(account, extensions_col::web_pass);
    const str guard_key = login_guard_key(user + "@" + domain_text, str());
    // While the guard holds the account or the peer, no secret is looked
    // at. An empty web password admits nobody; a stored one is compared in
    // a time that does not tell where the first difference lies.
    if (login_held(request.connection, guard_key) || stored.empty() || !equal_constant_time(stored, password)) {
        log_web(5, domain, str("CSTA: StartApplicationSession Request failed for ") + request_text);
        // A wrong guess counts toward the account's and the address's
        // failures like a failed web login, and its answer is held back.
        count_failed_login(request.connection, guard_key, domain);
        request.answer_error(csta::server_resources_busy);
        return;
    }
    count_right_login(request.connection, guard_key);
    authentication_result(rtimestamp::now(), request.connection.conn.get_peer(), 0, bw_transport::control, str());
    const int seconds = csta_session_seconds(requested);
    const str id = open_session(request.connection, account, domain, application_id, true, seconds);
    request.answer_xml(csta_start_application_session_response(id, str(csta::ns_ed4), str(seconds, 1)));
}

void csta_reset_application_session_timer(csta_request& request)
{
    const csta_fields fields(request.body);
    const str id = fields.value("sessionid");
    const auto found = http_sessions.find(id);
    // Only the connection's own session: another client's id must not keep
    // that session alive or reveal that it exists.
    if (id.empty() || id != request.connection.session_id || found == http_sessions.end() ||
        !is_csta_session(found->second)) {
        log_web(8, 0,
                str("CSTA: ResetApplicationSessionTimer Request from invoke id=") + request.invoke_id() +
                    str::sprintf(", session id=%s not found", str::make_arg(csta_logged_session(id))));
        request.answer_error(csta::invalid_session_id);
        return;
    }
    log_web(8, found->second.variable("domain").to_int(),
            str("CSTA: ResetApplicationSessionTimer Request from invoke id=") + request.invoke_id() +
                str::sprintf(", session id=%s", str::make_arg(csta_logged_session(id))));
    const int seconds = csta_session_seconds(fields.value("requestedsessionduration"));
    found->second.expiry.clear();
    arm_expiry(found->second, id, seconds);
    request.answer_xml(csta_reset_application_session_timer_response(str(seconds, 1)));
}

void csta_stop_application_session(csta_request& request)
{
    const csta_fields fields(request.body);
    const str id = fields.value("sessionid");
    log_web(8, 0,
            str("CSTA: StopApplicationSession Request from invoke id=") + request.invoke_id() +
                str::sprintf(", session id %s", str::make_arg(csta_logged_session(id))));
    if (id.empty() || id != request.connection.session_id) {
        // Only the connection's own session ends here. Any other id gets
        // the same refusal, live or not, so that a guesser learns nothing.
        request.answer_error(csta::invalid_session_id);
        return;
    }
    csta_remove_session(id);
    request.answer_xml(csta_stop_application_session_response());
}

void csta_open_trusted_session(const str& user, const str& domain_text, http_request& connection)
{
    const int domain = find_domain(domain_text);
    const int account = domain == 0 ? 0 : find_account(domain, user);
    if (account == 0) return;
    open_session(connection, account, domain, str(), false, csta_max_session_seconds());
}

void csta_remove_session(const str& session_id)
{
    // The argument may live in the timer of the entry erased below.
    const str id = session_id;
    const std::set<int> monitors = csta_monitors.select(csta_monitors_col::i, id);
    if (monitors.empty()) {
        log_web(5, 0, str::sprintf("CSTA: Could not find session map entry for %s", str::make_arg(csta_logged_session(id))));
    } else {
        for (int monitor : monitors) csta_monitors.remove(monitor);
        log_web(8, 0, str::sprintf("CSTA: Deleted session map entry for %s", str::make_arg(csta_logged_session(id))));
    }
    const auto found = http_sessions.find(id);
    if (found == http_sessions.end() || !is_csta_session(found->second)) {
        log_web(8, 0, str::sprintf("CSTA: Invalid session id=%s", str::make_arg(csta_logged_session(id))));
        return;
    }
    log_web(8, found->second.variable("domain").to_int(),
            str::sprintf("CSTA: Remove HTTP session %s", str::make_arg(csta_logged_session(id))));
    http_sessions.erase(found);
}

bool csta_may_act_on(const session* requester, int account)
{
    if (!requester || account == 0 || account_hidden_from(requester->role(), account)) return false;
    if (requester->variable("user").to_int() == account) return true;
    return requester->type == session::domain_admin &&
           account_domain(account) == requester->variable("domain").to_int();
}

bool csta_may_see(const session* requester, int account)
{
    if (!requester || account == 0 || account_hidden_from(requester->role(), account)) return false;
    if (session::is_admin(requester->type)) return true;
    const int domain = requester->variable("domain").to_int();
    return domain != 0 && account_domain(account) == domain;
}

str csta_logged_session(const str& session_id)
{
    // The id is the session's key: the log keeps only enough of it to tell
    // sessions apart.
    return session_id.length() <= 4 ? str("...") : session_id.leftstr(4) + str("...");
}
