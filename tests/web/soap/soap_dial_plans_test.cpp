// Dial plans over SOAP through the envelope walk: a plan created with and
// without its first entry, entries added to an existing plan once per
// pattern, trunk names resolved within the domain or to a shared trunk,
// deletion by exact name.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "web/server/session.h"
#include "web/soap/soap_dial_plans.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string post(const std::string& body, session::session_t as = session::super_admin) REQUIRES(ctrl_run_mutex)
{
    session admin;
    admin.type = as;
    int status = 200;
    str reason;
    str answer;
    handle_soap_request(admin, str(("<Envelope><Body>" + body + "</Body></Envelope>").c_str()), status, reason,
                        answer);
    return text_of(answer);
}

int index_of(const std::string& answer)
{
    const size_t at = answer.find("<Index>");
    return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 7));
}

class soap_dial_plans : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        other = make_domain("other.example.test");
        trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::name, str("carrier"), false);
        trunks.set(trunk, trunks_col::domain, str(domain, 1), true);
        foreign_trunk = trunks.add(false);
        trunks.set(foreign_trunk, trunks_col::name, str("theirs"), false);
        trunks.set(foreign_trunk, trunks_col::domain, str(other, 1), true);
    }
    std::set<int> entries_of(int plan) REQUIRES(ctrl_run_mutex)
    {
        return dial_plan_entry.select(dial_plan_entry_col::id, str(plan, 1));
    }

    int domain = 0;
    int other = 0;
    int trunk = 0;
    int foreign_trunk = 0;
};

TEST_F(soap_dial_plans, a_plan_is_created_and_gets_one_entry_per_new_pattern)
{
    const int bare = index_of(post("<CreateDialplan><Name>Bare</Name><Domain>pbx.example.test</Domain>"
                                   "</CreateDialplan>"));
    ASSERT_GT(bare, 0);
    EXPECT_TRUE(entries_of(bare).empty());

    const int plan = index_of(post("<CreateDialplan><Name>Office</Name><Domain>pbx.example.test</Domain><Entry>"
                                   "<Pattern>9*</Pattern><Replacement>*</Replacement><Preference>10</Preference>"
                                   "</Entry><Entry><Trunk>carrier</Trunk><colour>red</colour></Entry>"
                                   "</CreateDialplan>"));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(dial_plan.get(plan, dial_plan_col::domain), str(domain, 1));
    ASSERT_EQ(entries_of(plan).size(), 1u);
    const int entry = *entries_of(plan).begin();
    EXPECT_EQ(dial_plan_entry.get(entry, dial_plan_entry_col::pattern), str("9*"));
    EXPECT_EQ(dial_plan_entry.get(entry, dial_plan_entry_col::preference), str("10"));
    EXPECT_EQ(dial_plan_entry.get(entry, dial_plan_entry_col::trunk), str(trunk, 1));

    // A shared trunk of another domain may be named; an unshared one, or a
    // name no trunk has, is refused with a fault that says so.
    const int shared_trunk = trunks.add(false);
    trunks.set(shared_trunk, trunks_col::name, str("common"), false);
    trunks.set(shared_trunk, trunks_col::domain, str(other, 1), false);
    trunks.set(shared_trunk, trunks_col::global, str("true"), true);
    struct {
        std::string entry;
        size_t entries_after;
        std::string trunk_column;
        bool refused;
    } cases[] = {
        {"<Pattern>9*</Pattern><Trunk>-</Trunk>", 1, "", false},         // the pattern is there already
        {"", 1, "", false},                                               // nothing to add
        {"<Pattern>8*</Pattern><Trunk>-</Trunk>", 2, "-", false},        // a mark is kept
        {"<Pattern>7*</Pattern><Trunk>theirs</Trunk>", 2, "-", true},    // another domain's trunk
        {"<Pattern>7*</Pattern><Trunk>nowhere</Trunk>", 2, "-", true},
        {"<Pattern>6*</Pattern><Trunk>common</Trunk>", 3, std::to_string(shared_trunk), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string entry_element = c.entry.empty() ? "" : "<Entry>" + c.entry + "</Entry>";
        const std::string answer = post("<CreateDialplan><Name>Office</Name><Domain>pbx.example.test</Domain>" +
                                        entry_element + "</CreateDialplan>");
        if (c.refused) {
            EXPECT_NE(answer.find("<faultstring>trunk: "), std::string::npos) << answer;
        } else {
            EXPECT_EQ(index_of(answer), 0);
        }
        EXPECT_EQ(entries_of(plan).size(), c.entries_after);
        if (c.entries_after > 1) {
            EXPECT_EQ(text_of(dial_plan_entry.get(*entries_of(plan).rbegin(), dial_plan_entry_col::trunk)), c.trunk_column);
        }
    }
    EXPECT_EQ(index_of(post("<CreateDialplan><Name>Office</Name></CreateDialplan>")), 0);
}

TEST_F(soap_dial_plans, plans_are_deleted_by_their_exact_name_within_the_domain)
{
    const auto add_plan = [&](int in_domain, const char* name) REQUIRES(ctrl_run_mutex) {
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::name, str(name), false);
        dial_plan.set(plan, dial_plan_col::domain, str(in_domain, 1), true);
        return plan;
    };
    const int first = add_plan(domain, "Default");
    const int second = add_plan(domain, "Default");
    const int foreign = add_plan(other, "Default");
    EXPECT_NE(post("<DeleteDialplan><Name>default</Name><Domain>pbx.example.test</Domain></DeleteDialplan>")
                  .find("<Ok>false</Ok>"),
              std::string::npos);
    EXPECT_TRUE(dial_plan.exists(first));
    const std::string answer =
        post("<DeleteDialplan><Name>Default</Name><Domain>pbx.example.test</Domain></DeleteDialplan>");
    EXPECT_NE(answer.find("<sns:DeleteDialplanResponse><Ok>true</Ok><Ok>true</Ok></sns:DeleteDialplanResponse>"),
              std::string::npos)
        << answer;
    EXPECT_FALSE(dial_plan.exists(first));
    EXPECT_FALSE(dial_plan.exists(second));
    EXPECT_TRUE(dial_plan.exists(foreign));
}

// A domain the super administrator hid answers another system
// administrator as a missing one: no plan or trunk is made or deleted in it
// for him; the super administrator is served as before.
TEST_F(soap_dial_plans, a_hidden_domain_answers_another_system_administrator_as_missing)
{
    domains.set(other, domains_col::visible, str("false"), true);
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("Kept"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(other, 1), true);
    const std::string in_other = "<Domain>other.example.test</Domain>";
    const struct {
        std::string request;
        std::string refused_answer;
    } cases[] = {
        {"<CreateDialplan><Name>Mine</Name>" + in_other + "</CreateDialplan>", "<Index>0</Index>"},
        {"<DeleteDialplan><Name>Kept</Name>" + in_other + "</DeleteDialplan>", "<Ok>false</Ok>"},
        {"<CreateTrunk><Name>mine</Name>" + in_other + "</CreateTrunk>", "<Index>0</Index>"},
        {"<DeleteTrunk><Name>theirs</Name>" + in_other + "</DeleteTrunk>", "<Ok>false</Ok>"},
    };
    const size_t plans_before = dial_plan.select(dial_plan_col::domain, str(other, 1)).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_NE(post(c.request, session::system_admin).find(c.refused_answer), std::string::npos);
    }
    EXPECT_EQ(dial_plan.select(dial_plan_col::domain, str(other, 1)).size(), plans_before);
    EXPECT_TRUE(dial_plan.exists(plan));
    EXPECT_TRUE(trunks.exists(foreign_trunk));
    EXPECT_EQ(trunks.select(trunks_col::domain, str(other, 1)).size(), 1u);

    EXPECT_GT(index_of(post(cases[0].request)), 0);
    EXPECT_NE(post(cases[1].request).find("<Ok>true</Ok>"), std::string::npos);
    EXPECT_FALSE(dial_plan.exists(plan));
    EXPECT_NE(post(cases[3].request).find("<Ok>true</Ok>"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
