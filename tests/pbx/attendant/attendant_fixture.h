// Shared by the attendant tests: a call from extension 40 ("anna") in the
// domain of the call fixture, with the attendant call type's entries
// installed as the wiring installs them, and helpers to build auto
// attendants, press keys and read back what the caller was played.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctrl/dialog_events.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"

class attendant_calls : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.attendant_start = attendant_start_call;
        attendant_hooks = attendant_duties{};
        call_type_duties& type = *call_type_hooks(str("attendant"));
        type.timeout = attendant_timeout;
        type.failed = attendant_failed;
        type.answered = attendant_answered;
        type.ringing = attendant_ringing;
        type.eof = attendant_eof;
        type.hangup = attendant_hangup;
        type.dtmf = attendant_dtmf;
        type.leg_eof = attendant_leg_eof;
        type.leg_dtmf = attendant_leg_dtmf;
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        take_commands();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        registrations.clear();
        attendants.clear();
        autocallback.clear();
        routing_hooks = routing_duties{};
        attendant_hooks = attendant_duties{};
        call_fixture::TearDown();
    }
    void extension_column(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
    int registration(int account, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        registrations.set(row, registrations_col::contact, str("<sip:41@127.0.0.1:5070>"), false);
        registrations.set(row, registrations_col::callid, str(call_id), false);
        return row;
    }
    // The final code the caller's dialog was ended with, 0 when none.
    int caller_final_code()
    {
        int code = 0;
        for (const std::string& body : take_commands()) {
            if (element_of(body, "CallID") != "caller") continue;
            const std::string value = element_of(body, "StateCode").empty() ? element_of(body, "Code")
                                                                             : element_of(body, "StateCode");
            if (!value.empty() && std::stoi(value) >= 300) code = std::stoi(value);
        }
        return code;
    }
    std::vector<int> rung_legs() REQUIRES(ctrl_run_mutex)
    {
        std::vector<int> rung;
        for (int leg : legs.select(legs_col::ref, str(call, 1)))
            if (leg != caller_leg) rung.push_back(leg);
        return rung;
    }
    void respond(int leg, int code, const char* redirect = "") REQUIRES(ctrl_run_mutex)
    {
        dialog_response_input response;
        response.call_id = name_leg(leg);
        response.code = code;
        response.redirect = str(redirect);
        on_dialog_response(&response);
    }
    // An auto attendant account "50" with its own "attendants" row.
    int make_attendant(const char* name = "50") REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, "attendants");
        users.set(account, users_col::id, str(attendants.add(false), 1), true);
        return account;
    }
    void attendant_column(int account, attendants_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        attendants.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
    std::string call_column(cobjs_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(cobjs.get(call, column));
    }
    std::string state() REQUIRES(ctrl_run_mutex) { return call_column(cobjs_col::is); }
    // The prompts and status code of the last SetDialogState to the engine
    // key, with the commands read since the last call.
    struct played {
        std::string prompts;
        int code = 0;
        bool loop = false;
    };
    played last_played(const std::vector<std::string>& sent, const char* key)
    {
        played last;
        for (const std::string& body : commands_named(sent, "<sns:SetDialogState>")) {
            if (element_of(body, "CallID") != key) continue;
            last.prompts = element_of(body, "PlayFile");
            const std::string code = element_of(body, "StateCode");
            last.code = code.empty() ? 0 : std::stoi(code);
            last.loop = element_of(body, "PlayLoop") == "true";
        }
        return last;
    }
    // The key event of the caller, and of a called leg.
    void caller_key(const char* key) REQUIRES(ctrl_run_mutex) { on_cobj_dtmf(call, caller_leg, key); }
    void on_cobj_dtmf(int call_object, int leg, const char* key) REQUIRES(ctrl_run_mutex)
    {
        call_type_hooks(str("attendant"))->dtmf(call_object, leg, str(key));
    }
    void leg_key(int leg, const char* key) REQUIRES(ctrl_run_mutex)
    {
        call_type_hooks(str("attendant"))->leg_dtmf(call, legs.get(leg, legs_col::id), str(key));
    }
    // Names a rung leg's dialog as the engine would have.
    str name_leg(int leg) REQUIRES(ctrl_run_mutex)
    {
        if (legs.get(leg, legs_col::id).empty())
            legs.set(leg, legs_col::id, str::sprintf("rung-%d", str::make_arg(leg)), false);
        return legs.get(leg, legs_col::id);
    }
    int call = 0;
    int caller_leg = 0;
};

