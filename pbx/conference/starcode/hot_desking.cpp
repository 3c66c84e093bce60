// Hot desking and service-account redirection by star code.
#include "pbx/conference/starcode/hot_desking.h"

#include "crypto/constant_time.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/pin_guard.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

void desk_log(const starcode& view, const str& text) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 5, view.domain, text);
}

void status_report(int account) REQUIRES(ctrl_run_mutex)
{
    if (registration_hooks.send_extension_status) registration_hooks.send_extension_status(account, true);
}

// The extension's calls ring at its own phones again.
void clear_hot_desk(const starcode& view, int extension, const str& key) REQUIRES(ctrl_run_mutex)
{
    restore_redirect_target_mwi(extension);
    starcode_extlog(view, extension, str::sprintf("Clear host desking (%s)", str::make_arg(key)));
    set_extension_value(extension, extensions_col::cfr, str());
    status_report(extension);
}

// The right PIN of extension T typed at phone P (the caller's account).
void toggle_hot_desk(starcode& view, int target, const str& key) REQUIRES(ctrl_run_mutex)
{
    const str desk = account_name(view.account);
    const str target_name = account_name(target);
    if (get_extension_value(target, extensions_col::cfr) == desk) {
        desk_log(view, str::sprintf("Extension %s cleared hot desking", str::make_arg(target_name)));
        clear_hot_desk(view, target, key);
        starcode_set_state(view, str("cfr4"));
        return;
    }
    const int seated = find_redirecting_account(view.domain, desk);
    if (seated != 0 && ctrl_read_registry(setting::multiple_hot_destking) != "true") {
        desk_log(view, str::sprintf("Hot desking for extension %s is being replaced", str::make_arg(target_name)));
        clear_hot_desk(view, seated, key);
    } else {
        desk_log(view, str::sprintf("Extension %s sets hot desking to %s", str::make_arg(target_name),
                                    str::make_arg(desk)));
    }
    starcode_extlog(view, target, str::sprintf("Set host desking to %s", str::make_arg(desk)));
    set_extension_value(target, extensions_col::cfr, desk);
    // The desk phone now shows the user's messages.
    if (registration_hooks.send_mwi) registration_hooks.send_mwi(target, 0);
    status_report(target);
    starcode_set_state(view, str("cfr3"));
}

// A service account's lists: blank-separated words.
str first_word(const str& list)
{
    return list.word(0, str(" \t\r\n"));
}

str without_first_word(const str& list)
{
    return list.words_from(1, str(" \t\r\n")).trim(str(" \t\r\n"));
}

}  // namespace

void hot_desk_extension_key(starcode& view, const str& key)
{
    if (view.i1 == key) starcode_stop_prompt(view);
    const int extension = find_account(view.domain, view.i1);
    // No test for names that can no longer match: "#" or "*" start again.
    if (!is_extension(extension)) return;
    if (call_leg_at(view.leg).ext().to_int() == extension) {
        // At one's own phone nobody else's PIN is needed to come back.
        desk_log(view, str::sprintf("Extension %s cleared hot seating", str::make_arg(view.i1)));
        clear_hot_desk(view, extension, key);
        starcode_set_state(view, str("cfr4"));
        return;
    }
    const str typed = view.i1;
    view.i1 = str();
    // The PIN itself stays in the extension's row: the call's row only
    // names whose PIN is being typed.
    view.i2 = str();
    view.i3 = str(extension, 1);
    if (get_extension_value(extension, extensions_col::mb_pin).empty()) {
        desk_log(view, str::sprintf("Extension %s has no PIN, hot desking not possible for that account",
                                    str::make_arg(typed)));
        starcode_set_state(view, str("cfr5"));
        return;
    }
    starcode_set_state(view, str("cfr2"));
}

void hot_desk_pin_key(starcode& view, const str& key)
{
    if (view.i1 == key) starcode_stop_prompt(view);
    const int target = view.i3.to_int();
    const str pin = is_extension(target) ? get_extension_value(target, extensions_col::mb_pin) : str();
    if (pin.empty() || view.i1.length() < pin.length()) return;
    if (starcode_pin_locked(view, target)) return;
    if (view.i1.length() == pin.length() && equal_constant_time(view.i1, pin)) {
        count_right_pin(target);
        view.i1 = str();
        toggle_hot_desk(view, target, key);
        return;
    }
    if (starcode_wrong_pin(view, target)) starcode_set_state(view, str("cfr6"));
}

void restore_redirect_target_mwi(int extension)
{
    const int desk = find_account(account_domain(extension), get_extension_value(extension, extensions_col::cfr));
    if (desk != 0 && registration_hooks.send_mwi) registration_hooks.send_mwi(desk, 0);
}

void redirect_service_accounts_to(starcode& view, const str& target)
{
    if (!target.empty() && !account_may_dial(view.account, target)) {
        desk_log(view, str::sprintf("Redirection of %s to %s refused by the dial plan",
                                    str::make_arg(account_name(view.account)), str::make_arg(target)));
        starcode_set_state(view, str("not_allowed"));
        return;
    }
    int count = 0;
    if (view.i2.empty()) {
        count = redirect_service_accounts(view, attendants, "attendants", target) +
                redirect_service_accounts(view, hunts, "hunts", target) +
                redirect_service_accounts(view, acds, "acds", target);
    } else {
        const int account = find_account(view.domain, view.i2);
        const str type = users.get(account, users_col::type);
        if (type == "attendants") count = redirect_service_account(view, account, attendants, target);
        if (type == "hunts") count = redirect_service_account(view, account, hunts, target);
        if (type == "acds") count = redirect_service_account(view, account, acds, target);
    }
    if (count == 0) {
        starcode_set_state(view, str("not_allowed"));
        return;
    }
    view.i1 = target;
    starcode_set_state(view, str(target.empty() ? "cfad" : "cfae2"));
}

template <class C>
int redirect_service_accounts(const starcode& view, typed_table<C>& type_table, const char* type, const str& target)
{
    int count = 0;
    for (int account : select_accounts(users_col::domain, str(view.domain, 1), users_col::type, str(type)))
        count += redirect_service_account(view, account, type_table, target);
    return count;
}

template <class C>
int redirect_service_account(const starcode& view, int service_account, typed_table<C>& type_table, const str& target)
{
    if (!extension_list_contains(view.account, service_account, extensions_col::predir, false)) return 0;
    const int row = users.get(service_account, users_col::id).to_int();
    const str flags = type_table.get(row, C::flag);
    const str night = type_table.get(row, C::night);
    const str blanks(" \t\r\n");
    const bool redirected = first_word(flags).equals_nocase("#t");
    const str name = account_name(service_account);
    const str domain = domain_name(view.domain);
    const auto log = [&](const str& text) REQUIRES(ctrl_run_mutex) { call_log(log_category::APP, 6, view.domain, text); };
    if (target.empty()) {
        if (!redirected) return 1;
        log(str::sprintf("Clearing redirection for %s in domain %s", str::make_arg(name), str::make_arg(domain)));
        type_table.set(row, C::flag, without_first_word(flags), false);
        type_table.set(row, C::night, without_first_word(night), true);
        return 1;
    }
    if (!redirected) {
        log(str::sprintf("Setting redirection for %s in domain %s to %s", str::make_arg(name), str::make_arg(domain),
                         str::make_arg(target)));
        type_table.set(row, C::flag, (str("#t ") + flags).trim(blanks), false);
        type_table.set(row, C::night, (target + " " + night).trim(blanks), true);
        return 1;
    }
    log(str::sprintf("Changing redirection for %s in domain %s to %s", str::make_arg(name), str::make_arg(domain),
                     str::make_arg(target)));
    type_table.set(row, C::night, (target + " " + without_first_word(night)).trim(blanks), true);
    return 1;
}

template int redirect_service_accounts(const starcode&, typed_table<attendants_col>&, const char*, const str&);
template int redirect_service_accounts(const starcode&, typed_table<hunts_col>&, const char*, const str&);
template int redirect_service_accounts(const starcode&, typed_table<acds_col>&, const char*, const str&);
template int redirect_service_account(const starcode&, int, typed_table<attendants_col>&, const str&);
template int redirect_service_account(const starcode&, int, typed_table<hunts_col>&, const str&);
template int redirect_service_account(const starcode&, int, typed_table<acds_col>&, const str&);
