// Shared by the star-code dialog tests: the call fixture with a star-code
// call of 40's (its leg answered from 40's phone at 192.0.2.40), a dial plan
// of 40's that sends numbers from 0 and 5 to a trunk and forbids 9, the
// status reports and message summaries counted per account, and helpers to
// put the call into a state, press keys and read what was played.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "db/schema.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/conference/starcode/star_code_actions.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/routing/pin_guard.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

inline std::map<int, int>& status_reports()
{
    static std::map<int, int> sent;
    return sent;
}
inline std::map<int, int>& summaries_sent()
{
    static std::map<int, int> sent;
    return sent;
}

class star_code_fixture : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        star_code_hooks = star_code_duties{};
        registration_hooks = registration_duties{};
        status_reports().clear();
        summaries_sent().clear();
        registration_hooks.send_extension_status = [](int account, bool) { status_reports()[account]++; };
        registration_hooks.send_mwi = [](int account, int) { summaries_sent()[account]++; };
        extlog.clear();
        clear_pin_guesses();
        dial_plan.clear();
        dial_plan_entry.clear();
        trunks.clear();
        const int trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::name, str("Office"), false);
        dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
        for (const auto& [target, pattern] : {std::pair{str(trunk, 1), "0*"}, {str(trunk, 1), "5*"}, {str("-"), "9*"}}) {
            const int entry = dial_plan_entry.add(false);
            dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
            dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("1"), false);
            dial_plan_entry.set(entry, dial_plan_entry_col::trunk, target, false);
            dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str(pattern), false);
            dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str(pattern), false);
        }
        users.set(anna, users_col::dial_plan, str(plan, 1), false);
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        caller = make_leg(call, "k1", "connected", anna, true);
        legs.set(caller, legs_col::source, str("192.0.2.40:5060"), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        registration_hooks = registration_duties{};
        clear_pin_guesses();
        extlog.clear();
        dial_plan.clear();
        dial_plan_entry.clear();
        trunks.clear();
        call_fixture::TearDown();
    }

    // The call waits in the state, entered now, with the columns given.
    void enter(const char* state, const char* i1 = "", const char* i2 = "", const char* i3 = "")
        REQUIRES(ctrl_run_mutex)
    {
        cobjs.set(call, cobjs_col::is, str(state), false);
        cobjs.set(call, cobjs_col::if_, str(), false);
        cobjs.set(call, cobjs_col::i1, str(i1), false);
        cobjs.set(call, cobjs_col::i2, str(i2), false);
        cobjs.set(call, cobjs_col::i3, str(i3), false);
        cobjs.set(call, cobjs_col::i4, test_wall_time().get_string(), false);
        cobjs.set(call, cobjs_col::i5, str(), false);
        take_commands();
    }
    // Each character a key event of its own.
    void press(const std::string& keys) REQUIRES(ctrl_run_mutex)
    {
        for (char key : keys) starcode_dtmf(call, caller, str(std::string(1, key).c_str()));
    }
    std::string column(cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, name)); }
    std::string state() REQUIRES(ctrl_run_mutex) { return column(cobjs_col::is); }
    // The files of the SetDialogState commands since the last look, in
    // order; a stop is an empty text.
    std::vector<std::string> played()
    {
        std::vector<std::string> files;
        for (const std::string& each : commands_named(take_commands(), "<sns:SetDialogState>"))
            files.push_back(element_of(each, "PlayFile"));
        return files;
    }
    // The extension-log texts of the account, oldest first.
    std::vector<std::string> extlog_of(int account) REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> texts;
        for (int row : extlog.select(extlog_col::u, str(account, 1))) texts.push_back(text_of(extlog.get(row, extlog_col::m)));
        return texts;
    }

    int call = 0;
    int caller = 0;
};
