#include "integrations/failover/failover_monitor.h"

#include <cstring>
#include <map>

#include "clients/action_url.h"
#include "clients/http_client.h"
#include "clients/http_text.h"
#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "core/string/json_escape.h"
#include "core/string/xml_escape.h"
#include "core/xml/xml_tree.h"
#include "runtime/log/log.h"
#include "runtime/net/server_address.h"
#include "runtime/settings/failover_state.h"
#include "runtime/timer/timeout.h"
#include "server/command_line.h"
#include "server/private_file.h"
#include "server/startup.h"

failover_settings failover;

namespace {

const char* const hidden = "***";
failover_phase phase = failover_phase::starting;
int failure_count = 0;
timeout failover_timer;

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, str());
}

void publish_state()
{
    set_failover_state(failover.interval > 0, phase != failover_phase::failover);
}

void timer_fired() NO_THREAD_SAFETY_ANALYSIS  // the control timer thread holds ctrl_run_mutex
{
    failover_check();
}

void schedule()
{
    if (failover.interval <= 0) {
        log_general(5, str("Clear failover checking"));
        failover_timer.clear();
        return;
    }
    log_general(5, str::sprintf("Check failover every %ds", str::make_arg(failover.interval)));
    failover_timer.callback(http_thread_queue, int64_t(failover.interval) * 1000000000, callback_argument(timer_fired));
}

// An address the HTTP client can send to: a scheme and a host.
bool has_host(const str& url)
{
    for (const char* scheme : {"http://", "https://"}) {
        const int n = static_cast<int>(std::strlen(scheme));
        if (url.length() > n && url.leftstr(n) == scheme) return url[n] != '/' && url[n] != ':';
    }
    return false;
}

void check_done(const str&, const str&, const str&, int status, const str&, const http_headers& headers)
    NO_THREAD_SAFETY_ANALYSIS  // the HTTP client calls back with ctrl_run_mutex held
{
    // The client's own failures come without headers; a server always
    // sends some.
    failover_check_result(status, !headers.empty());
}

void send_check(const str& url) REQUIRES(ctrl_run_mutex)
{
    if (!has_host(url)) {
        // No address to ask: a check that failed, not one still under way.
        failover_check_result(404, false);
        return;
    }
    web_get_url(0, str(), url, check_done);
}

void take_over() REQUIRES(ctrl_run_mutex)
{
    publish_state();
    load_config();
    const str description = str::sprintf(
        "{\"method\":\"%s\",\"url\":\"%s\",\"headers\":\"%s\",\"body\":\"%s\",\"encoding\":\"%s\"}",
        str::make_arg(json_escape(failover.action_method)), str::make_arg(json_escape(failover.action_url)),
        str::make_arg(json_escape(failover.action_headers)), str::make_arg(json_escape(failover.action_body)),
        str::make_arg(json_escape(failover.action_encoding)));
    if (!failover.action_url.empty()) send_action_url(0, description, std::map<str, str>());
}

const char* phase_name()
{
    switch (phase) {
    case failover_phase::starting: return "starting";
    case failover_phase::waiting: return "waiting";
    case failover_phase::verifying: return "verifying";
    case failover_phase::failover: return "failover";
    }
    return "starting";
}

}  // namespace

failover_phase failover_current_phase()
{
    return phase;
}

int failover_failure_count()
{
    return failure_count;
}

str failover_file_name()
{
    return server_dir + "vantrel-failover.xml";
}

void read_failover_settings()
{
    phase = failover_phase::starting;
    const str text = read_whole_file(failover_file_name(), true);
    if (text.empty()) {
        publish_state();
        return;
    }
    const xml_tree root(text, true);
    str interval;
    str failures;
    str action;
    root.get_child_value(str("Interval"), interval);
    root.get_child_value(str("Failures"), failures);
    root.get_child_value(str("Primary"), failover.primary);
    root.get_child_value(str("Validate"), failover.validate);
    root.get_child_body(str("ActionUrl"), action);
    if (!action.empty()) {
        const xml_tree action_tree(str("<ActionUrl>") + action + "</ActionUrl>", false);
        action_tree.get_child_value(str("Method"), failover.action_method);
        action_tree.get_child_value(str("Url"), failover.action_url);
        action_tree.get_child_value(str("Headers"), failover.action_headers);
        action_tree.get_child_value(str("Encoding"), failover.action_encoding);
        action_tree.get_child_value(str("Body"), failover.action_body);
    }
    failover.interval = interval.to_int();
    failover.failures = failures.to_int();
    publish_state();
    schedule();
}

bool write_failover_config()
{
    const str text = str::sprintf(
        "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>%d</Interval>\n  <Failures>%d</Failures>\n"
        "  <Primary>%s</Primary>\n  <Validate>%s</Validate>\n  <ActionUrl>\n    <Method>%s</Method>\n"
        "    <Url>%s</Url>\n    <Headers>%s</Headers>\n    <Encoding>%s</Encoding>\n    <Body>%s</Body>\n"
        "  </ActionUrl>\n</Failover>\n",
        str::make_arg(failover.interval), str::make_arg(failover.failures), str::make_arg(xml_escape(failover.primary)),
        str::make_arg(xml_escape(failover.validate)), str::make_arg(xml_escape(failover.action_method)),
        str::make_arg(xml_escape(failover.action_url)), str::make_arg(xml_escape(failover.action_headers)),
        str::make_arg(xml_escape(failover.action_encoding)), str::make_arg(xml_escape(failover.action_body)));
    const bool written = write_private_file(text, failover_file_name());
    publish_state();
    schedule();
    return written;
}

str failover_to_json()
{
    const str headers = failover.action_headers.empty() ? str() : str(hidden);
    return str::sprintf("{\"interval\":%d,\"failures\":%d,\"primary\":\"%s\",\"validate\":\"%s\",\"actionurl\":{"
                        "\"method\":\"%s\",\"url\":\"%s\",\"headers\":\"%s\",\"encoding\":\"%s\",\"body\":\"%s\"},"
                        "\"state\":\"%s\"}",
                        str::make_arg(failover.interval), str::make_arg(failover.failures),
                        str::make_arg(json_escape(failover.primary)), str::make_arg(json_escape(failover.validate)),
                        str::make_arg(json_escape(failover.action_method)),
                        str::make_arg(json_escape(failover.action_url)), str::make_arg(json_escape(headers)),
                        str::make_arg(json_escape(failover.action_encoding)),
                        str::make_arg(json_escape(failover.action_body)), str::make_arg(str(phase_name())));
}

str failover_json_refusal(const str& text)
{
    const json parsed(text);
    for (const char* name : {"primary", "validate"}) {
        const str refusal = url_refusal(parsed.member_string(str(name)));
        if (!refusal.empty()) return refusal;
    }
    if (parsed.has_object(str("actionurl")))
        return url_refusal(parsed.member_object(str("actionurl")).member_string(str("url")));
    return str();
}

bool failover_from_json(const str& text)
{
    if (!failover_json_refusal(text).empty()) return false;
    const json parsed(text);
    const auto apply = [](const json& object, const char* name, str& setting) {
        if (object.has_string(str(name))) setting = object.member_string(str(name));
    };
    if (parsed.has_string(str("interval"))) failover.interval = parsed.member_string(str("interval")).to_int();
    if (parsed.has_string(str("failures"))) failover.failures = parsed.member_string(str("failures")).to_int();
    apply(parsed, "primary", failover.primary);
    apply(parsed, "validate", failover.validate);
    if (parsed.has_object(str("actionurl"))) {
        const json& action = parsed.member_object(str("actionurl"));
        apply(action, "method", failover.action_method);
        apply(action, "url", failover.action_url);
        // The page shows the stored headers as "***"; posting that back
        // keeps them.
        if (action.has_string(str("headers")) && action.member_string(str("headers")) != hidden)
            failover.action_headers = action.member_string(str("headers"));
        apply(action, "encoding", failover.action_encoding);
        apply(action, "body", failover.action_body);
    }
    return write_failover_config();
}

void failover_check()
{
    log_general(9, str("Check failover"));
    if (phase == failover_phase::starting || phase == failover_phase::waiting)
        send_check(failover.primary);
    else if (phase == failover_phase::verifying)
        send_check(failover.validate);
    if (failover.interval > 0)
        failover_timer.callback(http_thread_queue, int64_t(failover.interval) * 1000000000,
                                callback_argument(timer_fired));
}

void failover_check_result(int status, bool answered)
{
    // Only the client's own failures (no address, certificate, time-out,
    // lost connection) fail a check; any answer of a server is a reply.
    const bool failed = !answered && (status == 408 || status == 500 || status == 404 || status == 503 || status == 525);
    // The takeover is final: late answers of checks sent before it change
    // nothing.
    if (phase == failover_phase::failover) return;
    if (phase == failover_phase::verifying) {
        if (failed) {
            log_general(1, str("Reference host check failed, no failover action triggered"));
            phase = failover_phase::waiting;
            failure_count = 0;
            return;
        }
        log_general(1, str("Reference host check succeeded, starting failover"));
        phase = failover_phase::failover;
        take_over();
        return;
    }
    if (!failed) {
        failure_count = 0;
        if (phase == failover_phase::starting) {
            log_general(3, str("Primary server is available, starting to monitor"));
            phase = failover_phase::waiting;
        }
        return;
    }
    failure_count++;
    if (failure_count < failover.failures) {
        log_general(1, str::sprintf("Primary host check failed %d/%d", str::make_arg(failure_count),
                                    str::make_arg(failover.failures)));
        return;
    }
    log_general(1, str("Primary host check failed, starting to verify with reference server"));
    phase = failover_phase::verifying;
}
