// The page data keywords through the real engine and frame: who sees the
// lists of every domain, which domain a call table covers for each kind of
// session, the account list's type filter from the template or the
// session, and the bindings and usable trunks only for a request whose
// domain exists.
#include "web/templates/page_data_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class page_data_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        declare_large_tables();
        for (const char* name : {"a.example.test", "b.example.test"}) {
            const int domain = domains.add(false);
            domains.set(domain, domains_col::name, str(name), false);
            const int alias = domain_alias.add(false);
            domain_alias.set(alias, domain_alias_col::name, str(name), false);
            domain_alias.set(alias, domain_alias_col::domain, str(domain, 1), false);
            const int call = cobjs.add(false);
            cobjs.set(call, cobjs_col::domain, str(domain, 1), false);
            cobjs.set(call, cobjs_col::from, str::sprintf("<sip:4%d@%S>", str::make_arg(domain), str::make_arg(name)),
                      false);
            const int record = cdrt.add(false);
            cdrt.set(record, cdrt_col::d, str(domain, 1), false);
            cdrt.set(record, cdrt_col::cid, str::sprintf("call-%d", str::make_arg(domain)), false);
            for (const char* type : {"extensions", "hunts"}) {
                const int account = users.add(false);
                users.set(account, users_col::domain, str(domain, 1), false);
                users.set(account, users_col::type, str(type), false);
            }
            const int binding = registrations.add(false);
            registrations.set(binding, registrations_col::domain, str(domain, 1), false);
            registrations.set(binding, registrations_col::user_agent, str::sprintf("phone-%d", str::make_arg(domain)), false);
        }
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cobjs.clear();
        cdrt.clear();
        registrations.clear();
        trunks.clear();
        fixture::TearDown();
    }
    std::string rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str("p.htm"));
        return joined(request);
    }
    static int count(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

TEST_F(page_data_keywords, the_lists_of_every_domain_are_for_the_system_administrators)
{
    system_log_capture log({log_category::WEBSERVER});
    const struct {
        session::session_t type;
        bool shown;
    } sessions[] = {{session::super_admin, true}, {session::system_admin, true}, {session::domain_admin, false},
                    {session::user, false}};
    for (const auto& each : sessions) {
        SCOPED_TRACE(int(each.type));
        log_in(each.type);
        request.domain = 1;
        const std::string json = rendered("{ssi json_domains}");
        const std::string table = rendered("{ssi domain_list go.htm edit.htm}");
        const std::string box = rendered("{ssi domain_other_name_list go.htm}");
        if (each.shown) {
            EXPECT_EQ(count(json, "\"id\":"), 2) << json;
            EXPECT_EQ(count(table, "go.htm?gotodomain="), 2) << table;
            EXPECT_EQ(count(box, "go.htm?gotodomain=2"), 1) << box;
            EXPECT_EQ(count(box, "gotodomain=1"), 0) << box;
        } else {
            EXPECT_EQ(json + table + box, "");
            EXPECT_EQ(log.level_of("Unknown SSI command json_domains"), 1);
            EXPECT_EQ(log.level_of("Unknown SSI command domain_list"), 1);
        }
    }
}

TEST_F(page_data_keywords, call_tables_cover_every_domain_only_for_the_system_administrators)
{
    const struct {
        session::session_t type;
        const char* include;
        int calls;
    } cases[] = {
        {session::super_admin, "{ssi call_list}", 2},      {session::super_admin, "{ssi call_list domain}", 1},
        {session::domain_admin, "{ssi call_list}", 1},     {session::user, "{ssi call_list}", 1},
        {session::system_admin, "{ssi call_history}", 2}, {session::system_admin, "{ssi call_history x}", 1},
        {session::domain_admin, "{ssi call_history}", 1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.include);
        log_in(each.type);
        request.domain = 2;
        const std::string rows = rendered(each.include);
        EXPECT_EQ(count(rows, "<tr>"), each.calls) << rows;
        // The request's own domain is always among them.
        EXPECT_TRUE(rows.find("42") != std::string::npos || rows.find("call-2") != std::string::npos) << rows;
    }
    // The delete control posts the call and the session's token to the page.
    log_in(session::super_admin, {{"token", "tk-calls"}});
    const std::string calls = rendered("{ssi call_list}");
    EXPECT_NE(calls.find("<form class=\"post_control\" method=\"post\" action=\"p.htm\""), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("<input type=\"hidden\" name=\"delete_call\" value=\"1\"><input type=\"hidden\" "
                         "name=\"token\" value=\"tk-calls\">"),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("?delete_call="), std::string::npos) << calls;
}

TEST_F(page_data_keywords, account_list_filter_and_bindings_of_the_request_domain)
{
    session& current = log_in(session::domain_admin);
    request.domain = 1;
    const struct {
        const char* view_type;
        const char* include;
        int accounts;
    } cases[] = {{"", "{ssi json_user_list}", 2},          {"all", "{ssi json_user_list}", 2},
                 {"hunts", "{ssi json_user_list}", 1},      {"hunts", "{ssi json_user_list all}", 2},
                 {"", "{ssi json_user_list extensions}", 1}, {"", "{ssi json_user_list acds}", 0}};
    for (const auto& each : cases) {
        current.variables[str("view_type")] = str(each.view_type);
        const std::string json = rendered(each.include);
        EXPECT_EQ(count(json, "{\"id\":"), each.accounts) << each.include << " " << each.view_type << json;
    }
    const std::string bindings = rendered("{ssi list_registrations}");
    EXPECT_EQ(count(bindings, "phone-1"), 1) << bindings;
    EXPECT_EQ(count(bindings, "phone-2"), 0) << bindings;
    request.domain = 7;
    EXPECT_EQ(rendered("{ssi list_registrations}"), "");
}

TEST_F(page_data_keywords, usable_trunks_of_the_request_domain_only)
{
    log_in(session::domain_admin);
    request.domain = 1;
    EXPECT_EQ(rendered("{ssi list_trunks}"), "[]");
    const struct {
        const char* domain;
        const char* global;
        const char* name;
    } rows[] = {{"1", "", "trunk-a1"}, {"2", "", "trunk-b"}, {"", "true", "trunk-global"}, {"1", "", "trunk-a2"}};
    for (const auto& row : rows) {
        const int trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::domain, str(row.domain), false);
        trunks.set(trunk, trunks_col::global, str(row.global), false);
        trunks.set(trunk, trunks_col::name, str(row.name), false);
    }
    const std::string listed = rendered("{ssi list_trunks}");
    EXPECT_LT(listed.find("trunk-a1"), listed.find("trunk-global")) << listed;
    EXPECT_LT(listed.find("trunk-global"), listed.find("trunk-a2")) << listed;
    EXPECT_EQ(listed.find("trunk-b"), std::string::npos) << listed;
    // A request of no domain, or of one that is gone, lists nothing.
    for (int domain : {0, 7}) {
        request.domain = domain;
        EXPECT_EQ(rendered("{ssi list_trunks}"), "") << domain;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
