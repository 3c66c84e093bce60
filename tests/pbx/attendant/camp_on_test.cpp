// Camp-on: who is offered it, how the requests in "autocallback" expire,
// when a freed party runs one and what the camp call rings; the callback
// list of the called extension.
#include "pbx/attendant/camp_on.h"

#include <gtest/gtest.h>

#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_hooks.h"
#include "tests/pbx/attendant/attendant_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class camp_on : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        dora = make_extension(domain, {"42"});
        placed.clear();
        call_object_hooks.place_call = [](int& new_leg, int, int, int account, const str& destination, int, bool) {
            placed.push_back(std::to_string(account) + " " + text_of(destination));
            new_leg = 0;
            return 0;
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        adrbook.clear();
        attendant_calls::TearDown();
    }
    // A request as key 1 leaves it; requester 0 is an outside caller.
    int request(int requester, int target, const char* number = "", int age_seconds = 0, const char* active = "false")
        REQUIRES(ctrl_run_mutex)
    {
        const int row = autocallback.add(false);
        autocallback.set(row, autocallback_col::fuser, requester != 0 ? str(requester, 1) : str(), false);
        autocallback.set(row, autocallback_col::tuser, str(target, 1), false);
        autocallback.set(row, autocallback_col::number, requester != 0 ? account_name(requester) : str(number), false);
        atimestamp created = test_wall_time();
        created.add_seconds(-age_seconds);
        autocallback.set(row, autocallback_col::ts, created.get_string(), false);
        autocallback.set(row, autocallback_col::active, str(active), false);
        EXPECT_TRUE(autocallback.write_row(row, true));
        return row;
    }
    // A call the extension is on.
    void busy(int extension) REQUIRES(ctrl_run_mutex)
    {
        const int other = make_call("attendant");
        make_leg(other, ("busy-" + std::to_string(extension)).c_str(), "connected", extension, true);
    }
    // The camp calls placed: "target requester-or-number" each, with the
    // extension whose phones ring first.
    std::vector<std::string> camp_calls() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> found;
        for (int object : cobjs.select(cobjs_col::type, str("caller"))) {
            if (cobjs.get(object, cobjs_col::is) != "camp") continue;
            std::string rung;
            for (int leg : legs.select(legs_col::ref, str(object, 1))) rung += " ext " + text_of(legs.get(leg, legs_col::ext));
            found.push_back(text_of(cobjs.get(object, cobjs_col::i1)) + " " + text_of(cobjs.get(object, cobjs_col::i4)) + rung);
        }
        return found;
    }
    std::set<int> rows() REQUIRES(ctrl_run_mutex) { return autocallback.select(); }
    int dora = 0;
    static std::vector<std::string> placed;
};
std::vector<std::string> camp_on::placed;

TEST_F(camp_on, who_is_offered_it)
{
    system_log_capture log({log_category::APP});
    const int cell_row = cells.add(false);
    cells.set(cell_row, cells_col::number, str("+19785550142"), false);
    cells.set(cell_row, cells_col::user, str(dora, 1), false);
    const int listed = adrbook.add(false);
    adrbook.set(listed, adrbook_col::number, str("+19785550166"), false);
    adrbook.set(listed, adrbook_col::domain, str(domain, 1), false);
    struct offer_case {
        const char* name;
        const char* enabled;
        const char* from;
        int caller_extension;
        const char* list_type;
        const char* trusted;
        bool offered;
        const char* line;
    };
    const offer_case cases[] = {
        {"extension caller, system default", "", "<sip:40@pbx.example.test>", anna, "", "true", true, ""},
        {"switched off in the domain", "false", "<sip:40@pbx.example.test>", anna, "", "true", false, ""},
        {"outside caller", "600", "<sip:+19785550199@pbx.example.test>", 0, "", "true", false, ""},
        {"outside caller on the white list", "600", "<sip:+19785550166@pbx.example.test>", 0, "white", "", true,
         "Caller +19785550166 is on the white list, allowing camp on"},
        {"extension caller on the black list", "true", "<sip:+19785550166@pbx.example.test>", anna, "black", "true",
         false, "Caller +19785550166 is on the black list, not allowing camp on"},
        {"a user's cell phone", "true", "<sip:+19785550142@pbx.example.test>", 0, "", "true", true,
         "Caller +19785550142 is known cell phone, allowing camp on"},
        {"a cell number where caller ids are not trusted", "true", "<sip:+19785550142@pbx.example.test>", 0, "", "",
         false, ""},
        {"no caller number", "true", "<sip:@pbx.example.test>", anna, "", "true", false, ""},
    };
    for (const offer_case& c : cases) {
        SCOPED_TRACE(c.name);
        domains.set(domain, domains_col::camp_enabled, str(c.enabled), false);
        adrbook.set(listed, adrbook_col::type, str(c.list_type), false);
        domains.set(domain, domains_col::trust_callerid, str(c.trusted), false);
        cobjs.set(call, cobjs_col::from, str(c.from), false);
        legs.set(caller_leg, legs_col::ext, c.caller_extension != 0 ? str(c.caller_extension, 1) : str(), false);
        EXPECT_EQ(camp_on_allowed(call, caller_leg, domain, carl), c.offered);
        if (*c.line) {
            EXPECT_TRUE(log.has(c.line));
        }
    }
}

TEST_F(camp_on, expired_requests_are_dropped_when_examined)
{
    domains.set(domain, domains_col::camp_enabled, str("600"), false);
    const int old = request(anna, carl, "", 601);
    const int recent = request(dora, carl, "", 599);
    EXPECT_EQ(find_camp_request(carl, false), recent);
    EXPECT_FALSE(autocallback.exists(old));
    EXPECT_EQ(find_camp_request(dora, true), recent);
    EXPECT_EQ(find_camp_request(anna, true), 0);
    // Switched off, every pending request of the domain goes.
    domains.set(domain, domains_col::camp_enabled, str("false"), false);
    EXPECT_EQ(find_camp_request(carl, false), 0);
    EXPECT_TRUE(rows().empty());
    // Without expiry a request waits for ever.
    domains.set(domain, domains_col::camp_enabled, str("true"), false);
    const int ancient = request(anna, carl, "", 86400 * 30);
    EXPECT_EQ(find_camp_request(carl, false), ancient);
}

TEST_F(camp_on, a_free_target_calls_the_free_requester_back)
{
    legs.clear();  // the fixture's call of anna's
    registration(anna, "reg-anna");
    const int first = request(anna, carl);
    const int again = request(anna, carl);
    const int reverse = request(carl, anna);
    const int unrelated = request(dora, carl);
    check_camp_on(carl);
    // The requester's phone rings first, for the target.
    EXPECT_EQ(camp_calls(), std::vector<std::string>{std::to_string(carl) + " 40 ext " + std::to_string(anna)});
    EXPECT_FALSE(autocallback.exists(first));
    EXPECT_FALSE(autocallback.exists(again));
    EXPECT_FALSE(autocallback.exists(reverse));
    EXPECT_TRUE(autocallback.exists(unrelated));
}

TEST_F(camp_on, requests_wait_while_a_party_cannot_be_reached)
{
    registration(anna, "reg-anna");
    const int row = request(anna, carl);
    // The requester is on another call: nothing happens yet.
    busy(anna);
    check_camp_on(carl);
    EXPECT_TRUE(camp_calls().empty());
    EXPECT_TRUE(autocallback.exists(row));
    // Free again but in do-not-disturb, then unregistered: the row stays.
    legs.clear();
    extension_column(anna, extensions_col::dnd, "true");
    check_camp_on(carl);
    extension_column(anna, extensions_col::dnd, "");
    registrations.clear();
    check_camp_on(carl);
    EXPECT_TRUE(camp_calls().empty());
    EXPECT_TRUE(autocallback.exists(row));
    // Registered again, the requester's own change runs it as the target
    // is free too.
    registration(anna, "reg-anna");
    check_camp_on(anna);
    EXPECT_EQ(camp_calls().size(), 1u);
    EXPECT_FALSE(autocallback.exists(row));
}

TEST_F(camp_on, the_requester_becoming_free_runs_only_a_request_of_a_busy_target)
{
    legs.clear();
    registration(anna, "reg-anna");
    // Made while carl did not answer: it waits for carl's own change.
    const int unanswered = request(anna, carl, "", 0, "true");
    check_camp_on(anna);
    EXPECT_TRUE(camp_calls().empty());
    EXPECT_TRUE(autocallback.exists(unanswered));
    autocallback.remove(unanswered);
    // Made while carl was busy: anna's end of call runs it once carl is free.
    const int busy_target = request(anna, carl);
    busy(carl);
    check_camp_on(anna);
    EXPECT_TRUE(autocallback.exists(busy_target));
    legs.clear();
    check_camp_on(anna);
    EXPECT_EQ(camp_calls().size(), 1u);
    EXPECT_FALSE(autocallback.exists(busy_target));
}

TEST_F(camp_on, one_request_per_trigger_the_oldest_first)
{
    legs.clear();
    registration(anna, "reg-anna");
    registration(dora, "reg-dora");
    const int first = request(anna, carl);
    const int second = request(dora, carl);
    check_camp_on(carl);
    EXPECT_EQ(camp_calls().size(), 1u);
    EXPECT_FALSE(autocallback.exists(first));
    EXPECT_TRUE(autocallback.exists(second));
}

TEST_F(camp_on, an_outside_requester_is_called_at_its_number)
{
    const int row = request(0, carl, "+19785550199");
    const int other = request(0, carl, "+19785550198");
    check_camp_on(carl);
    EXPECT_EQ(placed, std::vector<std::string>{std::to_string(carl) + " +19785550199"});
    EXPECT_FALSE(autocallback.exists(row));
    EXPECT_TRUE(autocallback.exists(other));
    const std::set<int> calls = cobjs.select(cobjs_col::type, str("caller"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(text_of(cobjs.get(*calls.begin(), cobjs_col::from)).find("+19785550199@pbx.example.test"),
              std::string::npos);
}

TEST_F(camp_on, callback_list_holds_each_number_once)
{
    cobjs.set(call, cobjs_col::ia, str(carl, 1), false);
    const char* const callers[] = {"<sip:+19785550199@pbx.example.test>", "<sip:40@pbx.example.test>",
                                   "<sip:+19785550199@pbx.example.test>"};
    for (const char* from : callers) {
        cobjs.set(call, cobjs_col::from, str(from), false);
        attendant view(call, 0);
        add_to_callback_list(view);
        EXPECT_EQ(text_of(view.state), "callback_added");
    }
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::callback)), "+19785550199 40");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
