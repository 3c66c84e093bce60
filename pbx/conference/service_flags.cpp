// The value of a service flag and the clock that keeps scheduled flags'
// stored state current.
#include "pbx/conference/service_flags.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/weekly_hours.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"

namespace {

using f = srvflags_col;
const srvflags_col day_columns[7] = {f::sun, f::mon, f::tue, f::wed, f::thu, f::fri, f::sat};

str local_time_of(int account) REQUIRES(ctrl_run_mutex)
{
    return format_local_time(call_wall_clock().get_time(), get_domain_timezone(account_domain(account)));
}

str truth(bool value)
{
    return str(value ? "true" : "false");
}

}  // namespace

bool srvflag_clock_state(const str& local_time, int flag_row)
{
    str days[7];
    for (int i = 0; i < 7; i++) days[i] = srvflags.get(flag_row, day_columns[i]);
    return time_in_schedule(local_time, srvflags.get(flag_row, srvflags_col::holiday), days,
                            srvflags.get(flag_row, srvflags_col::invert) == "true");
}

int srvflag_account(int flag_row)
{
    const std::set<int> accounts = users.select(users_col::id, str(flag_row, 1), users_col::type, str("srvflags"));
    return accounts.empty() ? 0 : *accounts.begin();
}

str srvflag_state(int account)
{
    if (account == 0 || users.get(account, users_col::type) != "srvflags") {
        call_log(log_category::APP, 3, account_domain(account),
                 str::sprintf("Account %s is not a service flag", str::make_arg(account_address(account))));
        return str("false");
    }
    const int row = users.get(account, users_col::id).to_int();
    if (srvflags.get(row, srvflags_col::mode) == "clock") return truth(srvflag_clock_state(local_time_of(account), row));
    return srvflags.get(row, srvflags_col::state);
}

void update_srvflag_clocks()
{
    for (const int row : srvflags.select(srvflags_col::mode, str("clock"))) {
        const int account = srvflag_account(row);
        if (account == 0) continue;
        const str value = truth(srvflag_clock_state(local_time_of(account), row));
        // Only a change of the schedule is applied, so a state set by hand
        // stands until the schedule next turns.
        if (value == srvflags.get(row, srvflags_col::last)) continue;
        srvflags.set(row, srvflags_col::last, value, false);
        const bool state_changed = value != srvflags.get(row, srvflags_col::state);
        if (state_changed) srvflags.set(row, srvflags_col::state, value, false);
        // A failure is logged and the row kept for the retry timer; the flag
        // works from memory meanwhile.
        static_cast<void>(srvflags.write_row(row, true));
        if (state_changed && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(account);
    }
}
