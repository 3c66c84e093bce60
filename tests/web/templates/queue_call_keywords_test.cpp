// The live-call and queue keywords through the real engine: the call-object
// listing only for the system's administrators, and a queue's calls,
// history and figures only for its own domain (or the system's
// administrators), found through the session as an agent's or the queue's
// own page does.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/support/table_row_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::has;
using template_test::count;

class queue_call_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        template_test::fixture::SetUp();
        declare_large_tables();  // the queue records are read in the background at start
        own = make_domain("a.example.test");
        other = make_domain("b.example.test");
        agent = make_extension(own, {"40"});
        queue = make_account(own, {"300"}, "acds");
        foreign_queue = make_account(other, {"300"}, "acds");
        for (int q : {queue, foreign_queue})
            add_row(cobjs, {{cobjs_col::type, "acd"}, {cobjs_col::iu, std::to_string(q)}, {cobjs_col::is, "waiting"},
                            {cobjs_col::from, q == queue ? "\"<b>x</b>\" <sip:41@a.example.test>" : "<sip:77@b.example.test>"},
                            {cobjs_col::domain, std::to_string(q == queue ? own : other)}});
    }
    void TearDown() override
    {
        cobjs.clear();
        legs.clear();
        cdri.clear();
        acds.clear();
        set_registry_value(setting::cdr_list_size, str());
        template_test::fixture::TearDown();
    }
    std::string rendered(const std::string& text, session::session_t type, int domain) REQUIRES(ctrl_run_mutex)
    {
        current_session().type = type;
        request.domain = domain;
        request.page_parts.clear();
        render_page(request, value_of(text), str("usr_queue.htm"));
        return joined(request);
    }
    int own = 0, other = 0, agent = 0, queue = 0, foreign_queue = 0;
};

TEST_F(queue_call_keywords, call_objects_only_for_the_system_administrators)
{
    const struct {
        session::session_t type;
        bool listed;
    } cases[] = {
        {session::super_admin, true}, {session::system_admin, true}, {session::domain_admin, false}, {session::user, false}};
    for (const auto& c : cases) {
        system_log_capture log({log_category::WEBSERVER});
        log_in(c.type);
        const std::string listing = rendered("{ssi call_objects}", c.type, own);
        EXPECT_EQ(count(listing, "cobj="), c.listed ? 2 : 0) << c.type;
        EXPECT_EQ(log.has("Unknown SSI command call_objects"), !c.listed) << c.type;
        EXPECT_FALSE(has(listing, "<b>x")) << listing;
    }
}

TEST_F(queue_call_keywords, queue_calls_only_of_the_sessions_domain)
{
    const std::string own_queue = std::to_string(queue), their_queue = std::to_string(foreign_queue);
    const std::string agent_id = std::to_string(agent);
    const struct {
        session::session_t type;
        const char* id;
        const char* chosen_queue;
        int rows;
        bool escaped_caller;
    } cases[] = {
        {session::user, agent_id.c_str(), own_queue.c_str(), 1, true},
        {session::user, agent_id.c_str(), "", 0, false},
        {session::user, agent_id.c_str(), their_queue.c_str(), 0, false},
        {session::domain_admin, agent_id.c_str(), their_queue.c_str(), 0, false},
        {session::system_admin, agent_id.c_str(), their_queue.c_str(), 1, false},
        {session::user, own_queue.c_str(), "", 1, true},
        {session::user, their_queue.c_str(), "", 0, false},
    };
    for (const auto& c : cases) {
        log_in(c.type, {{"id", c.id}, {"queue", c.chosen_queue}, {"domain", std::to_string(own).c_str()}});
        const std::string rows = rendered("{ssi queue_list up ring wait}", c.type, own);
        EXPECT_EQ(count(rows, "<tr>"), c.rows) << c.type << " " << c.id << " " << c.chosen_queue;
        EXPECT_EQ(has(rows, "&#60;b&#62;x&#60;/b&#62;"), c.escaped_caller) << rows;
        EXPECT_FALSE(has(rows, "<b>")) << rows;
    }
}

TEST_F(queue_call_keywords, queue_history_and_figures_of_the_queues_own_page)
{
    for (int i = 0; i < 7; i++) add_row(cdri, {{cdri_col::u, std::to_string(queue)}, {cdri_col::f, "<b>x</b>"}, {cdri_col::dt, "61000"}});
    add_row(cdri, {{cdri_col::u, std::to_string(foreign_queue)}, {cdri_col::f, "theirs"}});
    set_registry_value(setting::cdr_list_size, str("5"));
    const struct {
        session::session_t type;
        int id;
        int domain;
        int rows;
    } cases[] = {
        {session::user, queue, own, 5},
        {session::user, foreign_queue, own, 0},
        {session::system_admin, foreign_queue, 0, 1},
        {session::user, agent, own, 0},
        {session::user, 0, own, 0},
    };
    for (const auto& c : cases) {
        log_in(c.type, {{"id", std::to_string(c.id).c_str()}});
        const std::string rows = rendered("{ssi queue_history}", c.type, c.domain);
        EXPECT_EQ(count(rows, "<tr>"), c.rows) << c.type << " " << c.id;
        EXPECT_FALSE(has(rows, "<b>")) << rows;
        EXPECT_EQ(rendered("{ssi queue_agents}", c.type, c.domain), "");
        EXPECT_EQ(current_session().variables.count(str("total_talk")), c.rows > 0 ? 1u : 0u) << c.type << " " << c.id;
    }
    // Asked for its rows, the report writes one per listed agent, the
    // agent's name escaped, for the queue's own domain only.
    extensions.set(users.get(agent, users_col::id).to_int(), extensions_col::first_name, str("<i>Ann</i>"), false);
    const int settings = acds.add(false);
    users.set(queue, users_col::id, str(settings, 1), false);
    acds.set(settings, acds_col::all_agents, str("40"), false);
    log_in(session::domain_admin, {{"id", std::to_string(queue).c_str()}});
    const std::string rows = rendered("{ssi queue_agents rows}", session::domain_admin, own);
    EXPECT_EQ(count(rows, "<tr>"), 1) << rows;
    EXPECT_TRUE(has(rows, "<td>40</td>")) << rows;
    EXPECT_FALSE(has(rows, "<i>")) << rows;
    log_in(session::domain_admin, {{"id", std::to_string(foreign_queue).c_str()}});
    EXPECT_EQ(rendered("{ssi queue_agents rows}", session::domain_admin, own), "");
    set_registry_value(setting::cdr_list_size, str("many"));
    log_in(session::user, {{"id", std::to_string(queue).c_str()}});
    EXPECT_EQ(count(rendered("{ssi queue_history}", session::user, own), "<tr>"), 7);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
