// Rates of trunks and the credit check before a rated call.
#include "pbx/routing/credit_check.h"

#include "core/text/text_wrap.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/account_credit.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"

namespace {

bool direction_matches(int rate, bool outgoing) REQUIRES(ctrl_run_mutex)
{
    const str direction = rates.get(rate, rates_col::dir);
    return outgoing ? direction.empty() : direction == "i";
}

int first_rate(int trunk, const str& prefix, bool outgoing) REQUIRES(ctrl_run_mutex)
{
    for (int rate : rates.select(rates_col::trunk, str(trunk, 1), rates_col::prefix, prefix))
        if (direction_matches(rate, outgoing)) return rate;
    return 0;
}

}  // namespace

bool trunk_has_rates(int trunk)
{
    return rates.first_where(rates_col::trunk, str(trunk, 1)) != 0;
}

int find_rate(int trunk, const str& number, bool outgoing)
{
    const str global = to_global_format(trunks.get(trunk, trunks_col::domain).to_int(), number);
    auto found = [&global](const char* form, int rate) {
        if (log_enabled(log_category::BILL, 7))
            log_add_message(log_category::BILL, 7, 0, str::sprintf(form, str::make_arg(global)), empty_str);
        return rate;
    };
    for (int length = global.length(); length > 0; length--) {
        const int rate = first_rate(trunk, global.leftstr(length), outgoing);
        if (rate != 0) return found("Found rate for destination %s", rate);
    }
    // The catch-all serves either direction.
    const std::set<int> any = rates.select(rates_col::trunk, str(trunk, 1), rates_col::prefix, str("*"));
    if (!any.empty()) return found("Found wildcard rate for destination %s", *any.begin());
    return found("Found no rate for destination %s", 0);
}

int check_credit(int domain, int account, int trunk, bool outgoing, const str& number, const str& destination,
                 rate_terms& terms)
{
    if (!trunk_has_rates(trunk)) return credit_not_rated;
    const int rate = find_rate(trunk, number, outgoing);
    const str trunk_name = trunks.get(trunk, trunks_col::name);
    if (rate == 0) {
        if (outgoing)
            call_log(log_category::APP, 5, domain,
                     str::sprintf("No rate found for destination %s on trunk %s", str::make_arg(destination),
                                  str::make_arg(trunk_name)));
        return credit_no_rate;
    }
    const str price = rates.get(rate, rates_col::price);
    const str currency = trunks.get(trunk, trunks_col::cur);
    terms.upfront = rates.get(rate, rates_col::upfront);
    terms.period = rates.get(rate, rates_col::period);
    if (terms.period.empty()) terms.period = str("60");
    terms.name = rates.get(rate, rates_col::name);
    terms.price = currency.empty() ? price : price + " " + currency;
    if (has_enough_credit(account, add_amounts(terms.upfront, price))) return credit_ok;
    call_log(log_category::APP, 5, domain,
             str::sprintf("Extension %s has not enough credit for destination %s on trunk %s",
                          str::make_arg(account_name(account)), str::make_arg(destination),
                          str::make_arg(trunk_name)));
    if (routing_hooks.notify_admins)
        routing_hooks.notify_admins(domain, setting::email_low_credit, str("Not enough credit to place the call"),
                                    wrap_text(str::sprintf("Not enough credit to place call from %s to %s.",
                                                           str::make_arg(account_address(account)),
                                                           str::make_arg(number)),
                                              72));
    return credit_too_little;
}
