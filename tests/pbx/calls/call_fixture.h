// Shared by the call-object tests: the accounts fixture with a domain and
// two extensions, empty call tables and timers, no neighbour hooks, a wall
// clock the test sets, and the commands queued for the engine read back as
// their bodies.
#pragma once
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "server/message_link.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/link_test_util.h"

inline atimestamp& test_wall_time()
{
    static atimestamp now(1700000000u);
    return now;
}

class call_fixture : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        // "cdr" is one of the tables read in the background at start.
        declare_large_tables();
        cobjs.clear();
        legs.clear();
        cdr.clear();
        colines.clear();
        clear_cobj_callbacks();
        call_object_hooks = call_object_duties{};
        for (const char* type : {"attendant", "hunt", "hoot", "extcall", "acd", "mailbox", "caller", "ivrnode",
                                 "orbit", "conference", "starcode", "srvflag"})
            *call_type_hooks(str(type)) = call_type_duties{};
        test_wall_time() = atimestamp(1700000000u);
        call_wall_clock = [] { return test_wall_time(); };
        domain = make_domain("pbx.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cobjs.clear();
        legs.clear();
        cdr.clear();
        colines.clear();
        clear_cobj_callbacks();
        clear_srv_queue();
        call_wall_clock = [] { return atimestamp::now(); };
        accounts_fixture::TearDown();
    }

    // A call object of the type in the domain, with a Call-ID of its own.
    int make_call(const char* type) REQUIRES(ctrl_run_mutex)
    {
        const int call = cobjs.add(false);
        cobjs.set(call, cobjs_col::id, str::sprintf("call-%d", str::make_arg(call)), false);
        cobjs.set(call, cobjs_col::domain, str(domain, 1), false);
        cobjs.set(call, cobjs_col::type, str(type), false);
        return call;
    }
    // A leg with the engine key, in the state, of the extension (0: none);
    // the first leg of a call becomes its primary leg.
    int make_leg(int call, const char* key, const char* state, int extension = 0, bool inbound = false)
        REQUIRES(ctrl_run_mutex)
    {
        const int leg = leg_create(inbound, str(key), str(key) + "@sip", str("<sip:40@pbx.example.test>"),
                                   str("<sip:41@pbx.example.test>"), call, str(), false);
        legs.set(leg, legs_col::state, str(state), false);
        if (extension != 0) legs.set(leg, legs_col::ext, str(extension, 1), false);
        if (cobjs.get(call, cobjs_col::leg).empty()) cobjs.set(call, cobjs_col::leg, str(leg, 1), false);
        return leg;
    }
    // Every command queued since the last call, oldest first.
    std::vector<std::string> take_commands()
    {
        std::vector<std::string> bodies;
        for (int i = 0; i < srv_queue_size(); i++) bodies.push_back(queued_command(i));
        clear_srv_queue();
        return bodies;
    }
    std::string leg_state(int leg) REQUIRES(ctrl_run_mutex) { return text_of(legs.get(leg, legs_col::state)); }

    int domain = 0;
    int anna = 0;
    int carl = 0;
};

// The commands that start with the element, e.g. "<sns:SetDialogState>".
inline std::vector<std::string> commands_named(const std::vector<std::string>& all, const std::string& start)
{
    std::vector<std::string> found;
    for (const std::string& body : all)
        if (body.rfind(start, 0) == 0) found.push_back(body);
    return found;
}

// The text of the first element of that name in the body.
inline std::string element_of(const std::string& body, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t at = body.find(open);
    if (at == std::string::npos) return std::string();
    const size_t from = at + open.size();
    return body.substr(from, body.find("</" + name + ">", from) - from);
}
