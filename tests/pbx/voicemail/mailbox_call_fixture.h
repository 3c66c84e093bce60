// Shared by the mailbox call tests: a mailbox call object on the event
// fixture, with clocks the test drives, the call type's events, and helpers
// to press keys, end prompts and read the call's row.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/account_deletion.h"
#include "db/table.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/pin_guard.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_keys.h"
#include "pbx/voicemail/mailbox_prompts.h"
#include "pbx/voicemail/mailbox_start.h"
#include "pbx/voicemail/mailbox_states.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/pbx/calls/driven_timers.h"
#include "tests/support/working_folder.h"

class mailbox_calls : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        std::filesystem::create_directory("recordings");
        messages.clear();
        cells.clear();
        clear_pin_guesses();
        driven_timers::start();
        call_type_duties& type = *call_type_hooks(str("mailbox"));
        type.timeout = mailbox_timer_event;
        type.hangup = mailbox_hangup_event;
        type.eof = mailbox_eof_event;
        type.dtmf = mailbox_dtmf_event;
        owner_row = users.get(carl, users_col::id).to_int();
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        legs.set(caller_leg, legs_col::cid, str("sip-call-1"), false);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        cobjs.set(call, cobjs_col::to, str("<sip:41@pbx.example.test>"), false);
        take_commands();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_cobj_callbacks();
        run_due(0);
        driven_timers::stop();
        messages.clear();
        cells.clear();
        clear_pin_guesses();
        call_fixture::TearDown();
    }
    void advance_ms(int64_t ms) { driven_timers::advance_ms(ms); }
    void advance_s(int seconds) { advance_ms(int64_t(seconds) * 1000); }
    void step(int64_t ns) { driven_timers::step(ns); }
    void run_due(int within_ms) { driven_timers::run_due(within_ms); }
    void ext(extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(owner_row, column, str(value), false);
    }
    void dom(domains_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        domains.set(domain, column, str(value), false);
    }
    std::string column(cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, name)); }
    std::string state() REQUIRES(ctrl_run_mutex) { return column(cobjs_col::is); }
    // The caller's dialog was ended (the engine then removes the leg and
    // the call object).
    bool call_gone() REQUIRES(ctrl_run_mutex) { return leg_state(caller_leg) == "terminated"; }
    void start(bool owner_access = false, int greeting = 0) REQUIRES(ctrl_run_mutex)
    {
        mailbox_start_call(call, owner_access, greeting);
    }
    void keys(const char* typed) REQUIRES(ctrl_run_mutex)
    {
        for (const char* p = typed; *p; p++) mailbox_dtmf_event(call, caller_leg, str(*p, 1));
    }
    void prompt_end() REQUIRES(ctrl_run_mutex) { mailbox_eof_event(call); }
    void caller_hangs_up() REQUIRES(ctrl_run_mutex) { mailbox_hangup_event(call, caller_leg, caller_leg); }
    // The caller's greeting ends and the recording starts; the message row
    // is stamped with the test's wall clock.
    int record() REQUIRES(ctrl_run_mutex)
    {
        prompt_end();
        EXPECT_EQ(state(), "record");
        const int message = std::stoi(column(cobjs_col::i4));
        messages.set(message, messages_col::start, test_wall_time().get_string(), false);
        EXPECT_TRUE(write_whole_file(str("RIFF"), messages.get(message, messages_col::filename)));
        return message;
    }
    std::vector<std::string> sent(const char* name)
    {
        return commands_named(take_commands(), std::string("<sns:") + name + ">");
    }
    int pending(const char* timer) REQUIRES(ctrl_run_mutex) { return cobj_pending_callbacks(call, str(timer)); }
    std::string prompts_of(const char* state_name, int greeting = 0) REQUIRES(ctrl_run_mutex)
    {
        cobjs.set(call, cobjs_col::is, str(state_name), false);
        mailbox view(call, 0);
        return text_of(mailbox_prompts(view, greeting));
    }
    int vmail_rows() REQUIRES(ctrl_run_mutex)
    {
        return int(messages.select(messages_col::type, str("vmail")).size());
    }

    // The recordings the engine would write live here.
    working_folder folder;
    int owner_row = 0;
    int call = 0;
    int caller_leg = 0;
};
