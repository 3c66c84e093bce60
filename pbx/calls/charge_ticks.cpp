// The tick keeps exactly one "tocrg" entry per call: each armed tick
// replaces the previous one, so a call answered twice (a transfer, a second
// answer report) is still charged once per period.
#include "pbx/calls/charge_ticks.h"

#include "ctrl/in_dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/account_credit.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

constexpr const char* tick_event = "tocrg";

int charged_leg(int call_object, int leg) REQUIRES(ctrl_run_mutex)
{
    if (!call_leg_at(leg).cd().empty()) return leg;
    for (int other : legs_select(leg_column::ref, str(call_object, 1)))
        if (other != leg) return other;
    return 0;
}

void hang_up_for_money(int call_object, int domain, const char* text) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 5, domain, str(text));
    cobj_hangup(call_object, 486, str("Busy Here"));
}

}  // namespace

void charge_tick(int call_object, int leg, const str& key, const str& connect, bool initial, bool answered)
{
    const int domain = cobj_domain(call_object);
    call_log(log_category::BILL, 8, domain, str::sprintf("Port %d: Charge tick", str::make_arg(call_object)));
    const int charged = charged_leg(call_object, leg);
    if (charged == 0) {
        call_log(log_category::BILL, 8, domain, str("No trunk for charge"));
        return;
    }
    const str period_text = call_leg_at(charged).cd();
    if (period_text.empty()) {
        call_log(log_category::BILL, 8, domain, str("No duration for charge"));
        return;
    }
    int period = period_text.to_int();
    if (period < 0) period = 0;
    const int payer = call_leg_at(charged).cu().to_int();
    const str price_field = call_leg_at(charged).cp();
    const str price = price_field.word(0, str(" "));
    const str currency = price_field.word(1, str(" "));
    const str rate = call_leg_at(charged).rate();

    // What this tick takes: the connect charge in place of the first
    // period at the answer, else one period's price.
    const bool connect_charge = initial && answered && !connect.empty();
    const str due = connect_charge ? connect : price;
    if (!has_enough_credit(payer, due)) {
        hang_up_for_money(call_object, domain,
                          connect_charge ? "Disconnect call because account does not have enough money left for "
                                           "connect charge"
                                         : "Disconnect call because account does not have enough money left");
        return;
    }
    // Ringing costs nothing: the set-up tick only checks that the first
    // period can be paid, and the answer starts the paid periods.
    if (!answered) return;
    debit_credit(payer, due);
    const str cost = add_amounts(call_leg_at(charged).cc(), due);
    call_leg_at(charged).set_cc(cost, true);
    call_log(log_category::BILL, 8, domain, str::sprintf("Set cost to %s", str::make_arg(cost)));

    cobj_remove_callbacks_named(call_object, str(tick_event));
    cobj_schedule_callback(call_object, period * 1000, str(tick_event), str("true"), true);

    if (!initial) {
        const str beep = domains.get(domain, domains_col::charge_beep);
        if (beep != "never") {
            if (!has_enough_credit(payer, price))
                send_set_playfile(key, str("$m/bi_charge3.wav"), true, false, str());
            else if (beep == "always")
                send_set_playfile(key, str("$m/bi_charge1.wav"), true, false, str());
        }
    }
    const str policy = registry_value(setting::aoc_policy);
    if (policy == "true" || (policy != "false" && rate.field(1, '/').empty()))
        send_aoc(key, aoc_d_body(cost, currency));
}

void on_charge_timer(int call_object, const str& data)
{
    const int primary = cobj_primary_leg(call_object);
    charge_tick(call_object, primary, call_leg_at(primary).id(), str(), false, data == "true");
}
