// The service flag's own answer to a call: permission, PIN entry, the switch
// and its confirmation sound.
#include "pbx/conference/service_flag_calls.h"

#include "core/pattern/number_pattern.h"
#include "crypto/constant_time.h"
#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/pin_guard.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"

namespace {

// A caller who keys a wrong PIN this many times is not asked again.
constexpr int pin_attempts = 3;

// The call object as the flag sees it for one event; the changed columns
// are written back once when it goes.
class srvflag_call {
public:
    explicit srvflag_call(int call_object) REQUIRES(ctrl_run_mutex)
        : record(call_object), leg(record.leg), leg_key(call_leg_at(leg).id()), account(record.iu.to_int()),
          flag(users.get(account, users_col::id).to_int())
    {
    }
    ~srvflag_call() REQUIRES(ctrl_run_mutex) { record.store(); }
    srvflag_call(const srvflag_call&) = delete;
    srvflag_call& operator=(const srvflag_call&) = delete;

    str flag_value(srvflags_col column) const REQUIRES(ctrl_run_mutex) { return srvflags.get(flag, column); }
    bool clock_mode() const REQUIRES(ctrl_run_mutex) { return flag_value(srvflags_col::mode) == "clock"; }

    call_object_record record;
    const int leg;
    const str leg_key;
    const int account;
    const int flag;
};

bool caller_allowed(const srvflag_call& call) REQUIRES(ctrl_run_mutex)
{
    const str allowed = call.flag_value(srvflags_col::allow_ext);
    if (allowed == "**") return true;
    if (allowed.empty()) return false;
    const int caller = call_leg_at(call.leg).ext().to_int();
    if (caller == 0) return false;
    const str name = account_name(caller);
    for (int i = 0;; i++) {
        const str pattern = allowed.word(i, str(" "));
        if (pattern.empty()) return false;
        if (match_pattern(name, pattern)) return true;
    }
}

// A clock flag stays as its schedule says. A switch is written at once and
// shown on the lamps that watch the flag.
void toggle(srvflag_call& call) REQUIRES(ctrl_run_mutex)
{
    if (call.clock_mode()) return;
    const bool on = call.flag_value(srvflags_col::state) != "true";
    srvflags.set(call.flag, srvflags_col::state, str(on ? "true" : "false"), true);
    call.record.dialog_state = str(on ? "on" : "off");
    call_log(log_category::APP, 6, cobj_domain(call.record.row()),
             str::sprintf("Call %d: Service flag %s switched %s", str::make_arg(call.record.row()),
                          str::make_arg(account_address(call.account)), str::make_arg(str(on ? "on" : "off"))));
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(call.account);
}

str prompts(const srvflag_call& call) REQUIRES(ctrl_run_mutex)
{
    const str& state = call.record.dialog_state;
    if (call.clock_mode()) return str("$a/code_unavailable.wav");
    if (state == "invalid") return str("$a/ex_permission.wav");
    if (state == "pin") return str("$a/ex_enter_access_code.wav space50 $a/ex_enter_access_code.wav space50");
    if (state == "wrong") return str("$a/ex_wrong_pin_try_again.wav space20");
    const bool on = state == "on";
    const str sound = call.flag_value(srvflags_col::sound);
    if (sound == "night") return str(on ? "$a/bi_night_on.wav" : "$a/bi_night_off.wav");
    if (sound == "service") return str(on ? "$a/bi_active.wav" : "$a/bi_inactive.wav");
    return str(on ? "$m/bi_gong1.wav" : "$m/bi_gong2.wav");
}

// The end of the list comes back as srvflag_eof.
void play(const srvflag_call& call) REQUIRES(ctrl_run_mutex)
{
    if (call.record.dialog_prompts.empty()) return;
    dialog_state_request request;
    request.prompts = call.record.dialog_prompts;
    request.alert = true;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(call.leg, call.leg_key, request);
}

// No end-of-list report follows a stopped prompt.
void stop_prompt(const srvflag_call& call) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request request;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(call.leg, call.leg_key, request);
}

void set_state(srvflag_call& call, const char* state) REQUIRES(ctrl_run_mutex)
{
    call.record.dialog_state = str(state);
    call.record.dialog_prompts = prompts(call);
    play(call);
}

void wrong_pin(srvflag_call& call) REQUIRES(ctrl_run_mutex)
{
    const int wrong = call.record.i2.to_int() + 1;
    call.record.i2 = str(wrong, 1);
    call.record.i1 = str();
    call_log(log_category::APP, 4, cobj_domain(call.record.row()),
             str::sprintf("Call %d: Wrong PIN for service flag %s", str::make_arg(call.record.row()),
                          str::make_arg(account_address(call.account))));
    // The last wrong PIN still hears why; its end ends the call.
    set_state(call, "wrong");
}

bool attempts_used(const srvflag_call& call)
{
    return call.record.i2.to_int() >= pin_attempts;
}

}  // namespace

void srvflag_start(int call_object)
{
    cobj_set_stage(call_object, str());
    cobj_disconnect_others(call_object, cobj_primary_leg(call_object), 486, str("Busy Here"));
    cobj_set_state(call_object, str("connected"));
    srvflag_call call(call_object);
    call.record.i1 = str();
    call.record.i2 = str();
    if (caller_allowed(call)) toggle(call);
    else call.record.dialog_state = str(call.flag_value(srvflags_col::pin).empty() ? "invalid" : "pin");
    cobj_set_stage(call_object, str("dw"));
    call.record.dialog_prompts = prompts(call);
    play(call);
}

namespace {

// PIN entry while the flag or the caller is locked out by wrong PINs of
// earlier calls: refused, right or wrong and without being counted, so the
// lock-out says nothing of the PIN. True when the call is to end.
bool pin_entry_refused(const srvflag_call& call, const pin_guess_source& source) REQUIRES(ctrl_run_mutex)
{
    const int left = pin_lock_seconds_left(rtimestamp::now(), call.account, source.key);
    if (left == 0) return false;
    call_log(log_category::APP, 4, cobj_domain(call.record.row()),
             str::sprintf("Call %d: PIN entry for service flag %s locked for %d more seconds, refusing %s",
                          str::make_arg(call.record.row()), str::make_arg(account_address(call.account)),
                          str::make_arg(left), str::make_arg(source.shown)));
    return true;
}

// The keys of one event; true when the call is to end because PIN entry is
// locked.
bool flag_keys(srvflag_call& call, const str& digits) REQUIRES(ctrl_run_mutex)
{
    const str state = call.record.dialog_state;
    if (state == "wrong") {
        if (attempts_used(call)) return false;
        // The caller is already typing again: the key stops the wrong-PIN
        // prompt and counts as the start of the next PIN.
        stop_prompt(call);
        call.record.dialog_state = str("pin");
        call.record.i1 = str();
    } else if (state != "pin") {
        return false;
    } else if (call.record.i1.empty()) {
        stop_prompt(call);
    }
    call.record.i1 = call.record.i1 + digits;
    // The entry is compared as a whole, so extra digits in front are wrong.
    const str pin = call.flag_value(srvflags_col::pin);
    const bool right = equal_constant_time(call.record.i1, pin);
    if (!right && call.record.i1.length() < pin.length()) return false;
    const pin_guess_source source = pin_source_of_leg(call.leg);
    if (pin_entry_refused(call, source)) return true;
    if (right) {
        count_right_pin(call.account);
        call.record.i1 = str();
        toggle(call);
        call.record.dialog_prompts = prompts(call);
        play(call);
        return false;
    }
    const pin_failure_outcome outcome = count_wrong_pin_on_call(rtimestamp::now(), call.account, call.leg, cobj_domain(call.record.row()),
                                                                 call.record.row(), "Service flag");
    if (outcome.account_lock_seconds > 0 || outcome.source_lock_seconds > 0) {
        call_log(log_category::APP, 3, cobj_domain(call.record.row()),
                 str::sprintf("Call %d: PIN entry for service flag %s from %s locked after wrong PINs",
                              str::make_arg(call.record.row()), str::make_arg(account_address(call.account)),
                              str::make_arg(source.shown)));
        return true;
    }
    wrong_pin(call);
    return false;
}

}  // namespace

void srvflag_dtmf(int call_object, int, const str& digits)
{
    bool refused = false;
    {
        srvflag_call call(call_object);
        refused = flag_keys(call, digits);
    }
    if (refused) cobj_hangup(call_object, 403, str("Forbidden"));
}

void srvflag_eof(int call_object)
{
    bool again = false;
    {
        srvflag_call call(call_object);
        again = call.record.dialog_state == "wrong" && !attempts_used(call);
        if (again) set_state(call, "pin");
    }
    if (!again) cobj_hangup(call_object, 486, str("Busy Here"));
}

void register_srvflag_call_type()
{
    install_boundary(*call_type_hooks(str("srvflag")), {
        .eof = srvflag_eof,
        .dtmf = srvflag_dtmf,
    }, {"A call to a service flag rings nothing, holds nothing and leaves hang-ups to the generic call handling.",
        {"timeout", "hangup", "leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
}
