// Web sessions: the table and its lookups, the spare session, the
// administrator tests, expiry and renewal under a fake clock, and the ids.
#include "web/server/session.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "web/server/connection.h"
#include "web/server/login.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

int domain_log_lines(int domain)
{
    log_mutex.lock();
    const int lines = int(get_domain_log(domain).entries.size());
    log_mutex.unlock();
    return lines;
}

constexpr int64_t second = 1000000000;

class sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_now_ns = 5000 * second;
        rtimestamp_source = fake_clock;
        init_registry();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        http_sessions.clear();
        http_requests.clear();
        rtimestamp_source = monotonic_clock;
    }

    // Moves the fake clock on and runs what became due.
    static void pass(int seconds) REQUIRES(ctrl_run_mutex)
    {
        fake_now_ns += seconds * second;
        run_due_timers();
    }

    static session logged_in_user(int account, int domain)
    {
        session user_session;
        user_session.type = session::user;
        user_session.variables[str("id")] = str(account, 1);
        user_session.variables[str("domain")] = str(domain, 1);
        return user_session;
    }
};

TEST_F(sessions, an_unknown_id_reads_as_an_empty_spare_that_forgets_what_was_written)
{
    mutex_guard control(ctrl_run_mutex);
    session& spare = get_session(str("nosuchid"));
    EXPECT_EQ(spare.type, session::not_logged_in);
    spare.variables[str("err_web")] = str("left behind");
    spare.type = session::super_admin;
    session& again = get_session(str("another"));
    EXPECT_TRUE(again.variables.empty());
    EXPECT_EQ(again.type, session::not_logged_in);
    EXPECT_FALSE(session_exists(str("nosuchid")));
    EXPECT_EQ(get_session_count(), 0);
    EXPECT_FALSE(is_admin_session(str("nosuchid")));
    EXPECT_FALSE(is_domain_admin_session(str("nosuchid")));
}

TEST_F(sessions, the_administrator_tests_and_the_rights_follow_the_type)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        session::session_t type;
        bool admin;
        bool domain_admin;
        account_requester::rights rights;
    } cases[] = {
        {session::super_admin, true, true, account_requester::rights::super_admin},
        {session::system_admin, true, true, account_requester::rights::system_admin},
        {session::domain_admin, false, true, account_requester::rights::domain_admin},
        {session::user, false, false, account_requester::rights::user},
        {session::not_logged_in, false, false, account_requester::rights::user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        http_sessions.clear();
        session& stored = http_sessions[str("abc")];
        stored.type = c.type;
        stored.variables[str("domain")] = str("7");
        EXPECT_EQ(session::is_admin(c.type), c.admin);
        EXPECT_EQ(is_admin_session(str("abc")), c.admin);
        EXPECT_EQ(is_domain_admin_session(str("abc")), c.domain_admin);
        const account_requester requester = stored.requester();
        EXPECT_EQ(requester.level, c.rights);
        EXPECT_EQ(requester.can_admin_domain(7), c.domain_admin);
        EXPECT_EQ(requester.can_admin_domain(8), c.admin);
    }
}

TEST_F(sessions, ids_are_twenty_characters_of_digits_and_lower_case_letters_and_distinct)
{
    const std::regex form("^[0-9a-z]{20}$");
    std::set<std::string> seen;
    for (int i = 0; i < 10000; i++) {
        const std::string id = text_of(new_session_id());
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 10000u);
}

TEST_F(sessions, an_unused_session_ends_after_the_session_timeout_and_use_renews_it)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    set_registry_value(setting::session_timeout, str("5"));
    http_request connection;
    session user_session = logged_in_user(12, 0);
    const str id = start_session(connection, user_session);
    EXPECT_TRUE(session_exists(id));
    EXPECT_EQ(connection.session_id, id);
    EXPECT_EQ(connection.user, 12);

    // Used every four seconds, it lives on well past five.
    for (int i = 0; i < 5; i++) {
        pass(4);
        ASSERT_TRUE(session_exists(id)) << i;
        refresh_session(id);
    }
    pass(4);
    EXPECT_TRUE(session_exists(id));
    pass(1);
    EXPECT_FALSE(session_exists(id));
    EXPECT_EQ(log.level_of("Remove http session " + text_of(id)), 8);
    // The connection keeps the id, which now names nothing.
    EXPECT_EQ(connection.session_id, id);
    EXPECT_EQ(get_session(id).type, session::not_logged_in);
    // Renewing an ended session does nothing.
    refresh_session(id);
    EXPECT_FALSE(session_exists(id));
}

TEST_F(sessions, the_lifetime_of_a_renewal_is_the_timeout_or_the_minimum_lifetime)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* timeout;
        int min_lifetime;
        int first;
        int renewed;
    } cases[] = {
        {"600", 86400, 600, 86400},
        {"3600", 0, 3600, 3600},
        {"", 0, 3600, 3600},
        {"0", 0, 3600, 3600},
        {"-5", 20, 3600, 3600},
        {"30", 60, 30, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        set_registry_value(setting::session_timeout, str(c.timeout));
        http_request connection;
        session user_session = logged_in_user(1, 0);
        user_session.min_lifetime = c.min_lifetime;
        const str id = start_session(connection, user_session);
        EXPECT_EQ(http_sessions[id].expiry.remaining_seconds(), c.first);
        refresh_session(id);
        EXPECT_EQ(http_sessions[id].expiry.remaining_seconds(), c.renewed);
        http_sessions.clear();
    }
}

TEST_F(sessions, a_login_takes_a_new_id_and_ends_the_visitor_session_it_came_from)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::languages_web, str("de fr"));
    http_request connection;
    const str visitor = start_visitor_session(connection);
    ASSERT_TRUE(session_exists(visitor));
    EXPECT_EQ(get_session(visitor).type, session::not_logged_in);
    EXPECT_EQ(connection.session_id, visitor);

    session user_session = logged_in_user(3, 4);
    user_session.variables[str("lang")] = str("fr");
    const str logged_in = start_session(connection, user_session);
    EXPECT_NE(logged_in, visitor);
    EXPECT_FALSE(session_exists(visitor));
    EXPECT_EQ(connection.session_id, logged_in);
    EXPECT_EQ(connection.user, 3);
    EXPECT_EQ(connection.domain, 4);
    const session& stored = http_sessions[logged_in];
    EXPECT_EQ(stored.type, session::user);
    EXPECT_EQ(stored.variable("lang"), str("fr"));
    EXPECT_FALSE(stored.variable("ipadr").empty());
    // A second login of the same connection takes yet another id; the
    // logged-in session stays until it expires.
    session again = logged_in_user(3, 4);
    const str second_login = start_session(connection, again);
    EXPECT_NE(second_login, logged_in);
    EXPECT_TRUE(session_exists(logged_in));
}

TEST_F(sessions, visitor_sessions_are_bounded_in_number_and_short_lived)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::session_timeout, str("86400"));
    http_request connection;
    const str first = start_visitor_session(connection);
    for (int i = 1; i < max_visitor_sessions; i++) start_visitor_session(connection);
    EXPECT_EQ(get_session_count(), max_visitor_sessions);
    EXPECT_TRUE(session_exists(first));
    // One more: the oldest gives way.
    const str newest = start_visitor_session(connection);
    EXPECT_EQ(get_session_count(), max_visitor_sessions);
    EXPECT_FALSE(session_exists(first));
    EXPECT_TRUE(session_exists(newest));
    // Renewed by its own lifetime, not the logged-in sessions' day.
    refresh_session(newest);
    EXPECT_EQ(http_sessions[newest].expiry.remaining_seconds(), visitor_session_seconds);
    pass(visitor_session_seconds);
    EXPECT_EQ(get_session_count(), 0);
}

TEST_F(sessions, the_removal_is_logged_in_the_domain_log_only_for_a_domain_above_zero)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    for (const char* domain : {"", "0", "9"}) {
        SCOPED_TRACE(domain);
        session& stored = http_sessions[str("expiring")];
        stored.variables[str("domain")] = str(domain);
        set_domain_log_level(9, log_category::WEBSERVER, str("9"));
        set_domain_log_length(9, -1);
        clear_log(9);
        session_expired(str("expiring"));
        EXPECT_FALSE(session_exists(str("expiring")));
        EXPECT_TRUE(log.has("Remove http session expiring"));
        EXPECT_EQ(domain_log_lines(9), std::string(domain) == "9" ? 1 : 0);
    }
}

TEST_F(sessions, a_stored_copy_keeps_the_expiry_of_the_session_built_on_the_stack)
{
    mutex_guard control(ctrl_run_mutex);
    {
        session built;
        built.expiry.callback(http_thread_queue, 30 * second, callback_argument(session_expired, str("kept")));
        http_sessions[str("kept")] = built;
    }
    ASSERT_TRUE(http_sessions[str("kept")].expiry.pending());
    EXPECT_EQ(http_sessions[str("kept")].expiry.remaining_seconds(), 30);
    pass(29);
    EXPECT_TRUE(session_exists(str("kept")));
    pass(1);
    EXPECT_FALSE(session_exists(str("kept")));
}

TEST_F(sessions, binding_a_connection_copies_account_and_domain_or_zero_for_an_unknown_id)
{
    mutex_guard control(ctrl_run_mutex);
    http_sessions[str("known")] = logged_in_user(21, 5);
    http_sessions[str("odd")].variables[str("id")] = str("x1");
    http_request connection;
    connection.set_session(str("known"));
    EXPECT_EQ(connection.user, 21);
    EXPECT_EQ(connection.domain, 5);
    connection.set_session(str("odd"));
    EXPECT_EQ(connection.user, 0);
    connection.set_session(str("gone"));
    EXPECT_EQ(connection.session_id, str("gone"));
    EXPECT_EQ(connection.user, 0);
    EXPECT_EQ(connection.domain, 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
