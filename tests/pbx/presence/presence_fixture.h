// Shared by the presence tests: the call fixture's domain with extensions
// 40 (anna) and 41 (carl), empty lamp and list tables, and the NOTIFYs
// sent to the engine read back from its command queue.
#pragma once
#include <string>
#include <vector>

#include "db/schema.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/attendant/attendant.h"
#include "pbx/presence/watcher_notification.h"
#include "runtime/clock/timestamp.h"
#include "server/link_messages.h"
#include "tests/pbx/calls/call_fixture.h"

struct lamp_notify {
    int row;
    std::string event;
    std::string content_type;
    std::string body;
};

class presence_fixture : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        lamps.clear();
        srvflags.clear();
        orbits.clear();
        acds.clear();
        regidx.clear();
        registration_hooks = registration_duties{};
        watcher_hooks = watcher_duties{};
        attendant_hooks = attendant_duties{};
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        registration_hooks = registration_duties{};
        watcher_hooks = watcher_duties{};
        attendant_hooks = attendant_duties{};
        lamps.clear();
        srvflags.clear();
        orbits.clear();
        acds.clear();
        regidx.clear();
        call_fixture::TearDown();
    }

    void extension_column(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
    // A call between two parties in the state, served by the account. Its
    // primary leg, which holds the Call-ID, is of the extension (0: a trunk
    // leg); a rung extension gets a second leg.
    int make_party_call(const char* state, int served, int leg_extension, const char* from, const char* to,
                        const char* type = "attendant", int rung = 0) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call(type);
        cobjs.set(call, cobjs_col::state, str(state), false);
        cobjs.set(call, cobjs_col::iu, str(served, 1), false);
        cobjs.set(call, cobjs_col::from, str(from), false);
        cobjs.set(call, cobjs_col::to, str(to), false);
        make_leg(call, "key", "connected", leg_extension);
        if (rung != 0) make_leg(call, "rung", "alerting", rung);
        return call;
    }
    // A current subscription of anna's phone to the event of the watched
    // account, in a dialog of its own.
    int subscribe(int watched, const char* event) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::callid, str::sprintf("watch-%d", str::make_arg(row)), false);
        registrations.set(row, registrations_col::tuser, str(watched, 1), false);
        registrations.set(row, registrations_col::fuser, str(anna, 1), false);
        registrations.set(row, registrations_col::domain, str(domain, 1), false);
        registrations.set(row, registrations_col::event, str(event), false);
        return row;
    }
    // The NOTIFYs queued for the engine since the last call, in order; each
    // names its subscription by the dialog's Call-ID.
    std::vector<lamp_notify> take_notifies() REQUIRES(ctrl_run_mutex)
    {
        const std::string open = "<sns:SendNotify>";
        const std::string close = "</sns:SendNotify>";
        std::vector<lamp_notify> sent;
        for (const std::string& command : commands_named(take_commands(), open)) {
            send_notify_command notify;
            const std::string inner = command.substr(open.size(), command.rfind(close) - open.size());
            if (!link_read(str(inner.c_str()), notify)) continue;
            sent.push_back({registrations.find(registrations_col::callid, notify.call_id), text_of(notify.event),
                            text_of(notify.type), text_of(notify.body)});
        }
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
