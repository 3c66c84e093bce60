// Transfers by REFER and the web client's call control.
#include "pbx/routing/call_transfer.h"

#include <list>

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "ctrl/in_dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/web_call_control.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// URI header values arrive %-escaped (a Replaces carries "@" and ";" as
// "%40" and "%3B"); a "%" without two hex digits stays as it is.
str unescape_uri_header(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.length() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void answer(const dialog_refer_input& input, int code, const char* reason) REQUIRES(ctrl_run_mutex)
{
    send_refer_response(input.call_id, input.cseq, code, str(reason));
}

// Whether the account may transfer calls to the target account: its "pcall"
// list, empty allowing everyone. A list that cannot be evaluated refuses.
bool transfer_permitted(int target, int extension) REQUIRES(ctrl_run_mutex)
{
    if (routing_hooks.extension_list_contains)
        return routing_hooks.extension_list_contains(target, extension, extensions_col::pcall, true);
    return get_extension_value(target, extensions_col::pcall).trim(str(" ")).empty();
}

void blind_transfer(const dialog_refer_input& input, int referrer, int call_object, const str& target)
    REQUIRES(ctrl_run_mutex)
{
    const int transferee = cobj_other_leg(call_object, referrer);
    if (transferee == 0) {
        call_log(log_category::APP, 4, 0, str("REFER without existing call"));
        return;
    }
    const int extension = call_leg_at(referrer).ext().to_int();
    const int trunk = call_leg_at(referrer).trunk().to_int();
    const int domain = cobj_domain(call_object);
    const str park_code = domains.get(domain, domains_col::code_park);
    const int named = find_account(domain, target);
    if (!park_code.empty() && ((named != 0 && is_orbit(named)) || target.leftstr(park_code.length()) == park_code)) {
        const str orbit = named != 0 && is_orbit(named) ? target : target.midstr(park_code.length());
        // The party parked is the referrer's far end in this call, whatever
        // other calls the referrer has.
        if (routing_hooks.park_referred_call && routing_hooks.park_referred_call(extension, referrer, orbit) != 0) {
            // As in a blind transfer, the REFER is answered before the
            // parker's leg is ended.
            answer(input, 202, "Accepted");
            leg_hangup(call_object, referrer, 486, str("Busy Here"));
        } else {
            call_log(log_category::APP, 5, domain,
                     str::sprintf("Failed to park the call on %s", str::make_arg(orbit)));
            answer(input, 404, "Not Found");
        }
        return;
    }
    if (extension != 0 && named != 0 && !transfer_permitted(named, extension)) {
        answer(input, 403, "Forbidden");
        return;
    }
    // A trunk that may not transfer is refused before anything changes, so
    // that the call it asked about stays as it was.
    const int transferee_account = call_leg_at(transferee).cu().to_int();
    if (extension == 0 && trunk != 0 &&
        (trunks.get(trunk, trunks_col::redirect) != "true" || transferee_account == 0)) {
        call_log(log_category::APP, 5, trunks.get(trunk, trunks_col::domain).to_int(),
                 str::sprintf("REFER without a valid extension is not accepted on trunk %d %d", str::make_arg(trunk),
                              str::make_arg(transferee_account)));
        answer(input, 403, "Forbidden");
        return;
    }
    if (extension == 0 && trunk == 0) return;
    // The REFER is answered before the referrer's leg is ended: once the
    // phone has answered our BYE its dialog is gone and a later 202 could no
    // longer be sent, leaving the phone's REFER without a final answer.
    answer(input, 202, "Accepted");
    leg_hangup(call_object, referrer, 486, str("Busy Here"));
    call_object_at(call_object).set_leg(transferee, true);
    call_log(log_category::APP, 5, domain, str::sprintf("Redirecting call to %s", str::make_arg(target)));
    const int on_behalf = extension != 0 ? extension : transferee_account;
    // The transferee is told whom it now reaches, not the party its leg
    // first dialled.
    route_call_showing(on_behalf, account_dial_plan(on_behalf), call_object, target, party_dialled(domain, target));
    if (extension != 0 && routing_hooks.attendant_refer && call_object_at(call_object).type() == "attendant")
        routing_hooks.attendant_refer(call_object, extension);
}

// The call the transfer joins is a call of its own: its record names the
// two parties who now talk, starts now, gets a key no other record has (one
// made from the consultation call's, which it continues) and links the two
// calls of the transferor that it came from.
void start_joined_record(int joined, int transferee, int target, const str& first_key, const str& second_key)
    REQUIRES(ctrl_run_mutex)
{
    const call_object_at call(joined);
    if (transferee != 0) call.set_from(leg_party(transferee));
    call.set_to(leg_party(target));
    call.set_cdrid(second_key + "-transfer");
    // The copy carries the consultation's link: its records get their own.
    call.set_rl(str());
    call.set_tf(first_key + " " + second_key);
    const str now = call_wall_clock().get_string();
    call.set_t0(now);
    call.set_t1(now);
    // The consultation's times stay with the consultation's record.
    call.set_ss(now);
    for (cobj_column column : {cobj_column::dw, cobj_column::dr, cobj_column::dt, cobj_column::hs, cobj_column::dh,
                               cobj_column::tr})
        set_cobj_text(joined, column, str(), false);
}

void attended_transfer(const dialog_refer_input& input, int referrer, int first, const str& replaces)
    REQUIRES(ctrl_run_mutex)
{
    // Two dialogs to replace are no request to take (RFC 3891 3): a Call-ID
    // holds no comma.
    if (replaces.contains(',')) {
        answer(input, 400, "Bad Request");
        return;
    }
    const str replaced_cid = replaces.field(0, ';').trim(str(" \t\r\n"));
    const int extension = call_leg_at(referrer).ext().to_int();
    const int trunk = call_leg_at(referrer).trunk().to_int();
    // A trunk that may not transfer may not do so by Replaces either.
    if (extension == 0 && trunk != 0 && trunks.get(trunk, trunks_col::redirect) != "true") {
        call_log(log_category::APP, 5, trunks.get(trunk, trunks_col::domain).to_int(),
                 str::sprintf("REFER without a valid extension is not accepted on trunk %d %d", str::make_arg(trunk),
                              str::make_arg(call_leg_at(cobj_other_leg(first, referrer)).cu().to_int())));
        answer(input, 403, "Forbidden");
        return;
    }
    // A leg that has ended is no dialog to replace, however long its row
    // stays.
    const int replaced = find_leg_by_cid(cobj_domain(first), replaced_cid);
    if (!leg_is_live(replaced)) {
        answer(input, 404, "Not Found");
        call_log(log_category::SIP, 5, cobj_domain(first),
                 str::sprintf("Replaces: Call-ID %s not found", str::make_arg(replaced_cid)));
        return;
    }
    if (!replaces_allowed(extension, referrer, replaced)) {
        call_log(log_category::SIP, 4, cobj_domain(first),
                 str::sprintf("Replaces: Call-ID %s is no call of the referrer", str::make_arg(replaced_cid)));
        answer(input, 403, "Forbidden");
        return;
    }
    const int second = call_leg_at(replaced).ref();
    const int transferee = cobj_other_leg(first, referrer);
    const int target = cobj_other_leg(second, replaced);
    // Each of the two calls keeps its own record under its own key: the
    // transferor did talk in both, and one key for both would merge them.
    const str first_key = cobj_record_key(first);
    const str second_key = cobj_record_key(second);
    answer(input, 202, "Accepted");
    const str transferee_key = call_leg_at(transferee).id();
    send_move_ivr(call_leg_at(replaced).id(), transferee_key);
    leg_hangup(second, replaced, 486, str("Busy Here"));
    if (transferee != 0) {
        call_leg_at(transferee).set_ref(second, true);
        if (cobj_primary_leg(second) == replaced) call_object_at(second).set_leg(transferee, true);
    }
    cobj_hangup(first, 486, str("Busy Here"));
    if (target == 0) return;
    const str target_key = call_leg_at(target).id();
    const str target_state = call_leg_at(target).state();
    if (target_state == "onhold" || target_state == "connected") {
        send_set_moh_file(target_key, str(), 0, -512);
        leg_set_state(target, str("connected"));
        const int copy = cobjs.add(false);
        for (cobj_column column : all_cobj_columns) set_cobj_text(copy, column, cobj_text(second, column), false);
        call_object_at(copy).set_leg(target, false);
        start_joined_record(copy, transferee, target, first_key, second_key);
        // Call rows live in memory only: the write only notifies.
        static_cast<void>(cobjs.write_row(copy, true));
        set_cobj_text(second, cobj_column::leg, str(), true);
        call_leg_at(target).set_ref(copy, true);
        if (transferee != 0) call_leg_at(transferee).set_ref(copy, true);
        send_connect_calls(target_key, transferee_key);
        cobj_hangup(second, 486, str("Busy Here"));
        // The target now talks to the transferee, and the transferee to the
        // target, not to the party that transferred them.
        if (transferee != 0) {
            send_set_dialog_cid(target_key, leg_party(transferee));
            send_set_dialog_cid(transferee_key, leg_party(target));
        }
    } else {
        // The target still rings: the consultation call goes on with the
        // transferee in the transferor's place, under its own key.
        call_object_at(second).set_tf(first_key, true);
    }
    send_reinvite(target_key);
    if (transferee != 0) leg_set_state(transferee, str("connected"));
}

}  // namespace

bool leg_is_live(int leg)
{
    return leg != 0 && leg_exists(leg) && call_leg_at(leg).state() != "terminated";
}

replace_standing replace_standing_of(int account, int referrer_leg, int replaced_leg)
{
    if (!leg_is_live(replaced_leg)) return replace_standing::none;
    const int call_object = call_leg_at(replaced_leg).ref();
    if (account == 0) {
        // A trunk carries many callers: it stands for the one whose dialog
        // the named leg is, shown by the same far party on the same trunk.
        if (referrer_leg == 0 || referrer_leg == replaced_leg || !leg_is_live(referrer_leg)) return replace_standing::none;
        const int trunk = call_leg_at(referrer_leg).trunk().to_int();
        if (trunk == 0 || call_leg_at(replaced_leg).trunk().to_int() != trunk) return replace_standing::none;
        const auto far_party = [trunk](int leg) REQUIRES(ctrl_run_mutex) {
            return normalize_number(trunk, from_to_spec(leg_party(leg)).addr_spec().get_user());
        };
        const str referrer_party = far_party(referrer_leg);
        if (caller_proves_nothing(referrer_party)) return replace_standing::none;
        return far_party(replaced_leg) == referrer_party ? replace_standing::party : replace_standing::none;
    }
    const str type = call_object_at(call_object).type();
    // A queue or hunt group decides who may pick its callers up; any other
    // call, the account whose phone rings (else the leg's, else its first
    // party's): a caller's own list says nothing of the phone he rings.
    const bool served = type == "acd" || type == "hunt";
    int owner = served ? call_object_at(call_object).iu().to_int() : 0;
    int first_party = 0;
    for (int leg : legs_select(leg_column::ref, str(call_object, 1))) {
        // A leg that has ended (a member's ring cancelled when a colleague
        // answered) makes its account no party, however long its row stays.
        if (!leg_is_live(leg)) continue;
        const int party = call_leg_at(leg).ext().to_int();
        if (party == account) return replace_standing::party;
        if (first_party == 0) first_party = party;
        if (!served && owner == 0 && party != 0 && call_leg_at(leg).state() == "alerting") owner = party;
    }
    if (owner == 0 && !served) owner = call_leg_at(replaced_leg).ext().to_int();
    if (owner == 0 && !served) owner = first_party;
    return owner != 0 && dialog_subscribe_allowed(owner, account) ? replace_standing::watcher : replace_standing::none;
}

bool answered_by_two(int call_object)
{
    int answered = 0;
    for (int leg : legs_select(leg_column::ref, str(call_object, 1)))
        if (is_connected_state(call_leg_at(leg).state())) answered++;
    return answered >= 2;
}

bool replaces_allowed(int account, int referrer_leg, int replaced_leg)
{
    const replace_standing standing = replace_standing_of(account, referrer_leg, replaced_leg);
    // Two legs that answered are two parties talking (or holding): only they
    // may hand their call on. A caller alone with the system (music, a
    // prompt, a queue) while phones ring is a call a pickup takes.
    return standing == replace_standing::party ||
           (standing == replace_standing::watcher && !answered_by_two(call_leg_at(replaced_leg).ref()));
}

void on_dialog_refer(const dialog_refer_input* input)
{
    const int referrer = find_leg_by_key(input->call_id);
    if (referrer == 0) {
        call_log(log_category::SIP, 1, 0, str::sprintf("Refer: Call %s not found", str::make_arg(input->call_id)));
        return;
    }
    const int call_object = call_leg_at(referrer).ref();
    const str& refer_to = input->refer_to;
    sip_uri uri = refer_to.length() > 0 && refer_to[refer_to.length() - 1] == '>'
                      ? from_to_spec(refer_to).addr_spec()
                      : sip_uri(refer_to);
    const str replaces = unescape_uri_header(uri.get_header(str("Replaces")));
    uri.clear_headers();
    if (replaces.empty())
        blind_transfer(*input, referrer, call_object, uri.get_user());
    else
        attended_transfer(*input, referrer, call_object, replaces);
}

void ws_hold_toggle(const str& account, const str& sip_call_id)
{
    const int leg = legs_find(leg_column::cid, sip_call_id);
    if (leg == 0) return;
    const int own = find_leg_by_ext(account, leg, false);
    if (own == 0) return;
    send_notify_talk(call_leg_at(own).id(), str(call_leg_at(own).state() != "holding" ? "hold" : "talk"));
}

void ws_attended_transfer(const str& account, const str& replaced_call_id, const str& from, const str& to,
                          int primary_leg)
{
    const int own = find_leg_by_ext(account, primary_leg, false);
    if (own == 0) return;
    dialog_refer_input input;
    input.call_id = call_leg_at(own).id();
    input.referred_by = from;
    input.refer_to = str::sprintf("%s;user=phone?Replaces=%s", str::make_arg(to), str::make_arg(replaced_call_id));
    input.cseq = 0;
    on_dialog_refer(&input);
}

void ws_hangup_call(const str& account, const str& sip_call_id)
{
    const int leg = legs_find(leg_column::cid, sip_call_id);
    if (leg == 0 || find_leg_by_ext(account, leg, false) == 0) return;
    cobj_hangup(call_leg_at(leg).ref(), cleared_call_code, str(cleared_call_reason));
}
