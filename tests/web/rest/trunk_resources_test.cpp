// A domain's trunk list with trunk saving through the trunk administration,
// and its dial plans with their entries: rows of another domain or plan are
// not found through this domain's path, and an entry names only a trunk the
// domain may use.
#include <gtest/gtest.h>

#include <string>

#include "web/trunks/trunk_web_duties.h"
#include "core/json/json.h"
#include "db/schema.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class trunk_resources : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        install_boundary(trunk_form_hooks, trunk_form_actions());
    }
    void TearDown() override
    {
        trunk_form_hooks = trunk_form_duties{};
        rest_fixture::TearDown();
    }
    std::string call(const std::string& method, const std::string& tail, const std::string& body = "",
                     const std::string& who = "") REQUIRES(ctrl_run_mutex)
    {
        return rest(method, "/rest/domain/pbx.example.test/" + tail, who.empty() ? basic("dadm", "dom-pw") : who,
                    body);
    }
    int add_plan(int in_domain, const char* name, const char* global) REQUIRES(ctrl_run_mutex)
    {
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::domain, str(in_domain, 1), false);
        dial_plan.set(plan, dial_plan_col::name, str(name), false);
        dial_plan.set(plan, dial_plan_col::global, str(global), false);
        return plan;
    }
    int add_entry(int plan, const char* pattern) REQUIRES(ctrl_run_mutex)
    {
        const int entry = dial_plan_entry.add(false);
        dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str(pattern), false);
        return entry;
    }
};

TEST_F(trunk_resources, a_posted_trunk_is_saved_in_the_paths_domain_and_listed)
{
    EXPECT_EQ(body_of(call("GET", "domain_trunks")), "[]");
    // Without a name nothing is saved.
    for (const char* body : {"", "[1]", R"({"type":"sip"})"})
        EXPECT_EQ(body_of(call("POST", "domain_trunks", body)), "{}");
    EXPECT_TRUE(trunks.select().empty());

    const std::string other = std::to_string(other_domain);
    EXPECT_EQ(body_of(call("POST", "domain_trunks",
                           R"({"name":"carrier","type":"register","reg_account":"acc","dis":"false","domain":")" +
                               other + "\"}")),
              "{}");
    const std::set<int> made = trunks.select(trunks_col::name, str("carrier"));
    ASSERT_EQ(made.size(), 1u);
    const int trunk = *made.begin();
    EXPECT_EQ(trunks.get(trunk, trunks_col::domain).to_int(), domain);
    const json listed(value_of(body_of(call("GET", "domain_trunks"))));
    ASSERT_EQ(listed.get_array().size(), 1);
    const json& summary = listed.get_array()[0];
    EXPECT_EQ(summary.member_int(str("id")), trunk);
    EXPECT_EQ(text_of(summary.member_string(str("name"))), "carrier");
    EXPECT_EQ(text_of(summary.member_string(str("account"))), "acc");
    EXPECT_TRUE(summary.has_string(str("disabled")));
    // The same name again creates nothing.
    call("POST", "domain_trunks", R"({"name":"carrier"})");
    EXPECT_EQ(trunks.select(trunks_col::name, str("carrier")).size(), 1u);

    // The other domain neither lists it nor reaches it by id.
    EXPECT_EQ(body_of(rest("GET", "/rest/domain/other.example.test/domain_trunks", basic("oadm", "other-pw"))), "[]");
    const std::string update = "{\"trunk\":\"" + std::to_string(trunk) + "\",\"name\":\"stolen\"}";
    EXPECT_EQ(status_of(rest("POST", "/rest/domain/other.example.test/domain_trunks", basic("oadm", "other-pw"),
                             update)),
              "HTTP/1.1 404 notfound");
    EXPECT_EQ(text_of(trunks.get(trunk, trunks_col::name)), "carrier");
    EXPECT_EQ(status_of(call("GET", "domain_trunks", "", basic("oadm", "other-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(call("DELETE", "domain_trunks")), "HTTP/1.1 404 notfound");
}

TEST_F(trunk_resources, dial_plans_list_own_and_global_plans_and_create_by_name)
{
    const int own = add_plan(domain, "own \"quoted\\\"", "");
    const int global = add_plan(other_domain, "everyone", "true");
    const int foreign = add_plan(other_domain, "theirs", "");
    const std::string listed = body_of(call("GET", "dialplans"));
    EXPECT_NE(listed.find("\"name\":\"own \\\"quoted\\\\\\\"\", \"value\":\"" + std::to_string(own) +
                          "\", \"selected\":\"\""),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("\"everyone\""), std::string::npos);
    EXPECT_EQ(listed.find("theirs"), std::string::npos);
    (void)global;
    (void)foreign;

    EXPECT_EQ(body_of(call("POST", "dialplans", R"({"name":""})")), "{}");
    EXPECT_EQ(body_of(call("POST", "dialplans", R"({"name":"night"})")), "{}");
    EXPECT_NE(dial_plan.find(dial_plan_col::name, str("night"), dial_plan_col::domain, str(domain, 1)), 0);
    EXPECT_EQ(status_of(call("GET", "dialplans", "", basic("40", "alice-pw"))), "HTTP/1.1 403 Permission Denied");
}

TEST_F(trunk_resources, dial_plan_entries_are_added_changed_and_removed_within_their_plan)
{
    const int plan = add_plan(domain, "day", "");
    const int kept = add_entry(plan, "1*");
    const int gone = add_entry(plan, "2*");
    const int other_plan = add_plan(other_domain, "theirs", "true");
    const int theirs = add_entry(other_plan, "9*");
    dial_plan_entry.set(kept, dial_plan_entry_col::cmc, str("42"), false);
    const std::string path = "edit_dialplan/" + std::to_string(plan);

    const std::string shown = body_of(call("GET", path));
    EXPECT_EQ(shown.rfind("{\"name\":\"day\", \"global\":\"\", \"dps\":[{\"index\":\"" + std::to_string(kept) +
                              "\", \"settings\":{\"cmc\":\"42\",",
                          0),
              0u)
        << shown;

    const std::string k = std::to_string(kept);
    const std::string g = std::to_string(gone);
    const int own_trunk = trunks.add(false);
    trunks.set(own_trunk, trunks_col::domain, str(domain, 1), false);
    const int foreign_trunk = trunks.add(false);
    trunks.set(foreign_trunk, trunks_col::domain, str(other_domain, 1), false);
    const std::string t = std::to_string(own_trunk);
    // An entry naming another domain's trunk, or no trunk at all, and a
    // domain administrator sharing the plan are refused whole.
    const struct {
        std::string body;
        const char* status;
    } refused[] = {
        {"{\"trunk_" + k + "\":\"" + std::to_string(foreign_trunk) + "\",\"pattern_" + k + "\":\"1x\"}",
         "HTTP/1.1 404 notfound"},
        {"{\"trunk_0\":\"7777\",\"pattern_0\":\"0*\"}", "HTTP/1.1 404 notfound"},
        {"{\"global\":\"true\",\"name\":\"days\"}", "HTTP/1.1 403 Permission Denied"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        const std::string answer = call("POST", path, c.body);
        EXPECT_EQ(status_of(answer), c.status);
        EXPECT_NE(body_of(answer).find("\"error\""), std::string::npos) << answer;
        EXPECT_EQ(text_of(dial_plan_entry.get(kept, dial_plan_entry_col::pattern)), "1*");
        EXPECT_EQ(text_of(dial_plan.get(plan, dial_plan_col::name)), "day");
    }
    EXPECT_EQ(text_of(dial_plan.get(plan, dial_plan_col::global)), "");
    EXPECT_EQ(
        body_of(call("POST", path,
                     "{\"trunk_" + k + "\":\"" + t + "\",\"pattern_" + k + "\":\"1x\",\"trunk_" + g +
                         "\":\"\",\"trunk_0\":\"" + t +
                         "\",\"pattern_0\":\"0*\",\"preference_0\":\"5\",\"name\":\"days\"}")),
        "{}");
    EXPECT_EQ(text_of(dial_plan_entry.get(kept, dial_plan_entry_col::pattern)), "1x");
    EXPECT_EQ(text_of(dial_plan_entry.get(kept, dial_plan_entry_col::cmc)), "") << "an entry's missing member clears its column";
    EXPECT_FALSE(dial_plan_entry.exists(gone));
    EXPECT_EQ(text_of(dial_plan.get(plan, dial_plan_col::name)), "days");
    const std::set<int> added = dial_plan_entry.select(dial_plan_entry_col::pattern, str("0*"));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(dial_plan_entry.get(*added.begin(), dial_plan_entry_col::id).to_int(), plan);
    EXPECT_EQ(text_of(dial_plan_entry.get(*added.begin(), dial_plan_entry_col::preference)), "5");

    // An entry of another plan is not changed through this one, nor is a
    // plan of another domain, global or not.
    EXPECT_EQ(status_of(call("POST", path, "{\"trunk_" + std::to_string(theirs) + "\":\"\"}")),
              "HTTP/1.1 404 notfound");
    EXPECT_TRUE(dial_plan_entry.exists(theirs));
    for (const std::string& tail : {"edit_dialplan/" + std::to_string(other_plan), std::string("edit_dialplan/x"),
                                    std::string("edit_dialplan")}) {
        EXPECT_EQ(status_of(call("GET", tail)), "HTTP/1.1 404 notfound") << tail;
        EXPECT_EQ(status_of(call("POST", tail, R"({"name":"taken"})")), "HTTP/1.1 404 notfound") << tail;
    }
    EXPECT_EQ(text_of(dial_plan.get(other_plan, dial_plan_col::name)), "theirs");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
