// The language a session uses and the template fields of its account.
#include "web/server/session_language.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using session_fields = accounts_fixture;

TEST_F(session_fields, a_session_without_a_language_and_an_unknown_id_speak_english_only)
{
    http_sessions[str("de")].variables[str("lang")] = str("de");
    http_sessions[str("none")];
    const struct {
        const char* id;
        const char* code;
        bool result;
    } cases[] = {
        {"de", "de", true}, {"de", "en", false}, {"none", "en", true},
        {"none", "", false}, {"gone", "en", true}, {"gone", "de", false},
    };
    for (const auto& c : cases) EXPECT_EQ(session_lang_is(str(c.id), str(c.code)), c.result) << c.id << " " << c.code;
    http_sessions.clear();
}

TEST_F(session_fields, a_field_reads_the_accounts_own_row_or_a_readable_table_by_a_variable)
{
    const int domain = make_domain("pbx.example.test");
    const int account = make_extension(domain, {"40"});
    const int row = users.get(account, users_col::id).to_int();
    extensions.set(row, extensions_col::cfa, str("123"), false);
    extensions.set(row, extensions_col::web_pass, str("secret"), false);
    users.set(account, users_col::location, str("Lab"), false);
    session web;
    web.variables[str("id")] = str(account, 1);
    web.variables[str("domain")] = str(domain, 1);
    web.variables[str("zero")] = str("0");
    const struct {
        const char* field;
        const char* value;
    } cases[] = {
        {"any:cfa", "123"},
        {"::any::cfa", "123"},
        {"users:location:id", "Lab"},
        {"domains:name:domain", "pbx.example.test"},
        // Encrypted columns, tables a page may not name, rows below 1, a
        // table:column:row text without its column.
        {"any:web_pass", ""},
        {"extensions:web_pass:id", ""},
        {"admins:password:id", ""},
        {"nosuch:cfa:id", ""},
        {"users:location:zero", ""},
        {"users:location:unset", ""},
        {":cfa", ""},
        {"any:", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(get_session_field(web, str(c.field)), str(c.value)) << c.field;
    web.variables[str("id")] = str("0");
    EXPECT_EQ(get_session_field(web, str("any:cfa")), str());
}

// A row of a domain the super administrator hid reads, for another system
// administrator, as a row that is not there; he himself reads it.
TEST_F(session_fields, a_field_of_a_hidden_domains_row_reads_as_a_missing_one)
{
    const int domain = make_domain("hidden.example.test");
    domains.set(domain, domains_col::visible, str("false"), false);
    const int account = make_extension(domain, {"50"});
    users.set(account, users_col::location, str("Lab"), false);
    session web;
    web.type = session::system_admin;
    web.variables[str("domain")] = str(domain, 1);
    web.variables[str("account")] = str(account, 1);
    web.variables[str("missing")] = str(account + 50, 1);
    EXPECT_EQ(get_session_field(web, str("domains:name:domain")), str());
    EXPECT_EQ(get_session_field(web, str("users:location:account")),
              get_session_field(web, str("users:location:missing")));
    web.type = session::super_admin;
    EXPECT_EQ(get_session_field(web, str("domains:name:domain")), str("hidden.example.test"));
    EXPECT_EQ(get_session_field(web, str("users:location:account")), str("Lab"));
}

TEST(files_from_pages, no_request_may_name_a_file_of_the_server)
{
    http_request request;
    EXPECT_FALSE(may_access_files(request));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
