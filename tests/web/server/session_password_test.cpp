// Sessions bound to the password they signed in with, over the router: a
// change of the stored secret, by whatever writes it, ends the session at
// its next request for each kind of sign-in, and leaves other accounts'
// sessions alone; a session ends at its bound since the sign-in however
// often it is used and whatever "keep me signed in" asks.
#include <gtest/gtest.h>

#include <string>

#include "tests/web/server/login_fixture.h"
#include "web/server/session_password.h"

namespace VANTREL_TEST_FILE_ID {

using namespace login_test;

namespace {

// The clock the router reads while a test drives it.
int64_t test_ns = 1000000000;
rtimestamp test_clock()
{
    rtimestamp at;
    at += test_ns;
    return at;
}

class session_passwords : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        system_admin = admins.add(false);
        admins.set(system_admin, admins_col::name, str("sysadm"), false);
        admins.set(system_admin, admins_col::password, str("sys-pw"), false);
        domain_admin = admins.add(false);
        admins.set(domain_admin, admins_col::name, str("dadm"), false);
        admins.set(domain_admin, admins_col::domain, str(domain, 1), false);
        admins.set(domain_admin, admins_col::password, str("dom-pw"), false);
        test_ns = 1000000000;
        rtimestamp_source = test_clock;
    }
    void TearDown() override
    {
        rtimestamp_source = monotonic_clock;
        login_fixture::TearDown();
    }

    // A sign-in through the form; the new session's id.
    std::string sign_in(const std::string& account, const std::string& password, const std::string& more = "")
        REQUIRES(ctrl_run_mutex)
    {
        test_connection connection;
        const std::string visitor = visit(connection);
        return cookie_id(exchange(connection, post("/login.htm", "login_account=" + account + "&login_password=" +
                                                                     password + more,
                                                   cookie(visitor))));
    }
    // The type of the session a page request with the id is served as.
    std::string served_as(const std::string& id) REQUIRES(ctrl_run_mutex)
    {
        test_connection connection;
        const std::string reply = exchange(connection, get("/page.htm", cookie(id)));
        const size_t type = reply.find(" type ");
        // Without a type the page was not rendered for a session at all:
        // the answer is a stranger's, whatever it is.
        return type == std::string::npos ? status_of(reply) : reply.substr(type + 6, 1);
    }
    void set_web_pass(int account, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), extensions_col::web_pass, str(value), false);
    }

    // Writes a new secret for the kind of sign-in as an import or a
    // restore would: straight into the row, no face of the web server told.
    void change_secret(session::session_t type) REQUIRES(ctrl_run_mutex)
    {
        if (type == session::user) set_web_pass(alice, "alice-new");
        else if (type == session::domain_admin) admins.set(domain_admin, admins_col::password, str("dom-new"), false);
        else if (type == session::system_admin) admins.set(system_admin, admins_col::password, str("sys-new"), false);
        else set_registry_value(setting::pw_pass, md5_hex(str("root-new")));
    }

    int system_admin = 0;
    int domain_admin = 0;
};

TEST_F(session_passwords, a_changed_password_ends_the_sessions_it_opened_and_no_others)
{
    const std::string user = std::to_string(int(session::user));
    // A session that ended is answered as one that never was.
    const std::string nobody = served_as("00000000000000000000");
    const struct {
        const char* account;
        const char* password;
        session::session_t type;
    } cases[] = {
        {"40", "alice-pw", session::user},
        {"dadm", "dom-pw", session::domain_admin},
        {"sysadm", "sys-pw", session::system_admin},
        {"root", "root-pw", session::super_admin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const std::string first = sign_in(c.account, c.password);
        const std::string second = sign_in(c.account, c.password);
        const std::string bystander = sign_in("41", "bob-pw");
        ASSERT_EQ(served_as(first), std::to_string(int(c.type)));
        ASSERT_EQ(served_as(second), std::to_string(int(c.type)));
        // The digest kept is not the password, nor its MD5.
        const str& stamp = get_session(str(first.c_str())).password_stamp;
        EXPECT_FALSE(stamp.empty());
        EXPECT_NE(stamp, str(c.password));
        EXPECT_NE(stamp, md5_hex(str(c.password)));

        change_secret(c.type);
        EXPECT_EQ(served_as(first), nobody);
        EXPECT_FALSE(session_exists(str(first.c_str())));
        EXPECT_EQ(served_as(second), nobody);
        EXPECT_EQ(served_as(bystander), user);
    }
    // The same password written again is no change.
    const std::string kept = sign_in("41", "bob-pw");
    set_web_pass(bob, "bob-pw");
    EXPECT_EQ(served_as(kept), user);
    // Clearing the web password ends the sessions too.
    set_web_pass(bob, "");
    EXPECT_EQ(served_as(kept), nobody);
}

TEST_F(session_passwords, a_session_ends_at_its_bound_since_the_sign_in_however_it_is_used)
{
    set_registry_value(setting::session_timeout, str("3600"));
    set_registry_value(setting::cookie_duration, str("2592000"));
    const std::string user = std::to_string(int(session::user));
    const std::string admin = std::to_string(int(session::domain_admin));
    const std::string nobody = served_as("00000000000000000000");
    // "Keep me signed in": used every half hour, and left alone for a day.
    const std::string kept = sign_in("40", "alice-pw", "&login_cookie=true");
    const std::string busy = sign_in("41", "bob-pw");
    const std::string administrator = sign_in("dadm", "dom-pw", "&login_cookie=true");
    ASSERT_EQ(served_as(kept), user);
    ASSERT_EQ(served_as(administrator), admin);
    const int64_t half_hour = rtimestamp::s2ticks(1800);
    for (int64_t spent = 0; spent + half_hour < rtimestamp::s2ticks(longest_admin_session_seconds); spent += half_hour) {
        test_ns += half_hour;
        ASSERT_EQ(served_as(busy), user);
        ASSERT_EQ(served_as(administrator), admin);
    }
    test_ns += half_hour;
    EXPECT_EQ(served_as(administrator), nobody);
    EXPECT_EQ(served_as(busy), user);
    // A day without use: the kept session still stands, the busy one has
    // expired by its idle time (its timer, not the bound, ends it).
    test_ns += rtimestamp::s2ticks(24 * 3600);
    EXPECT_EQ(served_as(kept), user);
    // At a week since its sign-in it ends, used or not.
    test_ns = 1000000000 + rtimestamp::s2ticks(longest_user_session_seconds) - rtimestamp::s2ticks(60);
    EXPECT_EQ(served_as(kept), user);
    test_ns += rtimestamp::s2ticks(120);
    EXPECT_EQ(served_as(kept), nobody);
    // The renewal never arms the expiry beyond the bound.
    const std::string fresh = sign_in("40", "alice-pw", "&login_cookie=true");
    EXPECT_LE(session_seconds_left(get_session(str(fresh.c_str()))), longest_user_session_seconds);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
