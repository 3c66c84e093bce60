// The external-call view, its states with their prompts and phases, the
// playing of prompts and the hold music of an external call.
#include "pbx/routing/extcall.h"

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/hmac.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/account_credit.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/routing/call_phases.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "sip/message/from_to_spec.h"

extcall_duties extcall_hooks;
VANTREL_BOUNDARY(extcall_hooks, say_decimal, say_digits, press_key_prompt, is_dial_string, schedule_call)

namespace {

str from_to_spec_user(const str& party)
{
    return from_to_spec(party).addr_spec().get_user();
}

const str blanks(" \t\r\n");

// "di", the dialog phase, is none of the counted phases: time spent in
// the voice dialog is added to no phase column.
str state_phase(const str& state)
{
    if (state == "connected") return str("dt");
    if (state == "noise" || state == "ringing1" || state == "ringing2") return str("dr");
    return str("di");
}

bool looped(const str& state)
{
    return state == "noise" || state == "ringing1" || state == "ringing2";
}

str numw_prompts(const extcall& view) REQUIRES(ctrl_run_mutex)
{
    const str request("$a/ex_enter_number.wav space20");
    if (!is_callingcard(view.account)) return request;
    const str threshold = callingcards.get(users.get(view.account, users_col::id).to_int(), callingcards_col::balthres);
    if (threshold.empty() || !extcall_hooks.say_decimal) return request;
    const int owner = find_account(view.domain, view.owner_name);
    const str credit = users.get(owner, users_col::credit);
    if (owner == 0 || !amount_is_below(credit, threshold)) return request;
    return str("$a/ex_your_credit.wav ") + extcall_hooks.say_decimal(credit) + " space10 " + request;
}

str callback_offer(const extcall& view) REQUIRES(ctrl_run_mutex)
{
    str list;
    const str caller = from_to_spec_user(call_object_at(view.call_object).from());
    if (extcall_hooks.is_dial_string && extcall_hooks.say_digits && extcall_hooks.press_key_prompt &&
        extcall_hooks.is_dial_string(caller))
        list = str("$a/mb_use_caller_id.wav ") + extcall_hooks.say_digits(caller) + " " +
               extcall_hooks.press_key_prompt(1) + " ";
    list += "$a/mb_use_other_caller_id.wav ";
    if (extcall_hooks.press_key_prompt) list += extcall_hooks.press_key_prompt(2) + " ";
    return list + "space20";
}

void send_state(const extcall& view, const str& file, bool loop, bool cache) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request request;
    request.prompts = file;
    request.loop = loop;
    request.alert = !file.empty() && !loop;
    request.cache = cache;
    const bool answered = extcall_is_answered(view);
    request.code = answered ? 200 : 183;
    request.reason = str(answered ? "Ok" : "Session Progress");
    send_set_dialog_state(view.leg, view.callid, request);
}

str moh_of_account(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    if (!is_extension(account)) return str();
    const int row = get_extension_value(account, extensions_col::moh).to_int();
    if (row == 0 || !mohs.exists(row)) return str();
    const str owner = mohs.get(row, mohs_col::domain);
    if (!owner.empty() && owner.to_int() != domain) return str();
    return format_moh_source(mohs.get(row, mohs_col::type), mohs.get(row, mohs_col::file));
}

}  // namespace

extcall::extcall(int object, int leg_row) : call_object(object), leg(leg_row), row(object)
{
    if (leg == 0) leg = row.leg;
    callid = call_leg_at(leg).id();
    account = row.iu.to_int();
    domain = row.domain;
    state = row.dialog_state;
    prompts = row.dialog_prompts;
    owner_name = row.i1;
    pin_account = row.i2.to_int();
    number = row.i3.word(0, str(" "));
    further = row.i3.words_from(1, str(" ")).trim(blanks);
    digits = row.i6;
    wrong_pins = row.i7.to_int();
}

extcall::~extcall()
{
    // A detached view (call object 0) writes nothing.
    if (call_object == 0) return;
    row.dialog_state = state;
    row.dialog_prompts = prompts;
    row.i1 = owner_name;
    row.i2 = pin_account == 0 ? str() : str(pin_account, 1);
    row.i3 = further.empty() ? number : number + " " + further;
    row.i6 = digits;
    row.i7 = wrong_pins == 0 ? str() : str(wrong_pins, 1);
    row.store();
}

str extcall_state_prompts(const extcall& view)
{
    const str& s = view.state;
    if (s == "noise") return str("$m/noise.wav");
    if (s == "ringing1") return str("$t/ringback.wav");
    if (s == "ringing2" || s == "connected") return str();
    if (s == "notallowed") return str("$a/ex_permission.wav $a/ex_not_allowed.wav space20");
    if (s == "enter_extension") return str("$a/ex_enter_extension_number.wav space20");
    if (s == "enter_pin" || s == "ap") return str("$a/ex_enter_access_code.wav space20");
    if (s == "wrong_pin" || s == "wap") return str("$a/ex_wrong_pin_try_again.wav space20");
    if (s == "numw") return numw_prompts(view);
    if (s == "num") return str("$a/ex_enter_number.wav space20");
    if (s == "ac") {
        if (domains.get(view.domain, domains_col::cmcmode).is_number())
            return str("$a/ex_enter_customer_id.wav space20");
        return str("$a/ex_enter_customer_id.wav $a/code_pound_confirm.wav space20");
    }
    if (s == "wac" || s == "error") return str("$a/ex_wrong_id.wav space20");
    if (s == "wait") return str("$a/pb_hold.wav");
    if (s == "busy") return str("$a/busy.wav space10");
    if (s == "empty") return str("$a/ex_empty.wav space20");
    if (s == "disconnected") return str("$a/ex_disconnected.wav space50 $a/busy.wav");
    if (s == "cb1") return callback_offer(view);
    if (s == "cb2") return str("$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav");
    call_log(log_category::APP, 0, view.domain, str::sprintf("Extcall: Illegal state %s", str::make_arg(s)));
    return str();
}

bool extcall_is_answered(const extcall& view)
{
    return is_connected_state(call_object_at(view.call_object).state());
}

bool extcall_play_next(extcall& view)
{
    if (view.prompts.trim(blanks).empty()) {
        view.prompts.clear();
        return false;
    }
    const str file = view.prompts.word(0, blanks);
    view.prompts = view.prompts.words_from(1, blanks).trim(blanks);
    const str& s = view.state;
    send_state(view, file, looped(s), s == "noise" || s == "ringing1");
    return true;
}

void extcall_stop_prompt(const extcall& view)
{
    send_state(view, str(), false, false);
}

void extcall_set_state(extcall& view, const str& state)
{
    view.state = state;
    cobj_set_stage(view.call_object, state_phase(state));
    if (state == "busy" || state == "error")
        cobj_schedule_callback_arg(view.call_object, view.leg, 30000, str("hang-up"), str(), false);
    if (state == "ringing2") {
        const int other = cobj_other_leg(view.call_object, 0);
        dialog_state_request request;
        request.code = 183;
        request.reason = str("Session Progress");
        send_set_dialog_state(view.leg, view.callid, request);
        send_connect_calls(call_leg_at(other).id(), view.callid);
        return;
    }
    view.prompts = extcall_state_prompts(view);
    if (!view.prompts.empty()) extcall_play_next(view);
}

str extcall_pin_digest_append(const str& digest, char key)
{
    // Made once per process: a digest kept over a restart simply no longer
    // matches, and the caller types the PIN again.
    static const str chain_key = random_bytes(32);
    const str chain = digest.field(1, ':');
    return str(extcall_pin_digest_length(digest) + 1, 1) + ":" +
           hex_encode(hmac_sha256(chain_key, chain + str(key, 1)), false);
}

int extcall_pin_digest_length(const str& digest)
{
    return digest.field(0, ':').to_int();
}

bool extcall_pin_matches(const extcall& view, const str& typed_digest, int& pin_length)
{
    // An account without a PIN (or none asked for) never matches.
    const str pin = view.pin_account == 0 ? str() : get_extension_value(view.pin_account, extensions_col::mb_pin);
    pin_length = pin.length();
    if (pin.empty() || extcall_pin_digest_length(typed_digest) != pin.length()) return false;
    str expected;
    for (int i = 0; i < pin.length(); i++) expected = extcall_pin_digest_append(expected, pin[i]);
    return equal_constant_time(typed_digest, expected);
}

str extcall_moh_source(int leg, int domain)
{
    const int call_object = call_leg_at(leg).ref();
    str source = moh_of_account(call_object_at(call_object).iu().to_int(), domain);
    if (source.empty()) source = moh_of_account(call_leg_at(leg).ext().to_int(), domain);
    if (source.empty()) source = get_domain_moh(domain);
    return source;
}
