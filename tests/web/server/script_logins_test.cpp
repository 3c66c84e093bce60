// One-request logins: Basic credentials with "auth" and the super
// administrator's "post.htm", through the router as the wiring joins them.
#include "web/server/script_logins.h"

#include <gtest/gtest.h>

#include "core/text/encoding.h"
#include "tests/web/server/login_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace login_test;

class script_logins : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        domains.set(domain, domains_col::prov_pass, str("prov-secret"), false);
    }
    static std::string basic(const std::string& credentials)
    {
        return "Authorization: Basic " + text_of(base64_encode(value_of(credentials), 2147483647)) + "\r\n";
    }
};

TEST_F(script_logins, basic_credentials_serve_the_page_for_one_request_only)
{
    // "=" of the Base64 padding written as a form writes it.
    const std::string encoded = "NDA6YWxpY2UtcHc%3D";
    ASSERT_EQ(text_of(base64_encode(str("40:alice-pw"), 2147483647)), "NDA6YWxpY2UtcHc=");
    const struct {
        std::string target;
        std::string headers;
        std::string body;
        bool served;
        bool held;
    } cases[] = {
        {"/usr_index.htm?auth=basic", basic("40@pbx.example.test:alice-pw"), "", true, false},
        {"/usr_index.htm?auth=BASIC", basic("40:alice-pw"), "", true, false},
        // The provisioning password opens the phones' files, not pages.
        {"/usr_index.htm?auth=basic", basic("40@pbx.example.test:prov-secret"), "", false, true},
        {"/usr_index.htm?auth=basic", basic("40:bob-pw"), "", false, true},
        // No credentials, or no name, is no guess at any account: only
        // challenged.
        {"/usr_index.htm?auth=basic", "", "", false, false},
        {"/usr_index.htm?auth=basic", basic(":alice-pw"), "", false, false},
        // The parameter form of the credentials comes in the body only.
        {"/usr_index.htm?auth=basic", "", "authorization=" + encoded, true, false},
        {"/usr_index.htm?auth=basic&authorization=" + encoded, "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.headers + c.body);
        test_connection connection;
        const int sessions = get_session_count();
        const std::string reply = exchange(connection, c.body.empty() ? get(c.target, c.headers)
                                                                       : post(c.target, c.body, c.headers));
        EXPECT_EQ(get_session_count(), sessions);
        if (c.served) {
            EXPECT_EQ(body_of(reply), "page usr_index.htm type 3 user " + std::to_string(alice));
            EXPECT_EQ(header_of(reply, "Set-Cookie"), "");
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 401 Unauthorized");
            EXPECT_EQ(header_of(reply, "Www-Authenticate"), "Basic REALM=\"vantrel\"");
        }
        EXPECT_EQ(held, c.held);
    }
}

TEST_F(script_logins, a_script_sets_only_the_fields_a_user_may_set)
{
    const int row = users.get(alice, users_col::id).to_int();
    const struct {
        const char* name;
        const char* value;
        extensions_col column;
        const char* stored;
    } cases[] = {
        {"cfa", "123", extensions_col::cfa, "123"},
        {"dnd", "true", extensions_col::dnd, "true"},
        {"web_pass", "mine", extensions_col::web_pass, "alice-pw"},
        {"admin", "true", extensions_col::admin, ""},
        {"dial_plan", "9", extensions_col::dial_plan, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_connection connection;
        const std::string reply = exchange(
            connection, get(std::string("/usr_index.htm?auth=basic&name=") + c.name + "&value=" + c.value,
                            basic("40:alice-pw")));
        EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
        EXPECT_EQ(extensions.get(row, c.column), str(c.stored));
    }
    EXPECT_EQ(extlog.select(extlog_col::m, str("Set parameter cfa to 123")).size(), 1u);
}

TEST_F(script_logins, post_htm_needs_the_super_administrators_credentials_in_the_body)
{
    const struct {
        std::string target;
        std::string body;
        bool accepted;
        bool counted;
    } cases[] = {
        {"/post.htm", "user=root&pass=root-pw&file=reg_status.htm", true, false},
        {"/post.htm?pass=root-pw", "user=root&file=reg_status.htm", false, true},
        {"/post.htm", "user=root&pass=wrong&file=reg_status.htm", false, true},
        {"/post.htm", "user=admin&pass=root-pw&file=reg_status.htm", false, true},
        // Right credentials, nothing to fetch.
        {"/post.htm", "user=root&pass=root-pw", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        test_connection connection;
        const int sessions = get_session_count();
        const std::string reply = exchange(connection, post(c.target, c.body));
        EXPECT_EQ(get_session_count(), sessions);
        EXPECT_TRUE(connection.request.connection_close);
        if (c.accepted) {
            EXPECT_EQ(body_of(reply), "page reg_status.htm type 0 user 0");
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
            EXPECT_NE(body_of(reply).find("to provide credentals"), std::string::npos);
        }
        EXPECT_EQ(held, c.counted);
    }
    // An empty super administrator password admits nobody.
    set_registry_value(setting::pw_pass, str());
    test_connection connection;
    EXPECT_EQ(status_of(exchange(connection, post("/post.htm", "user=root&pass=&file=reg_status.htm"))),
              "HTTP/1.1 404 Not Found");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
