// remote_call.htm and call_state.htm through the router: which credentials
// start a call (the page is served) and which are refused (the Basic
// challenge, counted against the address), the signed link's window, and
// the external call state an outside program sets and ends.
#include "web/server/click_to_call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/text/encoding.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "tests/web/server/login_fixture.h"

namespace login_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

// The status code of a reply; 0 for none.
int code_of(const std::string& reply)
{
    return reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
}

class click_to_call : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        set_registry_value(setting::blacklist_attempts, str("1"));
    }
    void TearDown() override
    {
        set_registry_value(setting::presence_auth_token, str());
        login_fixture::TearDown();
    }

    // A user's logged-in session for alice, with its anti-forgery token.
    std::string user_session() REQUIRES(ctrl_run_mutex)
    {
        session s;
        s.type = session::user;
        s.variables[str("id")] = str(alice, 1);
        s.variables[str("domain")] = str(domain, 1);
        s.variables[str("token")] = str("tok3n-of-the-session");
        http_sessions[str("usersession000000001")] = s;
        return "usersession000000001";
    }
    static std::string signed_link(const std::string& dest, int64_t time, const std::string& pass = "alice-pw",
                                   const std::string& src = "")
    {
        const std::string stamp = std::to_string(time);
        return "/remote_call.htm?user=40%40pbx.example.test&dest=" + dest + (src.empty() ? "" : "&src=" + src) +
               "&extension=true&time=" + stamp + "&auth=" +
               text_of(remote_call_signature(str("40@pbx.example.test"), value_of(pass), value_of(dest),
                                             value_of(src), value_of(stamp)));
    }
    static std::string without(std::string text, const std::string& part)
    {
        const size_t at = text.find(part);
        if (at != std::string::npos) text.erase(at, part.size());
        return text;
    }
    static int64_t now() { return int64_t(atimestamp::now().get_time()); }
    // A failure of the address was counted (the tables were cleared before).
    static bool listed(test_connection&) { return authentication_failures_size() > 0; }
};

TEST_F(click_to_call, the_page_is_served_for_good_credentials_and_every_refusal_is_counted)
{
    const std::string session = user_session();
    const std::string basic_name_only =
        "Authorization: Basic " + text_of(base64_encode(str("40:alice-pw"), 2147483647)) + "\r\n";
    const struct {
        const char* label;
        std::string request;
        bool started;
    } cases[] = {
        {"session with its token", get("/remote_call.htm?dest=41&token=tok3n-of-the-session", cookie(session)), true},
        {"session token in the header", get("/remote_call.htm?dest=41", cookie(session) + "X-Token: tok3n-of-the-session\r\n"), true},
        // A page of another site can make the browser send the cookie, not
        // the token.
        {"session without the token", get("/remote_call.htm?dest=41", cookie(session)), false},
        {"session with a wrong token", get("/remote_call.htm?dest=41&token=guess", cookie(session)), false},
        {"session without dest or user", get("/remote_call.htm?token=tok3n-of-the-session", cookie(session)), false},
        {"password in auth", get("/remote_call.htm?user=40%40pbx.example.test&dest=41&auth=40%40pbx.example.test%3aalice-pw"), true},
        {"wrong password", get("/remote_call.htm?user=40%40pbx.example.test&dest=41&auth=40%40pbx.example.test%3abob-pw"), false},
        {"password but no dest", get("/remote_call.htm?user=40%40pbx.example.test&auth=40%40pbx.example.test%3aalice-pw"), false},
        {"name-only Basic header on one domain", get("/remote_call.htm?user=40%40pbx.example.test&dest=41", basic_name_only), true},
        {"unknown account", get("/remote_call.htm?user=49%40pbx.example.test&dest=41&auth=49%40pbx.example.test%3ax"), false},
        {"signed link", get(signed_link("41", now())), true},
        {"signed link with another password", get(signed_link("41", now(), "bob-pw")), false},
        {"signed link with its calling number signed", get(signed_link("41", now(), "alice-pw", "0301234567")), true},
        // Whoever holds a link may not have it ring a number of their
        // choosing first.
        {"signed link with a calling number added", get(signed_link("41", now()) + "&src=0301234567"), false},
        {"signed link with its calling number dropped",
         get(without(signed_link("41", now(), "alice-pw", "0301234567"), "&src=0301234567")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bw_clear_all();
        test_connection connection;
        const std::string reply = exchange(connection, c.request);
        if (c.started) {
            EXPECT_EQ(code_of(reply), 200) << reply;
            EXPECT_NE(body_of(reply).find("page remote_call.htm"), std::string::npos) << reply;
            EXPECT_FALSE(listed(connection));
        } else {
            EXPECT_EQ(code_of(reply), 401) << reply;
            EXPECT_EQ(header_of(reply, "Www-Authenticate").rfind("Basic REALM=", 0), 0u);
            EXPECT_TRUE(listed(connection)) << "a refusal counts against the address";
        }
        // The connection is bound to no session afterwards.
        EXPECT_TRUE(connection.request.session_id.empty());
        EXPECT_EQ(connection.request.user, 0);
    }
}

TEST_F(click_to_call, a_name_only_header_needs_a_single_domain)
{
    make_domain("second.example.test");
    test_connection connection;
    const std::string reply = exchange(connection, get("/remote_call.htm?user=40%40pbx.example.test&dest=41",
                                                       "Authorization: Basic " +
                                                           text_of(base64_encode(str("40:alice-pw"), 2147483647)) + "\r\n"));
    EXPECT_EQ(code_of(reply), 401);
}

// Two hours from the stamp, and no more than five minutes ahead of now.
TEST_F(click_to_call, a_signed_link_holds_two_hours_and_is_refused_from_too_far_ahead)
{
    const int64_t t = 1'800'000'000;
    const struct {
        int64_t stamp;
        bool holds;
    } cases[] = {
        {t, true},           {t - 7199, true}, {t - 7200, false}, {t - 100000, false},
        {t + 300, true},     {t + 301, false}, {t + 7000, false}, {0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(signed_link_time_holds(c.stamp, t), c.holds) << c.stamp - t;

    test_connection ahead;
    EXPECT_EQ(code_of(exchange(ahead, get(signed_link("41", now() + 3600)))), 401);
    test_connection expired;
    EXPECT_EQ(code_of(exchange(expired, get(signed_link("41", now() - 7200)))), 401);
}

// Moving digits between the destination and the time stamp, or writing
// the stamp another way, gives no link the signer did not make.
TEST_F(click_to_call, a_signed_link_keeps_its_fields_apart_and_its_stamp_in_one_spelling)
{
    const struct {
        const char* time;
        int64_t seconds;
    } stamps[] = {
        {"1765800000", 1765800000}, {"01765800000", -1}, {"0", -1},         {"", -1},
        {"+1765800000", -1},        {"1765800000 ", -1}, {"17658e5", -1},   {"9", 9},
    };
    for (const auto& c : stamps) EXPECT_EQ(signed_link_stamp(str(c.time)), c.seconds) << c.time;
    EXPECT_NE(remote_call_signature(str("40@x"), str("pw"), str("+4930120"), str(), str("1765800000")),
              remote_call_signature(str("40@x"), str("pw"), str("+493012"), str(), str("01765800000")));
    EXPECT_NE(remote_call_signature(str("40@x"), str("pw"), str("41"), str("5"), str("1765800000")),
              remote_call_signature(str("40@x"), str("pw"), str("415"), str(), str("1765800000")));

    // A link the address book signed for 4130, presented as 413 with the
    // stamp behind a zero.
    const std::string link = text_of(click_to_dial_link(alice, str("4130")));
    const size_t query = link.find("remote_call.htm?");
    const size_t dest = link.find("dest=4130&");
    const size_t time = link.find("&time=");
    ASSERT_NE(query, std::string::npos);
    ASSERT_NE(dest, std::string::npos) << link;
    ASSERT_NE(time, std::string::npos) << link;
    std::string moved = link;
    moved.replace(time, 6, "&time=0");
    moved.replace(dest, 10, "dest=413&");
    test_connection shifted;
    EXPECT_EQ(code_of(exchange(shifted, get("/" + moved.substr(query)))), 401) << moved;
    test_connection original;
    EXPECT_EQ(code_of(exchange(original, get("/" + link.substr(query)))), 200) << link;
}

TEST_F(click_to_call, an_outside_program_sets_and_ends_the_external_call_state)
{
    domains.set(domain, domains_col::max_call_duration, str("600"), false);
    const auto value = [&](extensions_col column) REQUIRES(ctrl_run_mutex) {
        return text_of(get_extension_value(alice, column));
    };
    test_connection set;
    EXPECT_EQ(code_of(exchange(set, get("/call_state.htm?domain=pbx.example.test&user=40&password=alice-pw&number=5551234"))),
              200);
    EXPECT_EQ(value(extensions_col::extcall), "5551234");
    // Without "expires" the state lasts the domain's longest call.
    const rtimestamp until(value_of(value(extensions_col::extts)));
    rtimestamp low = rtimestamp::now();
    low += rtimestamp::s2ticks(590);
    rtimestamp high = rtimestamp::now();
    high += rtimestamp::s2ticks(601);
    EXPECT_TRUE(low < until && until < high);

    test_connection end;
    EXPECT_EQ(code_of(exchange(end, get("/call_state.htm?domain=pbx.example.test&user=40&password=alice-pw&number="))),
              200);
    EXPECT_EQ(value(extensions_col::extcall), "");
    EXPECT_EQ(value(extensions_col::extts), "");
}

TEST_F(click_to_call, call_state_refuses_alike_and_counts_the_guess)
{
    const struct {
        const char* label;
        const char* target;
        const char* token_setting;
        int status;
    } cases[] = {
        {"token", "/call_state.htm?domain=pbx.example.test&user=40&token=shared-t0ken&number=1", "shared-t0ken", 200},
        {"wrong password", "/call_state.htm?domain=pbx.example.test&user=40&password=bob-pw&number=1", "", 404},
        {"empty token with none set", "/call_state.htm?domain=pbx.example.test&user=40&token=&number=1", "", 404},
        {"unknown user", "/call_state.htm?domain=pbx.example.test&user=49&password=alice-pw", "", 404},
        {"unknown domain", "/call_state.htm?domain=nowhere.test&user=40&password=alice-pw", "", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bw_clear_all();
        set_registry_value(setting::presence_auth_token, str(c.token_setting));
        test_connection connection;
        const std::string reply = exchange(connection, get(c.target));
        EXPECT_EQ(code_of(reply), c.status) << reply;
        EXPECT_EQ(listed(connection), c.status != 200);
        if (c.status == 404) {
            EXPECT_NE(reply.find("Please provide the parameters"), std::string::npos);
        }
    }
}

TEST_F(click_to_call, address_book_links_are_signed_for_two_hours)
{
    // Relative to the page, even where a root for mails is configured.
    set_registry_value(setting::c2d_root, str("http://localhost"));
    const std::string link = text_of(click_to_dial_link(alice, str("41")));
    const size_t query = link.find("remote_call.htm?");
    ASSERT_EQ(query, 0u) << link;
    test_connection connection;
    const std::string reply = exchange(connection, get("/" + link.substr(query)));
    EXPECT_EQ(code_of(reply), 200) << link << "\n" << reply;
    set_registry_value(setting::c2d_root, str());
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace login_test
