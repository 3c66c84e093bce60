#include "tests/support/control_registrar_stub.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "core/string/decimal.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/register_handling.h"
#include "tests/support/str_test_util.h"

control_registrar_state& control_registrar = *new control_registrar_state;

namespace {

std::mutex& messages_mutex = *new std::mutex;
// The timers of answers on their way; each handle lives until the stand-in
// is installed again.
std::list<timeout>& answers = *new std::list<timeout>;

void note(const std::string& text)
{
    std::lock_guard<std::mutex> hold(messages_mutex);
    control_registrar.messages.push_back(text);
}

// The answers run as the link's commands do: on the engine timer queue.
void arm(const callback_argument& action) REQUIRES(srv_run_mutex)
{
    answers.emplace_back().callback(sip_thread_queue, 0, action);
}

std::string user_of(const str& from_text)
{
    from_to_spec from(from_text);
    return text_of(from.addr_spec().get_user());
}

void answer_policy(const str& key, const str& user) REQUIRES(srv_run_mutex)
{
    register_policy policy;
    auto account = control_registrar.accounts.find(text_of(user));
    if (account != control_registrar.accounts.end()) {
        policy.found = true;
        policy.domain = account->second.domain;
        policy.realm = value_of(account->second.realm);
        policy.user = user;
        policy.password = value_of(account->second.password);
        policy.trusted = value_of(account->second.trusted);
    }
    set_register_policy(key, policy);
}

void answer_register(const str& key, const str& cseq, const str& expires) REQUIRES(srv_run_mutex)
{
    auto found = reg_ins.find(key);
    if (found == reg_ins.end()) return;
    int granted = int(read_decimal(expires.peek_bytes(), expires.length()).value);
    if (granted > 0) granted = std::clamp(granted, control_registrar.min_expires, control_registrar.max_expires);
    reg_in& binding = found->second;
    register_response(binding, uint32_t(read_decimal(cseq.peek_bytes(), cseq.length()).value), 200, str("Ok"),
                      granted);
    if (binding.event == "dialog" && !control_registrar.dialog_notify_body.empty() && granted > 0) {
        binding.send_notify(str("dialog"), str("application/dialog-info+xml"),
                            value_of(control_registrar.dialog_notify_body));
    }
}

void on_get_register_policy(const str& call_id, const str&, const str& from, const str&) REQUIRES(srv_run_mutex)
{
    note("GetRegisterPolicy " + text_of(call_id));
    arm(callback_argument(answer_policy, call_id, value_of(user_of(from))));
}

void on_register_request(const registrar_functions::register_report& report) REQUIRES(srv_run_mutex)
{
    note("RegisterRequest " + text_of(report.call_id) + " " + text_of(report.expires));
    arm(callback_argument(answer_register, report.call_id, str(int(report.cseq), 1), report.expires));
}

void on_rru(const str& call_id, uint32_t, const str&, const str&)
{
    note("RRU " + text_of(call_id));
}

void on_register_expires(const str& call_id)
{
    note("RegisterExpires " + text_of(call_id));
}

}  // namespace

void install_control_registrar_stub()
{
    {
        std::lock_guard<std::mutex> hold(messages_mutex);
        control_registrar = control_registrar_state();
    }
    answers.clear();
    registrar_hooks = registrar_functions();
    registrar_hooks.post_get_register_policy = on_get_register_policy;
    registrar_hooks.post_register_request = on_register_request;
    registrar_hooks.post_rru = on_rru;
    registrar_hooks.post_register_expires = on_register_expires;
}

int control_messages_named(const std::string& name)
{
    std::lock_guard<std::mutex> hold(messages_mutex);
    int count = 0;
    for (const std::string& message : control_registrar.messages)
        if (message.compare(0, name.size() + 1, name + " ") == 0) count++;
    return count;
}
