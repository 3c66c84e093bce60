// Authentication of phones and extensions by client certificate and Basic
// credentials, as a table over real domain, account and "macs" rows: which
// credentials open which account, where the domain comes from, passwords
// with ':', empty passwords, the provisioning password's paths, and which
// refusals hold the reply.
#include "web/server/http_authentication.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/encoding.h"
#include "crypto/tls/tls.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "web/server/connection.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str basic(const std::string& credentials)
{
    return str("Basic ") + base64_encode(str(credentials.c_str()), 2147483647);
}

class http_authentication : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        pbx = make_domain("pbx.example");
        create_domain(names_of({"other.example", "localhost"}));
        other = find_domain_exact(str("other.example"));
        domains.set(pbx, domains_col::prov_pass, str("prov-secret"), false);
        domains.set(other, domains_col::prov_pass, str(), false);
        ext201 = make_extension(pbx, {"201"});
        ext202 = make_extension(pbx, {"202"});
        ext401 = make_extension(other, {"401"});
        hunt = make_account(pbx, {"300"}, "hunts");
        put_web_password(ext201, "w3b:pa:ss");
        put_web_password(ext202, "");
        put_web_password(ext401, "four");
        add_mac("0004F2ABCDEF", ext201, "macpass");
        // One address on two rows: either password opens its own row.
        add_mac("0004F2000001", ext201, "first");
        add_mac("0004F2000001", ext202, "second");
        // The same password on two rows: the lower row wins.
        add_mac("0004F2000002", ext401, "same");
        add_mac("0004F2000002", ext202, "same");
        // A row without a password opens nothing.
        add_mac("0004F2000003", ext202, "");
    }

    void put_web_password(int account, const char* password) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), extensions_col::web_pass, str(password), false);
    }
    void add_mac(const char* address, int account, const char* password) REQUIRES(ctrl_run_mutex)
    {
        const int row = macs.add(false);
        macs.set(row, macs_col::adr, str(address), false);
        macs.set(row, macs_col::user, str(account, 1), false);
        macs.set(row, macs_col::pass, str(password), false);
    }

    int pbx = 0, other = 0, ext201 = 0, ext202 = 0, ext401 = 0, hunt = 0;
};

TEST_F(http_authentication, basic_credentials_open_the_account_they_prove)
{
    enum account_name { none, e201, e202, e401 };
    const struct {
        const char* name;
        std::string authorization;
        const char* host;
        credential_scope scope;
        bool accepted;
        account_name account;
        bool mac;
        bool held;
    } cases[] = {
        // Phones by their MAC address, written in any case.
        {"mac row", "0004f2abcdef:macpass", "pbx.example", credential_scope::web, true, e201, true, false},
        {"mac, wrong password", "0004F2ABCDEF:macpass2", "pbx.example", credential_scope::web, false, none, false, true},
        {"mac, first of two rows", "0004F2000001:first", "", credential_scope::web, true, e201, true, false},
        {"mac, second of two rows", "0004F2000001:second", "", credential_scope::web, true, e202, true, false},
        {"mac, shared password", "0004F2000002:same", "", credential_scope::web, true, e401, true, false},
        {"mac row without a password", "0004F2000003:", "pbx.example", credential_scope::web, false, none, false,
         true},
        // Extensions by their web password; ':' belongs to the password.
        {"address and web password", "201@pbx.example:w3b:pa:ss", "", credential_scope::web, true, e201, false,
         false},
        {"password cut at its ':'", "201@pbx.example:w3b", "", credential_scope::web, false, none, false, true},
        {"wrong password", "201@pbx.example:nope", "", credential_scope::web, false, none, false, true},
        {"domain parameter before Host", "201;domain=pbx.example:w3b:pa:ss", "other.example", credential_scope::web,
         true, e201, false, false},
        {"bare name, Host with a port", "201:w3b:pa:ss", "PBX.example:8080", credential_scope::web, true, e201,
         false, false},
        {"bare name, unknown Host: the localhost domain", "401:four", "unknown.example", credential_scope::web, true,
         e401, false, false},
        {"bare name of another domain", "201:w3b:pa:ss", "unknown.example", credential_scope::web, false, none, false,
         true},
        // The provisioning password opens provisioning paths only.
        {"provisioning password for provisioning", "201@pbx.example:prov-secret", "", credential_scope::provisioning,
         true, e201, false, false},
        {"provisioning password for pages", "201@pbx.example:prov-secret", "", credential_scope::web, false, none,
         false, true},
        // Empty passwords match nothing.
        {"empty web password", "202@pbx.example:", "", credential_scope::provisioning, false, none, false, true},
        {"empty provisioning password", "401@other.example:", "", credential_scope::provisioning, false, none, false,
         true},
        // No account of this name to guess at: the same hold; no name, no hold.
        {"account that is no extension", "300@pbx.example:w3b:pa:ss", "", credential_scope::web, false, none, false,
         true},
        {"unknown account", "999@pbx.example:x", "", credential_scope::web, false, none, false, true},
        {"empty user name", ":w3b:pa:ss", "pbx.example", credential_scope::web, false, none, false, false},
        {"no credentials at all", "", "pbx.example", credential_scope::web, false, none, false, false},
    };
    const int ids[] = {0, ext201, ext202, ext401};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_request connection;
        const str headers = str::sprintf("GET /x HTTP/1.1\r\nHost: %S\r\n\r\n", str::make_arg(c.host));
        int32_t account = -1, domain = -1;
        bool mac = true;
        const bool accepted = authenticate_request(connection, headers, basic(c.authorization), c.scope, account,
                                                   domain, mac);
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(account, ids[c.account]);
            EXPECT_EQ(domain, c.account == e401 ? other : pbx);
        }
        EXPECT_EQ(mac, c.mac);
        EXPECT_EQ(connection.suspended(), c.held);
    }
}

TEST_F(http_authentication, without_any_domain_an_empty_user_name_is_held_too)
{
    domain_alias.remove(domain_alias.find(domain_alias_col::name, str("localhost")));
    http_request connection;
    int32_t account = 0, domain = 0;
    bool mac = false;
    EXPECT_FALSE(authenticate_request(connection, str("GET / HTTP/1.1\r\nHost: unknown.example\r\n\r\n"),
                                      basic(":secret"), credential_scope::web, account, domain, mac));
    EXPECT_TRUE(connection.suspended());
}

TEST_F(http_authentication, a_verified_client_certificate_of_a_listed_phone_is_enough)
{
    const struct {
        bool tls;
        const char* identity;
        bool accepted;
    } cases[] = {
        {true, "0004f2abcdef", true},
        // Not on a TLS connection, or a phone not listed: the credentials decide.
        {false, "0004f2abcdef", false},
        {true, "0004f2999999", false},
        {true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        http_request connection;
        connection.is_tls = c.tls;
        connection.tls_session = new tls;
        // What the TLS engine gives once the client's chain verified and it
        // proved its key.
        connection.tls_session->client_info = str(c.identity);
        int32_t account = 0, domain = 0;
        bool mac = true;
        EXPECT_EQ(authenticate_request(connection, str("GET / HTTP/1.1\r\nHost: pbx.example\r\n\r\n"),
                                       basic("201@pbx.example:wrong"), credential_scope::web, account, domain, mac),
                  c.accepted);
        if (c.accepted) {
            EXPECT_EQ(account, ext201);
            EXPECT_EQ(domain, pbx);
            EXPECT_FALSE(connection.suspended());
        }
        EXPECT_FALSE(mac);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
