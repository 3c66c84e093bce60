// The list keywords through the real engine and frame: which sessions the
// administrators' lists answer (others end as unknown keywords), the
// defaults of their number words, which accounts' and domains' rows the
// account lists take from the session and the request, and the account
// lists that write nothing at all without an open account.
#include "web/templates/page_list_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "tests/support/table_row_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class page_list_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        declare_large_tables();
        for (int i = 1; i <= 12; i++) add_row(mohs, {{mohs_col::name, "m" + std::to_string(100 + i)}});
        add_row(webpages, {{webpages_col::name, "system.htm"}});
        add_row(webpages, {{webpages_col::name, "domain.htm"}, {webpages_col::domain, "3"}});
        add_row(webpages, {{webpages_col::name, "mine.htm"}, {webpages_col::domain, "3"}, {webpages_col::user, "7"}});
        request.domain = 3;
        request.user = 7;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        mohs.clear();
        outbounds.clear();
        schedules.clear();
        messages.clear();
        cdre.clear();
        recs.clear();
        cdri.clear();
        fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, value_of(text), str("p.htm"));
        return joined(request);
    }
    static int rows_in(const std::string& text)
    {
        int n = 0;
        for (size_t at = text.find("<tr"); at != std::string::npos; at = text.find("<tr", at + 1)) n++;
        return n;
    }
};

TEST_F(page_list_keywords, the_administrators_lists_answer_only_their_sessions)
{
    const char* const includes[] = {"{ssi buckets}", "{ssi did_list}", "{ssi get_column mohs name}",
                                    "{ssi custom_templates_list}"};
    for (session::session_t type : {session::domain_admin, session::user}) {
        log_in(type);
        for (const char* include : includes) {
            system_log_capture log({log_category::WEBSERVER});
            EXPECT_EQ(rendered(include), "") << include << " " << int(type);
            const std::string keyword = std::string(include).substr(5, std::string(include).find_first_of(" }", 5) - 5);
            EXPECT_EQ(log.level_of("Unknown SSI command " + keyword), 1) << include << " " << int(type);
        }
    }
    for (session::session_t type : {session::super_admin, session::system_admin}) {
        log_in(type, {{"lang", "de"}});
        const struct {
            const char* include;
            int rows;
        } cases[] = {
            // Classes 1 to 20 and the "other" row; a range of its own.
            {"{ssi buckets}", 21},
            {"{ssi buckets 3 4}", 3},
            {"{ssi buckets 5}", 17},
            // From the first row, ten of them, unless the words say.
            {"{ssi get_column mohs name}", 10},
            {"{ssi get_column mohs name 11}", 2},
            {"{ssi get_column mohs name 2 3}", 3},
            {"{ssi did_list}", 0},
        };
        for (const auto& c : cases) EXPECT_EQ(rows_in(rendered(c.include)), c.rows) << c.include << " " << int(type);
        EXPECT_NE(rendered("{ssi get_column mohs name 2 3}").find(">m102<"), std::string::npos);
        // The system's copies, the request domain's, the request account's.
        const struct {
            const char* include;
            const char* shown;
        } copies[] = {{"{ssi custom_templates_list}", "<td>system.htm</td>"},
                      {"{ssi custom_templates_list d}", "<td>domain.htm</td>"},
                      {"{ssi custom_templates_list d u}", "<td>mine.htm</td>"}};
        for (const auto& c : copies) {
            const std::string page = rendered(c.include);
            EXPECT_EQ(rows_in(page), 1) << c.include;
            EXPECT_NE(page.find(c.shown), std::string::npos) << c.include << page;
        }
    }
}

TEST_F(page_list_keywords, the_number_list_of_a_domain_page_holds_that_domain_only)
{
    add_row(user_alias, {{user_alias_col::name, "+4930100"}, {user_alias_col::domain, "3"}});
    add_row(user_alias, {{user_alias_col::name, "+4930200"}, {user_alias_col::domain, "4"}});
    add_row(user_alias, {{user_alias_col::name, "300"}, {user_alias_col::domain, "3"}});
    log_in(session::system_admin);
    request.domain = 3;
    const std::string own = rendered("{ssi did_list}");
    EXPECT_EQ(rows_in(own), 1) << own;
    EXPECT_NE(own.find("+4930100"), std::string::npos) << own;
    // The system's pages, working in no domain, list every domain's.
    request.domain = 0;
    EXPECT_EQ(rows_in(rendered("{ssi did_list}")), 2);
}

TEST_F(page_list_keywords, account_lists_need_an_open_account)
{
    log_in(session::user);
    // Without "id": nothing at all, not even an empty array, except the
    // messages, which are an empty array for account 0.
    const struct {
        const char* include;
        std::string page;
    } without[] = {
        {"{ssi list_recordings 10}", ""}, {"{ssi list_outbounds outbounds}", ""}, {"{ssi recorded_hoots}", ""},
        {"{ssi missed}", ""},             {"{ssi allcalls}", ""},                 {"{ssi json_messages}", "[]"},
        {"{ssi voicemail_list}", ""},
    };
    for (const auto& c : without) EXPECT_EQ(rendered(c.include), c.page) << c.include;

    // The account in "id", of the request's domain.
    const int account = users.add(false);
    users.set(account, users_col::domain, str("3"), false);
    users.set(account, users_col::type, str("hunts"), false);
    log_in(session::user, {{"id", std::to_string(account).c_str()}});
    add_row(outbounds, {{outbounds_col::user, std::to_string(account)}, {outbounds_col::number, "0100"}});
    add_row(outbounds, {{outbounds_col::user, "99"}, {outbounds_col::number, "0200"}});
    add_row(messages, {{messages_col::user, std::to_string(account)}, {messages_col::from, "<sip:300@x>"}, {messages_col::duration, "5"}});
    add_row(recs, {{recs_col::a, std::to_string(account)}, {recs_col::c, "c1"}, {recs_col::d, "3"}});
    add_row(cdri, {{cdri_col::cid, "c1"}, {cdri_col::f, "<sip:300@x>"}});
    add_row(schedules, {{schedules_col::id, "7"}, {schedules_col::name, "room of the request's account"}, {schedules_col::start, "1700000000"}});
    add_row(schedules, {{schedules_col::id, std::to_string(account)}, {schedules_col::name, "room of the session's account"}});
    const std::string outbound = rendered("{ssi list_outbounds outbounds}");
    EXPECT_EQ(rows_in(outbound), 1);
    EXPECT_NE(outbound.find("0100"), std::string::npos);
    // The stop control posts to the page the browser asked for, which may
    // have included the list from a part of its own.
    get_session(request.session_id).variables[str("filename")] = str("dom_account.htm?id=12");
    const std::string pages = rendered("{ssi recorded_hoots}");
    EXPECT_EQ(rows_in(pages), 1);
    EXPECT_NE(pages.find("action=\"dom_account.htm?id=12\""), std::string::npos) << pages;
    EXPECT_EQ(rendered("{ssi list_recordings}"), "[]");
    EXPECT_NE(rendered("{ssi list_recordings 5}").find("\"file\":1"), std::string::npos);
    EXPECT_EQ(rendered("{ssi json_messages}"), "[]");  // a hunt group has no messages here
    EXPECT_EQ(rendered("{ssi voicemail_list}"), "");
    const std::string rooms = rendered("{ssi conf_status}");
    EXPECT_EQ(rows_in(rooms), 1);
    EXPECT_NE(rooms.find("room of the session's account"), std::string::npos) << rooms;
    EXPECT_EQ(rows_in(rendered("{ssi moh_list}")), 12);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
