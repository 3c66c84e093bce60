// The queue views under a clock moved by hand: an answer is served from the
// cache while at least half a second of its minute (or five seconds) is
// left, the agent rows arrive XML-escaped, and a queue of another domain
// gets nothing.
#include "web/pages/acd_live_views.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/table.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/str_test_util.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Moved an hour on at every test, so that no test sees another's answers.
rtimestamp fake_now = rtimestamp::now();
rtimestamp fake_clock()
{
    return fake_now;
}

class acd_live_views : public locked_tables_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        locked_tables_fixture::SetUp();
        fake_now += rtimestamp::s2ticks(3600);
        acd_view_clock = fake_clock;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        acd_view_clock = rtimestamp::now_quick;
        users.clear();
        user_alias.clear();
        extensions.clear();
        acds.clear();
        locked_tables_fixture::TearDown();
    }
    template <class C>
    int account(int domain, const char* name, const char* type, typed_table<C>& rows) REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        const int id = users.add(false);
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::name, str(name), false);
        user_alias.set(alias, user_alias_col::display, str(name), false);
        user_alias.set(alias, user_alias_col::user, str(id, 1), false);
        user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
        users.set(id, users_col::alias, str(alias, 1), false);
        users.set(id, users_col::type, str(type), false);
        users.set(id, users_col::id, str(row, 1), false);
        users.set(id, users_col::domain, str(domain, 1), false);
        return id;
    }
    void later(int ms) { fake_now += rtimestamp::ms2ticks(ms); }
    static session in_domain(int domain)
    {
        session s;
        s.variables[str("domain")] = str(domain, 1);
        return s;
    }

    working_folder folder;
};

std::string text(const str& value)
{
    return text_of(value);
}

bool holds(const str& answer, const char* part)
{
    return text(answer).find(part) != std::string::npos;
}

TEST_F(acd_live_views, agents_are_recomputed_once_less_than_half_a_second_of_the_minute_is_left)
{
    const int queue = account(1, "300", "acds", acds);
    const int settings = users.get(queue, users_col::id).to_int();
    account(1, "201", "extensions", extensions);
    account(1, "202", "extensions", extensions);
    acds.set(settings, acds_col::all_agents, str("201"), false);
    session page = in_domain(1);

    const str first = ajax_acd_agents(queue, page);
    EXPECT_TRUE(text(first).starts_with("<?xml version=\"1.0\"?>\r\n<ResultSet><RedirectWaiting>0</RedirectWaiting>"))
        << text(first);
    // The rows of the agent table travel as text inside the element.
    EXPECT_TRUE(holds(first, "<Agents>&lt;tr&gt;&lt;td&gt;201&lt;/td&gt;")) << text(first);
    EXPECT_TRUE(text(first).ends_with("</Agents></ResultSet>\r\n"));
    EXPECT_EQ(text(page.variable("redirect_waiting")), "0");

    acds.set(settings, acds_col::all_agents, str("201 202"), false);
    later(30000);
    EXPECT_EQ(text(ajax_acd_agents(queue, page)), text(first));
    // Another session of the domain shares the cached answer.
    session other = in_domain(1);
    later(29400);
    EXPECT_EQ(text(ajax_acd_agents(queue, other)), text(first));
    EXPECT_TRUE(other.variables.empty() || other.variable("agents").empty());
    later(200);
    const str renewed = ajax_acd_agents(queue, page);
    EXPECT_TRUE(holds(renewed, "&lt;td&gt;202&lt;/td&gt;")) << text(renewed);
    EXPECT_EQ(ajax_agents_cache_size(), 1);
}

TEST_F(acd_live_views, calls_keep_the_first_labels_for_five_seconds)
{
    const int queue = account(1, "300", "acds", acds);
    session page = in_domain(1);
    const std::string empty = "<?xml version=\"1.0\"?>\r\n<ResultSet><Calls></Calls></ResultSet>\r\n";
    EXPECT_EQ(text(ajax_acd_calls(queue, page, str("up"), str("ring"), str("wait"))), empty);
    EXPECT_EQ(ajax_calls_cache_size(), 1);
    later(4400);
    EXPECT_EQ(text(ajax_acd_calls(queue, page, str("x"), str("y"), str("z"))), empty);
    later(200);
    EXPECT_EQ(text(ajax_acd_calls(queue, page, str("x"), str("y"), str("z"))), empty);
    EXPECT_EQ(ajax_calls_cache_size(), 1);
}

TEST_F(acd_live_views, a_queue_outside_the_sessions_domain_or_no_queue_gets_an_empty_answer)
{
    const int queue = account(1, "300", "acds", acds);
    const int extension = account(1, "201", "extensions", extensions);
    acds.set(users.get(queue, users_col::id).to_int(), acds_col::all_agents, str("201"), false);
    session own = in_domain(1);
    const str cached = ajax_acd_agents(queue, own);
    ASSERT_TRUE(holds(cached, "201"));

    const std::string nothing = "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n";
    session stranger = in_domain(2);
    EXPECT_EQ(text(ajax_acd_agents(queue, stranger)), nothing);
    EXPECT_EQ(text(ajax_acd_calls(queue, stranger, str(), str(), str())), nothing);
    EXPECT_EQ(text(ajax_acd_agents(extension, own)), nothing);
    EXPECT_TRUE(stranger.variable("agents").empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
