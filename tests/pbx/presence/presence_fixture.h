// Shared by the presence tests: the call fixture's domain with extensions
// 40 (anna) and 41 (carl), empty lamp and list tables, and every NOTIFY the
// registrar would send kept in order instead.
#pragma once
#include <string>
#include <vector>

#include "db/schema.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/attendant/attendant.h"
#include "pbx/presence/watcher_notification.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/calls/call_fixture.h"

struct sent_notify {
    int account;
    int row;
    std::string event;
    std::string content_type;
    std::string body;
};

inline std::vector<sent_notify>& sent_notifies()
{
    static std::vector<sent_notify> sent;
    return sent;
}

class presence_fixture : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        for (table* t : {&lamps, &srvflags, &orbits, &acds, &regidx}) t->clear();
        sent_notifies().clear();
        registration_hooks = registration_duties{};
        registration_hooks.send_event_notify = [](int account, int row, const str& event, const str& content_type,
                                                  const str& body) {
            sent_notifies().push_back({account, row, text_of(event), text_of(content_type), text_of(body)});
        };
        watcher_hooks = watcher_duties{};
        attendant_hooks = attendant_duties{};
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        registration_hooks = registration_duties{};
        watcher_hooks = watcher_duties{};
        attendant_hooks = attendant_duties{};
        for (table* t : {&lamps, &srvflags, &orbits, &acds, &regidx}) t->clear();
        call_fixture::TearDown();
    }

    void extension_column(int account, const char* column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, str("id")).to_int(), str(column), str(value), false);
    }
    // A call between two parties in the state, served by the account. Its
    // primary leg, which holds the Call-ID, is of the extension (0: a trunk
    // leg); a rung extension gets a second leg.
    int make_party_call(const char* state, int served, int leg_extension, const char* from, const char* to,
                        const char* type = "attendant", int rung = 0) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call(type);
        cobjs.set(call, str("state"), str(state), false);
        cobjs.set(call, str("iu"), str(served, 1), false);
        cobjs.set(call, str("from"), str(from), false);
        cobjs.set(call, str("to"), str(to), false);
        make_leg(call, "key", "connected", leg_extension);
        if (rung != 0) make_leg(call, "rung", "alerting", rung);
        return call;
    }
    // A current subscription of the event to the watched account.
    int subscribe(int watched, const char* event) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, str("tuser"), str(watched, 1), false);
        registrations.set(row, str("fuser"), str(anna, 1), false);
        registrations.set(row, str("domain"), str(domain, 1), false);
        registrations.set(row, str("event"), str(event), false);
        return row;
    }
    std::vector<sent_notify> take_notifies()
    {
        std::vector<sent_notify> sent = sent_notifies();
        sent_notifies().clear();
        return sent;
    }
};

// A wall-clock time text some seconds from now, as "extts" holds it.
inline str expiry_in(int seconds)
{
    rtimestamp time = rtimestamp::now();
    time += int64_t(seconds) * 1000000000LL;
    return time.get_string();
}
