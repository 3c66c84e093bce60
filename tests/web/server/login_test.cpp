// Logins: the login-name lookup over the domains, the administrator's
// session and the choice of language.
#include "web/server/login.h"

#include <gtest/gtest.h>

#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/settings_util.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/session_language.h"
#include "tests/web/server/login_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using logins = accounts_fixture;

TEST_F(logins, a_login_name_resolves_to_the_account_address_it_stands_for)
{
    // Two domains with their own numbering plans; the lookup walks them in
    // id order and takes the first whose global form names an account.
    const int boston = make_domain("boston.example");
    const int munich = make_domain("munich.example");
    domains.set(boston, domains_col::country_code, str("1"), false);
    domains.set(boston, domains_col::area_code, str("617"), false);
    domains.set(munich, domains_col::country_code, str("49"), false);
    domains.set(munich, domains_col::area_code, str("089"), false);
    make_extension(boston, {"40", "+16175550140"});
    make_extension(munich, {"41", "+49895550141"});
    // The same global number in both: the lower domain id wins.
    make_extension(boston, {"50", "+4989555015"});
    make_extension(munich, {"51", "+4989555015"});

    const struct {
        const char* name;
        const char* host;
        const char* address;
    } cases[] = {
        // Empty, or an address already: as it is.
        {"", "pbx.example", ""},
        {"40@boston.example", "munich.example", "40@boston.example"},
        // Shorter than six characters: an extension of the host's domain,
        // without a search.
        {"12345", "pbx.example", "12345@pbx.example"},
        {"40", "munich.example", "40@munich.example"},
        // Local forms in the domain's own plan.
        {"6175550140", "pbx.example", "40@boston.example"},
        {"(617) 555-0140", "pbx.example", "40@boston.example"},
        {"+16175550140", "pbx.example", "40@boston.example"},
        {"5550141", "pbx.example", "41@munich.example"},
        {"089 5550141", "pbx.example", "41@munich.example"},
        {"+4989555015", "pbx.example", "50@boston.example"},
        // A long national number no domain knows, or no number at all.
        {"2125550199", "pbx.example", "2125550199@pbx.example"},
        {"anna.smith", "boston.example", "anna.smith@boston.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_user_by_number(str(c.name), str(c.host)), str(c.address)) << c.name;
    }
}

TEST_F(logins, an_administrator_session_takes_its_level_and_language_and_clears_the_failures)
{
    const struct {
        int admin_row;
        const char* language;
        const char* system_language;
        const char* languages;
        session::session_t type;
        const char* lang;
    } cases[] = {
        {0, "fr", "en", "en fr", session::super_admin, "fr"},
        {4, "", "", "", session::system_admin, "en"},
        {4, "", "", "de fr", session::system_admin, "de"},
        {0, "", "fr", "de fr", session::super_admin, "fr"},
        {2, "it", "en", "en", session::system_admin, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.admin_row);
        set_registry_value(setting::language_web, str(c.system_language));
        set_registry_value(setting::languages_web, str(c.languages));
        http_request connection;
        session admin_session;
        admin_session.variables[str("reg_link")] = str("reg_status.htm");
        EXPECT_EQ(setup_admin_session(connection, admin_session, str(c.language), c.admin_row),
                  str("reg_status.htm"));
        EXPECT_EQ(admin_session.type, c.type);
        EXPECT_EQ(admin_session.admin, c.admin_row);
        EXPECT_EQ(admin_session.variable("lang"), str(c.lang));
    }
}

TEST_F(logins, a_language_is_kept_when_listed_and_otherwise_becomes_the_first_entry)
{
    const struct {
        const char* list;
        const char* language;
        const char* chosen;
    } cases[] = {
        {"en de fr", "de", "de"}, {"en de fr", "it", "en"}, {"  de\tfr ", "fr", "fr"},
        {"de fr", "", "de"},      {"", "it", "it"},         {"de", "de-at", "de"},
    };
    for (const auto& c : cases) {
        str language(c.language);
        choose_language(str(c.list), language);
        EXPECT_EQ(language, str(c.chosen)) << c.list << " / " << c.language;
    }
}

}  // namespace

namespace {

using namespace login_test;

const char* const mobile = "User-Agent: Mozilla/5.0 (Linux; Android 13) Mobile Safari\r\n";

class login_form : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        const int system_admin = admins.add(false);
        admins.set(system_admin, admins_col::name, str("sysadm"), false);
        admins.set(system_admin, admins_col::password, str("sys-pw"), false);
        const int domain_admin = admins.add(false);
        admins.set(domain_admin, admins_col::name, str("dadm"), false);
        admins.set(domain_admin, admins_col::domain, str(domain, 1), false);
        admins.set(domain_admin, admins_col::password, str("dom-pw"), false);
    }
};

TEST_F(login_form, each_level_lands_on_its_page_under_a_new_id_with_a_guarded_cookie)
{
    const struct {
        const char* account;
        const char* password;
        session::session_t type;
        const char* location;
    } cases[] = {
        {"root", "root-pw", session::super_admin, "/reg_index.htm"},
        {"sysadm", "sys-pw", session::system_admin, "/reg_index.htm"},
        {"dadm", "dom-pw", session::domain_admin, "/dom_index.htm"},
        {"dadm@pbx.example.test", "dom-pw", session::domain_admin, "/dom_index.htm"},
        {"40", "alice-pw", session::user, "/usr_index.htm"},
        {"41@pbx.example.test", "bob-pw", session::user, "/usr_index.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        test_connection connection;
        const std::string visitor = visit(connection);
        ASSERT_EQ(visitor.size(), 20u);
        ASSERT_EQ(get_session(str(visitor.c_str())).type, session::not_logged_in);

        const std::string reply =
            exchange(connection, post("/login.htm", std::string("login_account=") + c.account +
                                                        "&login_password=" + c.password,
                                      cookie(visitor)));
        EXPECT_EQ(status_of(reply), "HTTP/1.1 302 Moved Temporarily");
        EXPECT_EQ(header_of(reply, "Location"), c.location);
        EXPECT_EQ(header_of(reply, "Set-Cookie").substr(28), "; Path=/; HttpOnly; SameSite=Strict");
        const std::string id = cookie_id(reply);
        ASSERT_EQ(id.size(), 20u);
        EXPECT_NE(id, visitor);
        // The id known before the login is worth nothing after it.
        EXPECT_FALSE(session_exists(str(visitor.c_str())));
        ASSERT_TRUE(session_exists(str(id.c_str())));
        const session& logged_in = get_session(str(id.c_str()));
        EXPECT_EQ(logged_in.type, c.type);
        EXPECT_EQ(logged_in.variable("token").length(), session_token_length);
        // The password typed is kept nowhere in the session.
        for (const auto& [name, value] : logged_in.variables) EXPECT_NE(value, str(c.password)) << text_of(name);
    }
    // A user's session knows its account; a domain administrator's its domain.
    test_connection connection;
    const std::string visitor = visit(connection);
    const std::string id = cookie_id(
        exchange(connection, post("/x.htm", "login_account=40&login_password=alice-pw&lang=de", cookie(visitor))));
    const session& user = get_session(str(id.c_str()));
    EXPECT_EQ(user.variable("id"), str(alice, 1));
    EXPECT_EQ(user.variable("domain"), str(domain, 1));
    EXPECT_EQ(user.variable("login_name"), str("40@pbx.example.test"));
    EXPECT_EQ(user.variable("lang"), str("de"));
}

TEST_F(login_form, every_failed_login_is_answered_late_with_the_login_page_and_changes_nothing)
{
    const struct {
        const char* body;
        const char* target;
    } cases[] = {
        {"login_account=root&login_password=wrong", "/login.htm"},
        {"login_account=sysadm&login_password=", "/login.htm"},
        {"login_account=dadm&login_password=sys-pw", "/login.htm"},
        {"login_account=40&login_password=bob-pw", "/login.htm"},
        {"login_account=nobody&login_password=x", "/login.htm"},
        {"login_account=dadm@nowhere.test&login_password=dom-pw", "/login.htm"},
        // A password in the URL is not taken, even the right one.
        {"login_account=40", "/login.htm?login_password=alice-pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        test_connection connection;
        const std::string visitor = visit(connection);
        const std::string reply = exchange(connection, post(c.target, c.body, cookie(visitor)));
        EXPECT_TRUE(held);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
        EXPECT_EQ(body_of(reply), "page welcome.htm");
        EXPECT_EQ(header_of(reply, "Set-Cookie"), "");
        const session& still = get_session(str(visitor.c_str()));
        EXPECT_EQ(still.type, session::not_logged_in);
        EXPECT_EQ(still.variable("wrong_password"), str("true"));
    }
}

TEST_F(login_form, without_a_super_administrator_password_the_super_administrator_cannot_log_in)
{
    set_registry_value(setting::pw_pass, str());
    for (const char* password : {"", "anything"}) {
        test_connection connection;
        const std::string visitor = visit(connection);
        exchange(connection, post("/login.htm", std::string("login_account=root&login_password=") + password,
                                  cookie(visitor)));
        EXPECT_TRUE(held) << password;
        EXPECT_EQ(get_session(str(visitor.c_str())).type, session::not_logged_in) << password;
    }
}

TEST_F(login_form, failures_weigh_by_the_host_and_list_the_address_at_sixteen_times_the_attempts)
{
    set_registry_value(setting::blacklist_attempts, str("2"));
    const struct {
        const char* host;
        int failures_to_list;
    } cases[] = {
        // A tenant's host weighs 4, any other 16.
        {"pbx.example.test", 8},
        {"unknown.example", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        bw_clear_all();
        for (int i = 1; i <= c.failures_to_list; i++) {
            test_connection connection;
            const std::string visitor = visit(connection);
            const std::string request = std::string("POST /login.htm HTTP/1.1\r\nHost: ") + c.host + "\r\n" +
                                        cookie(visitor) +
                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: 37\r\n\r\nlogin_account=40&login_password=wrong";
            exchange(connection, request);
            EXPECT_EQ(bw_lookup(connection.request.conn.get_peer(), bw_transport::control),
                      i == c.failures_to_list ? -1 : 0)
                << i;
        }
    }
}

TEST_F(login_form, the_phone_number_form_logs_in_as_the_extension_of_the_alias_domain)
{
    const int alias = user_alias.add(false);
    user_alias.set(alias, user_alias_col::name, str("+16175550140"), false);
    user_alias.set(alias, user_alias_col::user, str(alice, 1), false);
    test_connection connection;
    const std::string visitor = visit(connection);
    const std::string reply =
        exchange(connection, post("/login.htm",
                                  "login_account=(617)+555-0140&login_extension=40&login_password=alice-pw",
                                  "Host: other.example\r\n" + cookie(visitor)));
    EXPECT_EQ(header_of(reply, "Location"), "/usr_index.htm");
    EXPECT_EQ(get_session(str(cookie_id(reply).c_str())).variable("id"), str(alice, 1));
}

TEST_F(login_form, the_form_names_the_landing_page_but_never_another_host)
{
    const struct {
        const char* link;
        const char* location;
    } cases[] = {
        {"dom_users.htm", "/dom_users.htm"},
        {"/dom_users.htm?x=1", "/dom_users.htm?x=1"},
        {"", "/dom_index.htm"},
        {"//evil.example/x", "/dom_index.htm"},
        {"/\\evil.example", "/dom_index.htm"},
        {"https://evil.example/", "/dom_index.htm"},
        {"javascript:alert(1)", "/dom_index.htm"},
        // What browsers strip or read as a slash leads elsewhere as well.
        {"/\t/evil.example", "/dom_index.htm"},
        {"/\r\n/evil.example", "/dom_index.htm"},
        {"\t//evil.example", "/dom_index.htm"},
        {"/dom_users.htm\\..\\x", "/dom_index.htm"},
        {"java\tscript:alert(1)", "/dom_index.htm"},
        {"/a/b.htm?next=http://x#y", "/a/b.htm?next=http://x#y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(local_redirect_target(str(c.link), str("dom_index.htm")), str(c.location));
    }
    test_connection connection;
    const std::string visitor = visit(connection);
    const std::string reply = exchange(
        connection, post("/login.htm",
                         "login=1&dom_link=%2F%2Fevil.example&login_account=dadm&login_password=dom-pw",
                         cookie(visitor)));
    EXPECT_EQ(header_of(reply, "Location"), "/dom_index.htm");
}

TEST_F(login_form, signing_out_posts_the_token_and_keeps_the_language_and_the_password_flag)
{
    test_connection connection;
    const std::string visitor = visit(connection);
    const std::string id = cookie_id(
        exchange(connection, post("/login.htm", "login_account=40&login_password=alice-pw&lang=de", cookie(visitor))));
    const std::string token = text_of(get_session(str(id.c_str())).variable("token"));
    ASSERT_FALSE(token.empty());
    const std::string reply = exchange(connection, post("/welcome.htm", "token=" + token, cookie(id)));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 302 Moved Temporarily");
    EXPECT_EQ(header_of(reply, "Location"), "/welcome.htm");
    const session& out = get_session(str(id.c_str()));
    EXPECT_EQ(out.type, session::not_logged_in);
    std::vector<std::string> names;
    for (const auto& [name, value] : out.variables) names.push_back(text_of(name));
    EXPECT_EQ(names, (std::vector<std::string>{"lang", "wrong_password"}));
    EXPECT_EQ(out.variable("lang"), str("de"));
    // The login page the browser is sent to is served to the signed-out session.
    EXPECT_EQ(body_of(exchange(connection, get("/welcome.htm", cookie(id)))), "page welcome.htm");
}

// A link, an image or a page of another site can make the browser ask for
// the login page with the session's cookie, by GET or by a POST it fills
// itself: neither signs out.
TEST_F(login_form, a_request_for_the_login_page_without_the_token_leaves_the_session_signed_in)
{
    const struct {
        const char* account;
        const char* password;
        session::session_t type;
        const char* landing;
    } logins[] = {
        {"root", "root-pw", session::super_admin, "/reg_index.htm"},
        {"dadm", "dom-pw", session::domain_admin, "/dom_index.htm"},
        {"40", "alice-pw", session::user, "/usr_index.htm"},
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(login.account);
        test_connection connection;
        const std::string visitor = visit(connection);
        const std::string id = cookie_id(exchange(
            connection, post("/login.htm",
                             std::string("login_account=") + login.account + "&login_password=" + login.password,
                             cookie(visitor))));
        ASSERT_EQ(get_session(str(id.c_str())).type, login.type);
        const std::string token = text_of(get_session(str(id.c_str())).variable("token"));
        const struct {
            std::string request;
            const char* status;
            const char* location;
        } cases[] = {
            {get("/welcome.htm", cookie(id)), "HTTP/1.1 302 Moved Temporarily", login.landing},
            {get("/phone_login.htm", cookie(id)), "HTTP/1.1 302 Moved Temporarily", login.landing},
            {get("/welcome.htm", std::string(mobile) + cookie(id)), "HTTP/1.1 302 Moved Temporarily", login.landing},
            // A token in the address of a GET is still a GET.
            {get("/welcome.htm?token=" + token, cookie(id)), "HTTP/1.1 302 Moved Temporarily", login.landing},
            {get("/", cookie(id)), "HTTP/1.1 302 Moved Temporarily", login.landing},
            {post("/welcome.htm", "", cookie(id)), "HTTP/1.1 403 Forbidden", nullptr},
            {post("/welcome.htm", "token=" + token.substr(1) + "x", cookie(id)), "HTTP/1.1 403 Forbidden", nullptr},
            {post("/welcome.htm", "token=", cookie(id)), "HTTP/1.1 403 Forbidden", nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.request);
            const std::string reply = exchange(connection, c.request);
            EXPECT_EQ(status_of(reply), c.status);
            if (c.location) {
                EXPECT_EQ(header_of(reply, "Location"), c.location);
            }
            EXPECT_EQ(get_session(str(id.c_str())).type, login.type);
            EXPECT_EQ(get_session(str(id.c_str())).variable("token"), str(token.c_str()));
        }
    }
}

// A phone's browser, or any browser that signed in at the phone-sized
// login page, signs in there again.
TEST_F(login_form, a_session_signed_in_on_a_phone_goes_back_to_the_phone_login_page)
{
    const struct {
        const char* form;
        const char* sign_out_headers;
        const char* location;
    } cases[] = {
        {"", "", "/welcome.htm"},
        {"", mobile, "/phone_login.htm"},
        {"&login_page=phone_login.htm", "", "/phone_login.htm"},
        {"&login_page=phone_login.htm", mobile, "/phone_login.htm"},
        // The field chooses between the two login pages only.
        {"&login_page=%2F%2Fevil.example%2F", "", "/welcome.htm"},
        {"&login_page=dom_index.htm", "", "/welcome.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.sign_out_headers);
        test_connection connection;
        const std::string visitor = visit(connection);
        const std::string id = cookie_id(exchange(
            connection,
            post("/login.htm", std::string("login=true&login_account=40&login_password=alice-pw") + c.form,
                 cookie(visitor))));
        const std::string token = text_of(get_session(str(id.c_str())).variable("token"));
        const std::string reply =
            exchange(connection, post("/welcome.htm", "token=" + token, std::string(c.sign_out_headers) + cookie(id)));
        EXPECT_EQ(header_of(reply, "Location"), c.location);
        EXPECT_EQ(get_session(str(id.c_str())).type, session::not_logged_in);
    }
    // A session signed in at the phone page that signs in again at the
    // desktop one goes back to the desktop one.
    test_connection connection;
    const std::string visitor = visit(connection);
    const std::string id = cookie_id(exchange(
        connection, post("/login.htm", "login=true&login_account=40&login_password=alice-pw&login_page=phone_login.htm",
                         cookie(visitor))));
    std::string token = text_of(get_session(str(id.c_str())).variable("token"));
    exchange(connection, post("/welcome.htm", "token=" + token, cookie(id)));
    const std::string again = cookie_id(
        exchange(connection, post("/login.htm", "login=true&login_account=40&login_password=alice-pw", cookie(id))));
    token = text_of(get_session(str(again.c_str())).variable("token"));
    EXPECT_EQ(header_of(exchange(connection, post("/phone_login.htm", "token=" + token, cookie(again))), "Location"),
              "/welcome.htm");
}

TEST_F(login_form, the_parameter_login_takes_its_password_from_the_body_only)
{
    const int system_admin = admins.find(admins_col::name, str("sysadm"));
    ASSERT_GT(system_admin, 0);
    test_connection connection;
    const std::string reply =
        exchange(connection, post("/x.htm?page=reg_status.htm&username=sysadm&user=40", "password=sys-pw"));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(reply).substr(0, 20), "page reg_status.htm ");
    const std::string id = cookie_id(reply);
    ASSERT_EQ(id.size(), 20u);
    const session& admin = get_session(str(id.c_str()));
    EXPECT_EQ(admin.type, session::system_admin);
    EXPECT_EQ(admin.variable("id"), str(alice, 1));
    EXPECT_EQ(admin.variable("login_name"), str("[sysadm@pbx.example.test]"));

    // In the URL the same password logs nobody in: the failure is counted
    // and the router goes on to the visitor's redirect.
    test_connection url_connection;
    const int sessions = get_session_count();
    const std::string refused =
        exchange(url_connection, get("/x.htm?page=reg_status.htm&username=sysadm&password=sys-pw"));
    EXPECT_TRUE(held);
    EXPECT_EQ(status_of(refused), "HTTP/1.1 302 Moved Temporarily");
    EXPECT_EQ(get_session_count(), sessions);

    // A logged-in session's form with fields of those names is no login
    // attempt: not held, and it reaches the session's page.
    const std::string user = cookie_id(exchange(
        url_connection, post("/login.htm", "login_account=40&login_password=alice-pw", cookie(visit(url_connection)))));
    const std::string form = exchange(url_connection, get("/x.htm?page=a&username=b&password=c", cookie(user)));
    EXPECT_FALSE(held);
    EXPECT_EQ(status_of(form), "HTTP/1.1 200 Ok");
    // Naming an administrator is a guess at that password, logged in or not.
    exchange(url_connection, post("/x.htm?page=a&username=sysadm", "password=wrong", cookie(user)));
    EXPECT_TRUE(held);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
