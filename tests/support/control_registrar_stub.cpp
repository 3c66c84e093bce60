#include "tests/support/control_registrar_stub.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "core/string/decimal.h"
#include "core/xml/xml_tree.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/link_messages.h"
#include "server/message_link.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/register_handling.h"
#include "tests/support/link_test_util.h"
#include "tests/support/str_test_util.h"

control_registrar_state& control_registrar = *new control_registrar_state;

namespace {

std::mutex& messages_mutex = *new std::mutex;
// The timers of answers on their way; each handle lives until the stand-in
// is installed again.
std::list<timeout>& answers = *new std::list<timeout>;
// The answers to RegisterRequest held back while hold_register_answers is
// set.
std::list<callback_argument>& held_answers = *new std::list<callback_argument>;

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

void on_get_register_policy(const get_register_policy_message& message) REQUIRES(srv_run_mutex)
{
    note("GetRegisterPolicy " + text_of(message.call_id));
    arm(callback_argument(answer_policy, message.call_id, value_of(user_of(message.from))));
}

void on_register_request(const register_request_message& report) REQUIRES(srv_run_mutex)
{
    note("RegisterRequest " + text_of(report.call_id) + " " + text_of(report.expires));
    const callback_argument answer(answer_register, report.call_id, str(int(report.cseq), 1), report.expires);
    if (control_registrar.hold_register_answers) {
        held_answers.push_back(answer);
        return;
    }
    arm(answer);
}

// The control half's dispatcher as far as the registrar goes: the engine
// registrar's messages, each read with the link's table.
void dispatch(const str& text) REQUIRES(ctrl_run_mutex)
{
    for_each_link_message(text, [](const str& name, const str& inner) REQUIRES(ctrl_run_mutex) {
        get_register_policy_message policy;
        register_request_message request;
        rru_message refresh;
        register_expires_message expired;
        if (name == policy.element && link_read(inner, policy)) {
            mutex_guard engine(srv_run_mutex);
            on_get_register_policy(policy);
        } else if (name == request.element && link_read(inner, request)) {
            mutex_guard engine(srv_run_mutex);
            on_register_request(request);
        } else if (name == refresh.element && link_read(inner, refresh)) {
            note("RRU " + text_of(refresh.call_id));
        } else if (name == expired.element && link_read(inner, expired)) {
            note("RegisterExpires " + text_of(expired.call_id));
        }
    });
}

std::atomic<bool>& stop_control_timers = *new std::atomic<bool>(false);
std::thread& control_timers = *new std::thread;

}  // namespace

void install_control_registrar_stub()
{
    {
        std::lock_guard<std::mutex> hold(messages_mutex);
        control_registrar = control_registrar_state();
    }
    answers.clear();
    held_answers.clear();
    clear_ctrl_queue();
    link_dispatchers.control = dispatch;
}

void release_register_answers()
{
    control_registrar.hold_register_answers = false;
    for (const callback_argument& answer : held_answers) arm(answer);
    held_answers.clear();
}

void uninstall_control_registrar_stub()
{
    if (link_dispatchers.control == dispatch) link_dispatchers.control = nullptr;
    clear_ctrl_queue();
}

void start_control_registrar_thread()
{
    stop_control_timers = false;
    control_timers = std::thread(
        [] { run_timer_queue(http_thread_queue, ctrl_run_mutex, "test_control", true, stop_control_timers); });
}

void stop_control_registrar_thread()
{
    if (!control_timers.joinable()) return;
    stop_timer_queue(http_thread_queue, stop_control_timers);
    control_timers.join();
}

int control_messages_named(const std::string& name)
{
    {
        // What the engine has posted and the control thread not yet taken.
        mutex_guard control(ctrl_run_mutex);
        vantrel_soap();
    }
    std::lock_guard<std::mutex> hold(messages_mutex);
    int count = 0;
    for (const std::string& message : control_registrar.messages)
        if (message.compare(0, name.size() + 1, name + " ") == 0) count++;
    return count;
}
