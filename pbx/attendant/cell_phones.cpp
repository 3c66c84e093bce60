// Cell phones of extensions and the personal assistant; see cell_phones.h.
#include "pbx/attendant/cell_phones.h"

#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "core/pattern/number_pattern.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/weekly_hours.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

const str blank(" ");

// The caller's number in the domain's global form; empty for an anonymous
// or empty From user.
str caller_number_of(int call_object, int domain) REQUIRES(ctrl_run_mutex)
{
    return to_global_format(domain, from_to_spec(call_object_at(call_object).from()).addr_spec().get_user());
}

int owner_in_domain(int domain, const str& number) REQUIRES(ctrl_run_mutex)
{
    for (int row : cells.select(cells_col::number, number)) {
        const int user = cells.get(row, cells_col::user).to_int();
        if (user != 0 && account_domain(user) == domain) return user;
    }
    return 0;
}

// Outside the weekly hours of its own zone, and no holiday.
bool outside_office_hours(int account) REQUIRES(ctrl_run_mutex)
{
    const str now = format_local_time(call_wall_clock().get_time(), get_user_timezone(account));
    if (is_holiday(now, get_extension_value(account, extensions_col::hours_holiday))) return false;
    const str days[7] = {
        get_extension_value(account, extensions_col::hours_sun), get_extension_value(account, extensions_col::hours_mon),
        get_extension_value(account, extensions_col::hours_tue), get_extension_value(account, extensions_col::hours_wed),
        get_extension_value(account, extensions_col::hours_thu), get_extension_value(account, extensions_col::hours_fri),
        get_extension_value(account, extensions_col::hours_sat),
    };
    return outside_day_ranges(now, weekday_ranges(now, days));
}

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

}  // namespace

bool cell_pattern_match(const str& number, const str& patterns)
{
    for (int i = 0;; i++) {
        const str pattern = patterns.word(i, blank);
        if (pattern.empty()) return false;
        if (match_pattern(number, pattern)) return true;
    }
}

bool include_cell_phone(int account, const str& caller_number)
{
    if (cell_pattern_match(caller_number, get_extension_value(account, extensions_col::cell_never))) return false;
    if (cell_pattern_match(caller_number, get_extension_value(account, extensions_col::cell_always))) return true;
    const str night = get_extension_value(account, extensions_col::cell_night);
    if (night == "specify") return outside_office_hours(account);
    if (!night.empty() && night.is_number()) {
        // The flag's answer decides; without the service flags there is no
        // "false" to be had, as for a forward bound to a flag.
        return attendant_hooks.srvflag_state && attendant_hooks.srvflag_state(night.to_int()) == "false";
    }
    return true;
}

int find_user_by_cell(int domain, const str& number)
{
    if (number.empty()) return 0;
    const int exact = owner_in_domain(domain, number);
    if (exact != 0) return exact;
    if (domains.get(domain, domains_col::seven_digits) != "true") return 0;
    return owner_in_domain(domain, number.length() > 7 ? number.rightstr(7) : number);
}

bool cell_forking_applies(int call_object, int domain, int account, std::set<int>& cell_rows, str& cell_time)
{
    cell_rows = cells.select(cells_col::user, str(account, 1));
    cell_time = get_extension_value(account, extensions_col::cell_time);
    if (cell_rows.empty() || cell_time.empty()) return false;
    const str number = caller_number_of(call_object, domain);
    if (!number.empty() && find_user_by_cell(domain, number) == account) {
        app_log(domain, 7, str::sprintf("Attendant: %s is calling its own extension %s. Provide PVA",
                                        str::make_arg(number), str::make_arg(account_address(account))));
        return true;
    }
    return include_cell_phone(account, number);
}

bool attendant_cell_assistant(attendant& view)
{
    if (!call_leg_at(view.leg).ext().empty()) return false;
    // A calling number proves nothing unless the domain trusts the caller
    // ids its trunks hand over: then it is the user, else an outside caller.
    if (domains.get(view.domain, domains_col::trust_callerid) != "true") return false;
    const str number = caller_number_of(view.call_object, view.domain);
    if (number.empty()) return false;
    const int owner = find_user_by_cell(view.domain, number);
    if (owner == 0) return false;
    view.target = owner;
    if (get_extension_value(owner, extensions_col::mb_pin).empty()) return false;
    if (call_object_at(view.call_object).lang().empty())
        call_object_at(view.call_object).set_lang(get_user_web_language(owner), true);

    if (get_extension_value(owner, extensions_col::cell_callback) == "true") {
        if (routing_hooks.schedule_call) {
            routing_hooks.schedule_call(owner, 10, str("cell_callback"), number, str());
        } else {
            app_log(view.domain, 3, str("Attendant: No scheduled calls to call the cell phone back"));
        }
        cobj_set_state(view.call_object, str("alerting"));
        const int code = ringback_code(view.leg);
        dialog_state_request request;
        request.prompts = attendant_prompt::hang_up_for_callback + " " + attendant_prompt::space10 + " " +
                          attendant_prompt::callback_number;
        request.loop = true;
        request.code = code;
        request.reason = str(code == 180 ? "Ringing" : "Session Progress");
        send_set_dialog_state(view.leg, view.callid, request);
        return true;
    }
    if (get_extension_value(owner, extensions_col::no_vpa) == "true") {
        app_log(view.domain, 7,
                str::sprintf("Received call from cell phone %s, but VPA is turned off for extension %s",
                             str::make_arg(number), str::make_arg(account_address(owner))));
        return false;
    }
    call_leg_at(view.leg).set_ext(str(owner, 1), true);
    call_leg_at(view.leg).set_cell_leg(str("confirmed"), true);
    attendant_arm_hangup(view);
    cobj_set_state(view.call_object, str("connected"));
    app_log(view.domain, 7,
            str::sprintf("Received call from cell phone %s, extension %s", str::make_arg(number),
                         str::make_arg(account_address(owner))));

    const str code = domains.get(view.domain, domains_col::code_cm);
    if (code.empty()) return false;
    const int call_object = view.call_object;
    const int attendant_account = view.account;
    // The star-code dialog owns the call from here: this view writes nothing.
    view.call_object = 0;
    set_call_owner(call_object, owner, str("starcode"), 0);
    call_object_at(call_object).set_i3(str(attendant_account, 1), true);
    if (!routing_hooks.starcode_start) {
        app_log(view.domain, 3, str("Attendant: No star-code dialog for the cell phone's call"));
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        return true;
    }
    routing_hooks.starcode_start(call_object, code, true);
    return true;
}
