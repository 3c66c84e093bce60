// The life cycle of call objects and legs on their rows of "cobjs" and
// "legs"; the neighbours (presence, CTI, call records) through
// call_object_hooks.
#include "pbx/calls/call_life_cycle.h"

#include <set>

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_duration.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "runtime/log/log.h"

finished_call_counters finished_calls;
std::map<int, finished_call_counters>& finished_calls_of_domains = *new std::map<int, finished_call_counters>;

namespace {

void notify_watchers(int account) REQUIRES(ctrl_run_mutex)
{
    if (account > 0 && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(account);
}

void push_call_state(int domain) REQUIRES(ctrl_run_mutex)
{
    if (call_object_hooks.push_call_state) call_object_hooks.push_call_state(domain);
}

// The account of the shared line in the "colines" row.
int coline_account(int line) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> accounts = select_accounts(users_col::type, str("colines"), users_col::id, str(line, 1));
    return accounts.empty() ? 0 : *accounts.begin();
}

void leg_state_notify(int leg) REQUIRES(ctrl_run_mutex)
{
    const int extension = call_leg_at(leg).ext().to_int();
    if (extension > 0) {
        notify_watchers(extension);
        if (call_object_hooks.csta_leg_state_changed)
            call_object_hooks.csta_leg_state_changed(leg, call_leg_at(leg).from(), str(), str("normal"));
        push_call_state(cobj_domain(call_leg_at(leg).ref()));
    }
    const int line = colines_find(co_line_column::leg, str(leg, 1));
    if (line != 0) notify_watchers(coline_account(line));
}

void send_moh_stop(const str& key) REQUIRES(ctrl_run_mutex)
{
    send_set_moh_file(key, str(), 0, -512);
}

}  // namespace

void cobj_set_state(int call_object, const str& state)
{
    if (!cobj_exists(call_object)) return;
    if (call_object_at(call_object).state() != state) {
        call_object_at(call_object).set_state(state, true);
        cobj_log_state(call_object);
    }
    const str now = call_wall_clock().get_string();
    if (call_object_at(call_object).ss().empty()) call_object_at(call_object).set_ss(now, true);
    if (call_object_at(call_object).t0().empty()) call_object_at(call_object).set_t0(now, true);
    if (state == "connected" && call_object_at(call_object).t1().empty()) call_object_at(call_object).set_t1(now, true);
}

void cobj_log_state(int call_object)
{
    const int domain = cobj_domain(call_object);
    call_log(log_category::APP, 8, domain,
             str::sprintf("Call state for call object %d: %s", str::make_arg(call_object),
                          str::make_arg(call_object_at(call_object).state())));
    push_call_state(domain);
    notify_watchers(call_object_at(call_object).iu().to_int());
}

void leg_set_state(int leg, const str& state)
{
    if (!leg_exists(leg)) return;
    const str current = call_leg_at(leg).state();
    if (current == state || current == "terminated") return;
    call_leg_at(leg).set_state(state, true);
    leg_state_notify(leg);
}

namespace {

// The leg whose end the engine is reporting, 0 for none.
int leg_ended_in_engine = 0;

}  // namespace

ended_leg_report::ended_leg_report(int leg) : previous(leg_ended_in_engine)
{
    leg_ended_in_engine = leg;
}

ended_leg_report::~ended_leg_report()
{
    leg_ended_in_engine = previous;
}

void leg_hangup(int call_object, int leg, int code, const str& reason)
{
    call_log(log_category::APP, 8, cobj_domain(call_object),
             str::sprintf("Port %d: Hangup leg %d", str::make_arg(call_object), str::make_arg(leg)));
    if (!leg_exists(leg) || call_leg_at(leg).state() == "terminated") return;
    if (leg == leg_ended_in_engine) {
        call_leg_at(leg).set_state(str("terminated"), true);
        return;
    }
    dialog_state_request request;
    request.code = code;
    request.reason = reason;
    // A leg placed a moment ago has no engine key yet; the engine finds its
    // port by the Call-ID it was started with, so it is ended all the same.
    const str key = call_leg_at(leg).id().empty() ? call_leg_at(leg).cid() : call_leg_at(leg).id();
    send_set_dialog_state(leg, key, request);
    call_leg_at(leg).set_state(str("terminated"), true);
}

void cobj_hangup(int call_object, int code, const str& reason)
{
    call_log(log_category::APP, 8, cobj_domain(call_object),
             str::sprintf("Port %d: Hangup", str::make_arg(call_object)));
    const std::set<int> call_legs = legs_select(leg_column::ref, str(call_object, 1));
    if (call_legs.empty()) {
        cobj_finish(call_object);
        return;
    }
    // The call is over from here on, though a leg may take a while to
    // report its end (a callee's phone that is gone answers nothing): no
    // timer of its type may route it on meanwhile, to the mailbox or another
    // ring, for a caller who has left.
    cobj_remove_callbacks(call_object, false);
    for (int leg : call_legs) leg_hangup(call_object, leg, code, reason);
}

void cobj_disconnect_others(int call_object, int leg, int code, const str& reason)
{
    call_log(log_category::APP, 8, cobj_domain(call_object),
             str::sprintf("Port %d: Disconnect all others except leg %d", str::make_arg(call_object),
                          str::make_arg(leg)));
    const int primary = cobj_primary_leg(call_object);
    for (int other : legs_select(leg_column::ref, str(call_object, 1)))
        if (other != primary && other != leg) leg_hangup(call_object, other, code, reason);
}

void connect_legs(const str& key_a, const str& key_b, bool answer)
{
    send_moh_stop(key_b);
    send_moh_stop(key_a);
    if (answer) {
        dialog_state_request request;
        request.code = 200;
        request.reason = str("Ok");
        const int leg_b = find_leg_by_key(key_b);
        const int leg_a = find_leg_by_key(key_a);
        const str before_b = leg_b == 0 ? str() : call_leg_at(leg_b).state();
        const str before_a = leg_a == 0 ? str() : call_leg_at(leg_a).state();
        send_set_dialog_state(leg_b, key_b, request);
        send_set_dialog_state(leg_a, key_a, request);
        // The answer moves a ringing leg to "connected" in its row only; its
        // extension's watchers and lamps learn of it here, as of any other
        // change of a leg's state.
        if (leg_b != 0 && leg_exists(leg_b) && call_leg_at(leg_b).state() != before_b) leg_state_notify(leg_b);
        if (leg_a != 0 && leg_exists(leg_a) && call_leg_at(leg_a).state() != before_a) leg_state_notify(leg_a);
    }
    send_connect_calls(key_b, key_a);
}

void leg_remove(int call_object, int leg, const str& /*reason*/, const str& report)
{
    if (!leg_exists(leg)) return;
    call_leg_at(leg).set_stat(report, false);
    if (call_object_hooks.write_leg_cdr) call_object_hooks.write_leg_cdr(call_object, leg);
    const str extension_text = call_leg_at(leg).ext();
    const int extension = extension_text.to_int();
    if (extension > 0 && call_object_hooks.csta_leg_state_changed)
        call_object_hooks.csta_leg_state_changed(
            leg, str(), str("terminated"), str(call_leg_at(leg).reason() == "redirected" ? "redirected" : "normal"));
    const str trunk = call_leg_at(leg).trunk();
    const bool answered = !call_leg_at(leg).connect().empty();
    const bool star_code_call = call_leg_at(leg).inbound() && call_leg_at(leg).to().find(str_view("*")) == 0;
    call_log(log_category::GENERAL, 8, 0,
             str::sprintf("Remove leg %d: Call port %d, SIP call id %s", str::make_arg(leg),
                          str::make_arg(call_leg_at(leg).id().to_int()), str::make_arg(call_leg_at(leg).cid())));
    legs.remove(leg);
    if (extension > 0) {
        if (legs_count(leg_column::ext, extension_text) == 0 && answered) {
            // A star-code call leaves the extension as free as before it.
            set_extension_value(extension, extensions_col::avail,
                                star_code_call ? str() : rtimestamp::now_quick().get_string());
        }
        notify_watchers(extension);
    }
    if (!trunk.empty()) coline_release_leg(leg);
    if (legs_count(leg_column::ref, str(call_object, 1)) == 0) cobj_finish(call_object);
}

bool end_calls_at_stop()
{
    for (int call_object : cobjs.select()) {
        if (!cobj_exists(call_object)) continue;
        const std::set<int> call_legs = legs_select(leg_column::ref, str(call_object, 1));
        bool live = call_legs.empty();
        for (int leg : call_legs)
            if (call_leg_at(leg).state() != "terminated") live = true;
        if (live) cobj_hangup(call_object, 503, str("Service Unavailable"));
    }
    return cobjs.size() != 0 || legs.size() != 0;
}

void finish_calls_at_stop()
{
    for (int leg : legs.select())
        if (leg_exists(leg)) leg_remove(call_leg_at(leg).ref(), leg, str("stop"), str());
    for (int call_object : cobjs.select()) cobj_finish(call_object);
}

void coline_release_leg(int leg)
{
    const int line = colines_find(co_line_column::leg, str(leg, 1));
    if (line == 0) return;
    co_line_at(line).set_leg(str(), false);
    notify_watchers(coline_account(line));
}

void release_coline(int line)
{
    co_line_at(line).set_user(str(), false);
    co_line_at(line).set_ts(str(), true);
    notify_watchers(coline_account(line));
}

void cobj_finish(int call_object)
{
    if (!cobj_exists(call_object)) return;
    const int account = call_object_at(call_object).iu().to_int();
    const str domain_text = cobj_text(call_object, cobj_column::domain);
    const int domain = domain_text.to_int();
    const str state = call_object_at(call_object).state();
    if (call_object_hooks.cobj_set_stage) call_object_hooks.cobj_set_stage(call_object, str());
    const atimestamp end = call_wall_clock();

    const str key = cobj_record_key(call_object);
    int talk_seconds = 0;
    if (!key.empty()) {
        if (cdr.find(cdr_col::i, key) != 0)
            call_log(log_category::GENERAL, 1, 0, str::sprintf("Call-ID %s already used before", str::make_arg(key)));
        const int row = cdr.add(false);
        cdr.set(row, cdr_col::i, key, false);
        cdr.set(row, cdr_col::d, domain_text, false);
        cdr.set(row, cdr_col::f, call_object_at(call_object).from(), false);
        cdr.set(row, cdr_col::t, call_object_at(call_object).to(), false);
        cdr.set(row, cdr_col::t0, call_object_at(call_object).t0(), false);
        const str connected = call_object_at(call_object).t1();
        cdr.set(row, cdr_col::t1, connected, false);
        cdr.set(row, cdr_col::tf, call_object_at(call_object).tf(), false);
        cdr.set(row, cdr_col::rl, cobj_record_link(call_object), false);
        cdr.set(row, cdr_col::t2, end.get_string(), true);
        if (call_object_hooks.deliver_domain_cdr) call_object_hooks.deliver_domain_cdr(domain, row);
        if (!connected.empty()) talk_seconds = (end.ms_since(atimestamp(connected)) + 500) / 1000;
    }
    if (call_object_hooks.expire_cdrs) call_object_hooks.expire_cdrs(end);

    cobjs.remove(call_object);
    cobj_remove_callbacks(call_object, true);
    push_call_state(domain);
    if (account > 0) {
        notify_watchers(account);
        if (is_hoot(account) && call_object_hooks.hoot_play_next_page)
            call_object_hooks.hoot_play_next_page(account, 0);
    }
    const bool connected = state != "alerting" && state != "idle";
    for (finished_call_counters* counters :
         {&finished_calls, domain > 0 && domains.exists(domain) ? &finished_calls_of_domains[domain] : nullptr}) {
        if (counters == nullptr) continue;
        if (!connected) {
            counters->unconnected++;
        } else {
            counters->connected++;
            counters->talk_seconds += talk_seconds;
        }
    }
    remove_expired_legs();
}

finished_call_counters finished_calls_shown_to(const domain_reader& reader)
{
    finished_call_counters shown;
    bool every_domain = true;
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain))
        if (!reader.reaches_domain(domain)) every_domain = false;
    if (every_domain) return finished_calls;
    for (auto each = finished_calls_of_domains.begin(); each != finished_calls_of_domains.end();) {
        if (!domains.exists(each->first)) {
            each = finished_calls_of_domains.erase(each);
            continue;
        }
        if (reader.reaches_domain(each->first)) {
            shown.unconnected += each->second.unconnected;
            shown.connected += each->second.connected;
            shown.talk_seconds += each->second.talk_seconds;
        }
        ++each;
    }
    return shown;
}
