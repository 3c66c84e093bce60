// Shared by the queue tests: the call fixture's domain with extensions 40
// (anna) and 41 (carl) and a third, 42 (dora); queues made as accounts of
// type "acds" with their settings row; registrations, queue calls and a
// monotonic clock the test drives.
#pragma once
#include <map>
#include <string>

#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/calls/call_fixture.h"

inline rtimestamp& test_monotonic_time()
{
    static rtimestamp now;
    return now;
}

// n nanoseconds after an arbitrary start, so that 0 stays "no time".
inline rtimestamp monotonic_at(int64_t ns)
{
    rtimestamp time;
    time += 1000000000000LL + ns;
    return time;
}

class acd_fixture : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        acds.clear();
        agent_logins.clear();
        registrations.clear();
        acd_hooks = acd_duties{};
        test_monotonic_time() = monotonic_at(0);
        rtimestamp_source = [] { return test_monotonic_time(); };
        dora = make_extension(domain, {"42"});
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        rtimestamp_source = monotonic_clock;
        acd_hooks = acd_duties{};
        acds.clear();
        agent_logins.clear();
        registrations.clear();
        call_fixture::TearDown();
    }

    // A queue of the domain with its settings.
    int make_queue(const char* name, std::map<acds_col, std::string> settings = {}) REQUIRES(ctrl_run_mutex)
    {
        const int queue = make_account(domain, {name}, "acds");
        const int row = acds.add(false);
        users.set(queue, users_col::id, str(row, 1), true);
        for (const auto& [column, value] : settings) acds.set(row, column, str(value.c_str()), false);
        return queue;
    }
    void queue_setting(int queue, acds_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        acds.set(acd_settings_row(queue), column, str(value), false);
    }
    std::string queue_agents(int queue) REQUIRES(ctrl_run_mutex)
    {
        return text_of(acds.get(acd_settings_row(queue), acds_col::agents));
    }
    void extension_column(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
    // A current registration of the account's phone.
    int register_phone(int account) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        registrations.set(row, registrations_col::contact, str("<sip:phone@127.0.0.1:5070>"), false);
        registrations.set(row, registrations_col::callid, str::sprintf("reg-%d", str::make_arg(row)), false);
        return row;
    }
    // A call in the queue in the state, entered at the wall-clock second.
    int queue_call(int queue, const char* state, unsigned int entered) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("acd");
        make_leg(call, "caller", "connected", 0, true);
        cobjs.set(call, cobjs_col::iu, str(queue, 1), false);
        cobjs.set(call, cobjs_col::is, str(state), false);
        cobjs.set(call, cobjs_col::i7, atimestamp(entered).get_string(), false);
        cobjs.set(call, cobjs_col::from,
                  str::sprintf("\"Caller %d\" <sip:+1978555%d@carrier.test>", str::make_arg(call),
                               str::make_arg(1000 + call)),
                  false);
        return call;
    }

    int dora = 0;
};
