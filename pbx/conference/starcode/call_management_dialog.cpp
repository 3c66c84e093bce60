// The call-management menu: its keys with and without held calls, the
// typed numbers of a new call and a transfer, the callback list, and the
// moves of held calls into a conference or onto each other.
#include "pbx/conference/starcode/call_management_dialog.h"

#include "core/text/string_list.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_start.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

// The callback through a calling card rings the caller back after this
// long, once the caller has hung up.
constexpr int callback_delay_seconds = 10;

void log(int domain, const str& text) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 5, domain, text);
}

// The star-code view lets go of a call that another feature now runs, so
// that its columns are not written over.
int detach(starcode& view)
{
    const int call_object = view.call_object;
    view.call_object = 0;
    return call_object;
}

bool has_account_of_type(int domain, const char* type) REQUIRES(ctrl_run_mutex)
{
    return users.find(users_col::domain, str(domain, 1), users_col::type, str(type)) != 0;
}

// The outside line: the call becomes an external call of the caller's
// account, which asks for the account's PIN before it dials anything,
// whatever the domain's trust in caller IDs: the menu is reached from
// outside numbers too.
void outside_line(starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int call_object = detach(view);
    const str user(view.account, 1);
    const bool show_caller = domains.get(view.domain, domains_col::disa_cid) != "false";
    call_object_at(call_object).set_disa(show_caller, false);
    const int leg = cobj_primary_leg(call_object);
    call_leg_at(leg).set_ext(show_caller ? user : str(), false);
    // Call rows live in memory only: the write only notifies.
    static_cast<void>(legs.write_row(leg, true));
    set_call_owner(call_object, view.account, str("extcall"), 0);
    call_log(log_category::APP, 6, view.domain,
             str::sprintf("Call %d: Outside line for account %s", str::make_arg(call_object), str::make_arg(user)));
    extcall_ask_pin_call(call_object);
}

// A calling card rings the caller back at the number the call came from.
void calling_card_callback(starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int card = users.find(users_col::domain, str(view.domain, 1), users_col::type, str("callingcards"));
    if (card == 0) return;
    const str from = call_object_at(view.call_object).from();
    const str number = to_global_format(view.domain, from_to_spec(from).addr_spec().get_user());
    schedule_call(call_wall_clock().add_seconds(callback_delay_seconds), view.account, str("callback"), number,
                  str(card, 1));
    cobj_hangup(detach(view), 486, str("Busy Here"));
}

void own_mailbox(starcode& view) REQUIRES(ctrl_run_mutex)
{
    if (!mailbox_enabled(view.account)) return;
    const int call_object = detach(view);
    set_call_owner(call_object, view.account, str("mailbox"), 0);
    cobj_set_diversion(call_object, view.account, str("unconditional"));
    mailbox box(call_object, 0);
    mailbox_start(box, true, 0);
}

void auto_attendant(starcode& view) REQUIRES(ctrl_run_mutex)
{
    int target = view.i3.to_int();
    if (!is_attendant(target)) target = users.find(users_col::domain, str(view.domain, 1), users_col::type, str("attendants"));
    if (target == 0) return;
    const int call_object = detach(view);
    set_call_owner(call_object, target, str("attendant"), 0);
    attendant menu(call_object, 0);
    attendant_start(menu, 0, true, 0);
}

str menu_without_held_calls(starcode& view, char key) REQUIRES(ctrl_run_mutex)
{
    switch (key) {
    case '1': outside_line(view); return str();
    case '2': calling_card_callback(view); return str();
    case '3': own_mailbox(view); return str();
    case '4': auto_attendant(view); return str();
    case '5': return callback_list_entry(view.account, 0).empty() ? str() : str("cblist");
    case '6': return users.get(view.account, users_col::credit).empty() ? str() : str("rb");
    default: return str();
    }
}

// Resumes the first held call: the star-code call takes the held party as
// its own and the connect code joins it to the user's leg.
// Without a connect code the leg number alone would be routed as a number
// that some account may carry, so nothing is done.
void resume(starcode& view, int held) REQUIRES(ctrl_run_mutex)
{
    const str connect = domains.get(view.domain, domains_col::code_connect);
    if (connect.empty()) {
        log(view.domain, str("Call management: the domain has no connect code to resume a held call"));
        return;
    }
    const call_object_at menu(view.call_object);
    menu.set_leg(call_object_at(held).leg(), false);
    menu.set_type(call_object_at(held).i8(), true);
    detach(view);
    route_call(view.account, account_dial_plan(view.account), held, connect + str(view.leg, 1));
}

void conference_held_calls(starcode& view, const std::vector<int>& held) REQUIRES(ctrl_run_mutex)
{
    const str code = domains.get(view.domain, domains_col::code_conf);
    if (code.empty()) {
        log(view.domain, str("Conference: No suitable conference room found"));
        return;
    }
    const int call_object = view.call_object;
    const int user = view.account;
    // Routing the conference code makes this call a conference call: the
    // view must not write the menu's columns over it.
    detach(view);
    route_call(user, account_dial_plan(user), call_object, code);
    const int room = cobj_exists(call_object) ? call_object_at(call_object).iu().to_int() : 0;
    if (room == 0 || !is_conference(room)) {
        log(view.domain, str("Conference: No suitable conference room found"));
        return;
    }
    view.call_object = call_object;
    for (int each : held) conference_add_held_call(view, each, room);
    view.call_object = 0;
}

str menu_with_held_calls(starcode& view, const str& key, const std::vector<int>& held) REQUIRES(ctrl_run_mutex)
{
    const size_t count = held.size();
    if (key == "0") {
        resume(view, held.front());
        return str();
    }
    if (key == "1") {
        view.i1 = str();
        return str("cmd");
    }
    if (key == "2" && count == 1) {
        view.i1 = str();
        return str("cmt");
    }
    if (key == "3" && count > 1) {
        conference_held_calls(view, held);
        return str();
    }
    if (key == "4" && count == 2) return str(bridge_held_calls(view.account, held[0], held[1]) ? "cmbs" : "cmbf");
    if (key == "4" && count > 2) return str("cmbf");
    return str();
}

// The held call the menu's transfer moves: the first whose served account
// and parker are the menu's own. None: no call is touched.
int transfer_source(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    const call_object_at menu(view.call_object);
    const str iu = menu.iu();
    const str ia = menu.ia();
    for (int held : call_management_held_calls(view.account))
        if (call_object_at(held).iu() == iu && call_object_at(held).ia() == ia) return held;
    return 0;
}

str typed_number(starcode& view, const str& key, bool transfer) REQUIRES(ctrl_run_mutex)
{
    starcode_stop_prompt(view);
    if (key == "#") {
        if (view.i1.empty()) return str();
        const str number = to_global_format(view.domain, view.i1);
        const int plan = account_dial_plan(view.account);
        if (!transfer) {
            call_object_at(view.call_object).set_from(account_from(view.account, str()), true);
            route_call(view.account, plan, detach(view), number);
            return str();
        }
        const int held = transfer_source(view);
        if (held == 0) {
            log(view.domain, str::sprintf("Call management: no held call to transfer to %s", str::make_arg(number)));
            view.i1 = str();
            return str("cm");
        }
        route_call(view.account, plan, held, number);
        const call_object_at menu(view.call_object);
        menu.set_from(menu.to(), true);
        // The menu starts over on this call.
        view.i1 = view.i2 = view.i3 = str();
        return str("cm");
    }
    if (key == "*") {
        if (view.i1.empty()) {
            view.i1 = str("*");
            return str();
        }
        view.i1 = str();
        return str("cm");
    }
    if (view.i1.length() + key.length() <= call_management_max_digits) view.i1 += key;
    return str();
}

str callback_list_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (!key.is_number()) return str();
    const std::vector<str> entries = split_blanks(get_extension_value(view.account, extensions_col::callback));
    if (key == "0") {
        if (entries.empty()) return str();
        const int call_object = detach(view);
        route_call(view.account, account_dial_plan(view.account), call_object,
                   normalize_phone_number(view.domain, entries.front()));
        return str();
    }
    if (key == "1") {
        view.i1 = str();
        return str("cmd");
    }
    // An empty list stays empty: no entry is made up by moving or deleting.
    if ((key == "2" || key == "3") && !entries.empty()) {
        std::vector<str> rest(entries.begin() + 1, entries.end());
        if (key == "2") rest.push_back(entries.front());
        set_extension_value(view.account, extensions_col::callback, join_vector(rest, ' '));
    }
    if (key == "2" || key == "3") return str("cblist");
    return str();
}

str menu_prompts(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    const size_t held = call_management_held_calls(account).size();
    str list("$m/bi_gong1.wav space10 ");
    if (held == 1) list += "$a/aa_resume_call.wav ";
    if (held > 1) list += "$a/aa_pickup_parked_call.wav ";
    list += str("$a/aa_outbound.wav ") + press_key_prompt(1) + " ";
    if (held == 0) {
        if (has_account_of_type(domain, "callingcards")) list += str("$a/aa_recv_cb.wav ") + press_key_prompt(2) + " ";
        if (mailbox_enabled(account)) list += str("$a/aa_goto_mailbox.wav ") + press_key_prompt(3) + " ";
        if (has_account_of_type(domain, "attendants")) list += str("$a/aa_goto_attendant.wav ") + press_key_prompt(4) + " ";
        if (!callback_list_entry(account, 0).empty())
            list += str("$a/aa_start_callback_list.wav ") + say_digits(str("5")) + " ";
        if (!users.get(account, users_col::credit).empty())
            list += str("$a/aa_check_credit.wav ") + press_key_prompt(6) + " ";
    }
    if (held == 1) list += "$a/aa_call_transfer.wav ";
    if (held > 1) list += "$a/aa_call_conference.wav ";
    if (held == 2) list += "$a/aa_call_bridge.wav ";
    return list + "space50";
}

}  // namespace

std::vector<int> call_management_held_calls(int account)
{
    const std::set<int> rows = cobjs.select(cobjs_col::type, str("orbit"), cobjs_col::ia, str(account, 1));
    return std::vector<int>(rows.begin(), rows.end());
}

str callback_list_entry(int account, int n)
{
    if (!is_extension(account)) return str();
    const std::vector<str> entries = split_blanks(get_extension_value(account, extensions_col::callback));
    return n >= 0 && n < int(entries.size()) ? entries[n] : str();
}

str call_management_key(starcode& view, const str& key)
{
    if (key.empty()) return str();
    if (view.word == "cmd" || view.word == "cmt") return typed_number(view, key, view.word == "cmt");
    if (view.word == "cblist") return callback_list_key(view, key);
    if (view.word != "cm") return str();
    const std::vector<int> held = call_management_held_calls(view.account);
    if (held.empty()) return menu_without_held_calls(view, key[0]);
    return menu_with_held_calls(view, key, held);
}

str call_management_prompts(const starcode& view)
{
    if (view.word == "cblist") {
        const str first = callback_list_entry(view.account, 0);
        if (first.empty()) return str("$a/aa_call_number.wav space20 space10");
        return str("$a/aa_call_next.wav ") + say_phone_number(first) +
               " space10 $a/aa_move_number.wav $a/aa_delete_number.wav $a/aa_call_number.wav space20 space10";
    }
    return menu_prompts(view.account, view.domain);
}

str conference_add_held_call(starcode& view, int held, int room)
{
    if (room == 0) {
        log(view.domain, str("Conference: No suitable conference room found"));
        return str("unavail");
    }
    const int party = cobj_exists(held) ? call_object_at(held).leg() : 0;
    if (party == 0) {
        log(view.domain, str::sprintf("Conference: cobj %d does not have any primary leg", str::make_arg(held)));
        return str("unavail");
    }
    const str key = call_leg_at(party).id();
    cobj_set_stage(view.call_object, str());
    cobj_disconnect_others(view.call_object, party, 486, str("Busy Here"));
    // The held party stops hearing hold music and is answered into the room.
    dialog_state_request answer;
    answer.code = 200;
    answer.reason = str("Ok");
    send_set_dialog_state(party, key, answer);
    send_set_moh_file(key, str(), 0, -512);
    set_call_owner(held, room, str("conference"), 0);
    conference member(held, 0);
    conference_join_room(member, view.account);
    return str("trans");
}

bool bridge_held_calls(int user, int a, int b)
{
    const int party_a = call_object_at(a).leg();
    const int party_b = call_object_at(b).leg();
    // A held call whose party has gone has nobody to connect.
    if (!leg_exists(party_a) || !leg_exists(party_b)) return false;
    // a ends through the star-code call's hang-up once b has taken its leg.
    set_call_owner(a, user, str("starcode"), 0);
    cobj_take_leg(b, party_a, party_b);
    return true;
}
