// The star codes in their order of testing and the actions on the
// extension's own settings.
#include "pbx/conference/starcode/star_code_actions.h"

#include <optional>

#include "clients/action_url.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_login.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_call_codes.h"
#include "pbx/conference/starcode/star_code_recording_codes.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "runtime/log/log.h"

star_code_duties star_code_hooks;
VANTREL_BOUNDARY(star_code_hooks, email_last_extension_cdr, hotel_send_dnd, hotel_send_room_cleaned)

namespace {

// No value: the row passes and the next one is tried.
using outcome = std::optional<str>;
using d = domains_col;
using e = extensions_col;

struct run {
    starcode& view;
    const str& dialled;
    bool pin_verified;
    str argument;  // the text after the prefix code that matched last

    str code(domains_col column) const REQUIRES(ctrl_run_mutex) { return domains.get(view.domain, column); }
    bool exact(domains_col column) const REQUIRES(ctrl_run_mutex)
    {
        const str value = code(column);
        return !value.empty() && dialled == value;
    }
    bool prefix(domains_col column) REQUIRES(ctrl_run_mutex)
    {
        const str value = code(column);
        if (value.empty() || dialled.leftstr(value.length()) != value) return false;
        argument = dialled.midstr(value.length());
        return true;
    }

    void log(const str& text) const REQUIRES(ctrl_run_mutex) { call_log(log_category::APP, 5, view.domain, text); }

    // The extension log names the caller's address, so that a change can be
    // traced to the phone that made it.
    void extlog(const char* format) const REQUIRES(ctrl_run_mutex)
    {
        account_requester requester;
        if (view.leg != 0) requester.variables[str("ipadr")] = call_leg_at(view.leg).source();
        add_extlog(view.account, requester, str::sprintf(format, str::make_arg(dialled)));
    }

    void status_report() const REQUIRES(ctrl_run_mutex)
    {
        if (registration_hooks.send_extension_status) registration_hooks.send_extension_status(view.account, true);
    }

    // The change steps: extension log, the columns in order, the status
    // report when asked.
    void change(const char* format, std::initializer_list<std::pair<extensions_col, const char*>> columns,
                bool report) const REQUIRES(ctrl_run_mutex)
    {
        extlog(format);
        for (const auto& [column, value] : columns) set_extension_value(view.account, column, str(value));
        if (report) status_report();
    }

    void action_url(domains_col column) const REQUIRES(ctrl_run_mutex)
    {
        const str description = domains.get(view.domain, column);
        if (!description.empty()) send_action_url(view.domain, description, {});
    }
};

struct switch_code {
    domains_col column;
    const char* log;
    extensions_col field;
    const char* value;
    const char* word;
};

outcome switch_row(run& r, const switch_code& each) REQUIRES(ctrl_run_mutex)
{
    if (!r.exact(each.column)) return std::nullopt;
    r.change(each.log, {{each.field, each.value}}, true);
    return str(each.word);
}

outcome trace(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.exact(d::code_trace)) return std::nullopt;
    const bool sent = star_code_hooks.email_last_extension_cdr && star_code_hooks.email_last_extension_cdr(r.view.account);
    return str(sent ? "trace" : "unavail");
}

// The last caller into the user's own white or black list; an anonymous or
// unknown last caller passes on to the next row.
outcome caller_list(run& r, domains_col column, const char* type) REQUIRES(ctrl_run_mutex)
{
    if (!r.exact(column) || r.view.call_object == 0) return std::nullopt;
    if (!add_last_caller_to_list(r.view, r.view.account, str(type))) return std::nullopt;
    return str(type);
}

outcome dnd(run& r) REQUIRES(ctrl_run_mutex)
{
    bool off = r.exact(d::code_dndd);
    bool on = r.exact(d::code_dnde);
    if (!off && !on) return std::nullopt;
    if (off && on) {
        off = get_extension_value(r.view.account, extensions_col::dnd) == "true";
        on = !off;
    }
    if (off) {
        r.change("DND off (%s)", {{e::dnd, "false"}}, true);
        if (star_code_hooks.hotel_send_dnd) star_code_hooks.hotel_send_dnd(r.view.account, false);
        if (count_account_legs(r.view.account) == 0) check_camp_on(r.view.account);
        r.action_url(d::acturl_cleardnd);
        return str("dndd");
    }
    r.change("DND on (%s)", {{e::dnd, "true"}}, true);
    if (star_code_hooks.hotel_send_dnd) star_code_hooks.hotel_send_dnd(r.view.account, true);
    r.action_url(d::acturl_dnd);
    return str("dnde");
}

outcome room_cleaned(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.exact(d::code_roomcleaned)) return std::nullopt;
    if (star_code_hooks.hotel_send_room_cleaned) star_code_hooks.hotel_send_room_cleaned(r.view.account);
    r.action_url(d::acturl_roomcleaned);
    return str("roomcleaned");
}

outcome agent_exact(run& r) REQUIRES(ctrl_run_mutex)
{
    bool login = r.exact(d::code_agent_login);
    bool logout = r.exact(d::code_agent_logout);
    if (!login && !logout) return std::nullopt;
    const int agent = r.view.account;
    if (login && logout) {
        logout = find_agent_acd(agent) != 0;
        login = !logout;
    }
    const str address = account_address(agent);
    if (login) {
        if (!acd_agent_login_all(agent)) return str("unavail");
        r.status_report();
        r.log(str::sprintf("Agent %s logged in", str::make_arg(address)));
        return str("agent_login");
    }
    if (!acd_agent_logout_all(agent)) return str("unavail");
    r.status_report();
    r.log(str::sprintf("Agent %s logged out", str::make_arg(address)));
    return str("agent_logout");
}

outcome agent_queue(run& r) REQUIRES(ctrl_run_mutex)
{
    bool login = r.prefix(d::code_agent_login);
    const str login_queue = r.argument;
    bool logout = r.prefix(d::code_agent_logout);
    if (!login && !logout) return std::nullopt;
    const str name = login ? login_queue : r.argument;
    const int queue = find_account(r.view.domain, name);
    if (queue == 0) return std::nullopt;
    const int agent = r.view.account;
    if (login && logout) {
        logout = agent_logged_in(agent, queue);
        login = !logout;
    }
    const str agent_address = account_address(agent);
    const str queue_address = account_address(queue);
    if (login) {
        r.log(str::sprintf("Agent %s trying to log in to %s", str::make_arg(agent_address), str::make_arg(queue_address)));
        if (!acd_agent_login(agent, queue)) {
            r.log(str::sprintf("Agent %s could not log into %s", str::make_arg(agent_address), str::make_arg(queue_address)));
            return str("unavail");
        }
        r.status_report();
        return str("agent_login");
    }
    r.log(str::sprintf("Agent %s trying to log out of %s", str::make_arg(agent_address), str::make_arg(queue_address)));
    if (!acd_agent_logout(agent, queue)) {
        r.log(str::sprintf("Agent %s could not log out of %s", str::make_arg(agent_address), str::make_arg(queue_address)));
        return str("unavail");
    }
    r.status_report();
    return str("agent_logout");
}

outcome clear_indicator(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.exact(d::code_clrvm)) return std::nullopt;
    r.change("Clear VM indicator (%s)", {{e::vm_indicator, ""}}, false);
    if (registration_hooks.send_mwi) registration_hooks.send_mwi(r.view.account, 0);
    if (registration_hooks.send_xml_mwi) registration_hooks.send_xml_mwi(r.view.account, 0);
    return str("clrvm");
}

outcome voicemail_mail(run& r) REQUIRES(ctrl_run_mutex)
{
    if (r.exact(d::code_vme)) {
        if (get_extension_value(r.view.account, extensions_col::email_address).empty()) return str("unavail");
        r.change("Activate voicemail (%s)", {{e::vmail_option, "read"}, {e::email_vmail, "attach"}}, false);
        return str("vme");
    }
    if (r.exact(d::code_vmd)) {
        r.change("Deactivate voicemail (%s)", {{e::vmail_option, "keep"}, {e::email_vmail, "none"}}, false);
        return str("vmd");
    }
    return std::nullopt;
}

outcome group_redirection(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.prefix(d::code_cfaa)) return std::nullopt;
    if (get_extension_value(r.view.account, extensions_col::predir).empty()) return str("not_allowed");
    r.view.i2 = r.argument;
    if (r.argument.empty()) return str("cfaa");
    const int group = find_account(r.view.domain, r.argument);
    if (group == 0) return str("not_exist");
    const str type = users.get(group, users_col::type);
    return str(type == "attendants" || type == "acds" || type == "hunts" ? "cfaa" : "not_allowed");
}

// A forward is only stored when the extension could dial the target
// itself: an account of the domain, or a number its dial plan routes. Any
// text would otherwise send its callers wherever was typed.
bool may_forward_to(const starcode& view, const str& target) REQUIRES(ctrl_run_mutex)
{
    return account_may_dial(view.account, target);
}

outcome refuse_forward(run& r, const str& target) REQUIRES(ctrl_run_mutex)
{
    r.log(str::sprintf("Forward of %s to %s refused by the dial plan", str::make_arg(account_name(r.view.account)),
                       str::make_arg(target)));
    return str("not_allowed");
}

outcome forward(run& r) REQUIRES(ctrl_run_mutex)
{
    if (r.prefix(d::code_cfae)) {
        if (r.argument.empty()) return str("cfae");
        r.view.i1 = r.argument.leftstr(1) == "-" ? r.argument.midstr(1) : r.argument;
        if (find_account(r.view.domain, r.view.i1) == r.view.account) {
            r.change("Clear call redirection (%s)", {{e::cfa, ""}}, true);
            return str("cfad");
        }
        if (!may_forward_to(r.view, r.view.i1)) return refuse_forward(r, r.view.i1);
        r.extlog("Call redirection (%s)");
        set_extension_value(r.view.account, extensions_col::cfa, r.view.i1);
        r.status_report();
        return str("cfae2");
    }
    struct target_code {
        domains_col column;
        const char* log;
        extensions_col field;
        const char* asked;
        const char* set;
    };
    static const target_code target_codes[] = {
        {d::code_cfbe, "Call forward on busy (%s)", e::cfb, "cfbe", "cfbe2"},
        {d::code_cfne, "Call forward on no answer (%s)", e::cfn, "cfne", "cfne2"},
    };
    for (const target_code& each : target_codes) {
        if (!r.prefix(each.column)) continue;
        if (r.argument.empty()) return str(each.asked);
        if (!may_forward_to(r.view, r.argument)) return refuse_forward(r, r.argument);
        r.view.i1 = r.argument;
        r.extlog(each.log);
        set_extension_value(r.view.account, each.field, r.argument);
        r.status_report();
        return str(each.set);
    }
    return std::nullopt;
}

// A bare code that only opens a keypad step, or a code with its argument
// stored for that step.
outcome intercom(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.prefix(d::code_intercom)) return std::nullopt;
    return str(r.argument.empty() ? "ie" : "not_allowed");
}

outcome read_message(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.prefix(d::code_readvm)) return std::nullopt;
    r.view.i1 = r.argument;
    return str("readvm");
}

outcome call_management(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.prefix(d::code_cm)) return std::nullopt;
    r.view.i3 = str();
    return str("cm");
}

outcome intercept(run& r) REQUIRES(ctrl_run_mutex)
{
    if (starcode_intercept(r.view.call_object, r.dialled)) return str("tap");
    return std::nullopt;
}

outcome outbound_list(run& r) REQUIRES(ctrl_run_mutex)
{
    if (!r.prefix(d::code_ob) || r.argument.empty()) return std::nullopt;
    const int queue = find_account(r.view.domain, r.argument);
    if (queue == 0) return std::nullopt;
    r.view.i1 = str(queue, 1);
    return str("ob");
}

outcome fixed_word(run& r, domains_col column, const char* word) REQUIRES(ctrl_run_mutex)
{
    if (!r.exact(column)) return std::nullopt;
    return str(word);
}

}  // namespace

str starcode_execute(starcode& view, const str& dialled, bool pin_verified)
{
    if (dialled.empty()) return str("unavail");
    run r{view, dialled, pin_verified, str()};
    const auto each_row = [&]() REQUIRES(ctrl_run_mutex) -> outcome {
        if (auto word = trace(r)) return word;
        if (auto word = caller_list(r, d::code_white, "white")) return word;
        if (auto word = caller_list(r, d::code_black, "black")) return word;
        if (auto word = switch_row(r, {d::code_bcide, "Block caller-ID (%s) is on", e::block_cid, "true", "bcide"}))
            return word;
        if (auto word = switch_row(r, {d::code_bcidd, "Block caller-ID (%s) is off", e::block_cid, "false", "bcidd"}))
            return word;
        if (auto word = fixed_word(r, d::code_cfr, "cfr1")) return word;
        if (auto word = switch_row(r, {d::code_cfad, "Call forward off (%s)", e::cfa, "", "cfad"})) return word;
        if (auto word = switch_row(r, {d::code_cfbd, "Call forward on busy off (%s)", e::cfb, "", "cfbd"})) return word;
        if (auto word = switch_row(r, {d::code_cfnd, "Call forward on no answer off (%s)", e::cfn, "", "cfnd"}))
            return word;
        if (auto word = dnd(r)) return word;
        if (auto word = room_cleaned(r)) return word;
        if (auto word = agent_exact(r)) return word;
        if (auto word = agent_queue(r)) return word;
        if (auto word = starcode_play_recordings(view, dialled)) return word;
        if (auto word = intercom(r)) return word;
        if (auto word = clear_indicator(r)) return word;
        if (auto word = fixed_word(r, d::code_govm, "mailbox")) return word;
        if (auto word = read_message(r)) return word;
        if (auto word = starcode_record(view, dialled, pin_verified)) return word;
        if (auto word = switch_row(r, {d::code_banoe, "Block anonymous calls on (%s)", e::anonymous, "true", "banoe"}))
            return word;
        if (auto word = switch_row(r, {d::code_banod, "Block anonymous calls off (%s)", e::anonymous, "false", "banod"}))
            return word;
        if (auto word = voicemail_mail(r)) return word;
        if (auto word = group_redirection(r)) return word;
        if (auto word = forward(r)) return word;
        if (auto word = starcode_park(view, dialled)) return word;
        if (auto word = fixed_word(r, d::code_retrieve, "re")) return word;
        if (auto word = starcode_conference(view, dialled)) return word;
        if (auto word = starcode_transfer(view, dialled)) return word;
        if (auto word = starcode_to_cell_phone(view, dialled)) return word;
        if (auto word = intercept(r)) return word;
        if (auto word = starcode_wakeup(view, dialled)) return word;
        if (auto word = fixed_word(r, d::code_credit, "credit")) return word;
        if (auto word = starcode_cleanup(view, dialled)) return word;
        if (auto word = call_management(r)) return word;
        if (auto word = outbound_list(r)) return word;
        return std::nullopt;
    };
    return each_row().value_or(str("unavail"));
}
