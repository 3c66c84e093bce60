// The registration figures and table through the real engine and frame:
// current bindings of the session's account counted and listed with the
// page's titles, and the request domain's usable accounts and bindings
// counted.
#include "web/templates/registration_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/table_row_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class registration_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        domain = make_domain("pbx.example.test");
        other = make_domain("other.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        const int gone = make_extension(domain, {"42"});
        users.set(gone, users_col::disabled, str("true"), true);
        make_account(domain, {"600"}, "hunts");
        make_extension(other, {"40"});
        request.domain = domain;
        for (const char* entry : {"adr", "ua", "left", "event", "acct", "sync"})
            set_translation(str("regs.htm"), str(entry), str("en"), str("T-") + entry);
        set_translation(str("titles.txt"), str("adr"), str("en"), str("Elsewhere"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        registrations.clear();
        regidx.clear();
        fixture::TearDown();
    }
    // A REGISTER binding of the account that ends at the offset from now.
    int bind(int account, int ends_in_ms, const char* user_agent = "phone") REQUIRES(ctrl_run_mutex)
    {
        rtimestamp date = rtimestamp::now();
        date += rtimestamp::ms2ticks(ends_in_ms);
        const std::string id = std::to_string(account);
        return add_row(registrations, {{registrations_col::fuser, id},
                                       {registrations_col::tuser, id},
                                       {registrations_col::event, ""},
                                       {registrations_col::adr, "udp:127.0.0.1:5062"},
                                       {registrations_col::user_agent, user_agent},
                                       {registrations_col::date, text_of(date.get_string())}});
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, value_of(text), str("regs.htm"));
        return joined(request);
    }

    int domain = 0, other = 0, anna = 0, carl = 0;
};

TEST_F(registration_keywords, counts_of_the_account_and_the_domain)
{
    bind(anna, 60000);
    bind(anna, -5000);  // expired: neither counted nor shown
    bind(carl, 60000);
    bind(carl, 60000);
    const struct {
        std::string id;  // the session's "id"; empty for none
        const char* include;
        const char* page;
    } cases[] = {
        {std::to_string(anna), "{ssi num_regs}", "1"},
        {std::to_string(carl), "{ssi num_regs}", "2"},
        {"", "{ssi num_regs}", ""},
        // Every usable account of the domain, of any type; the disabled
        // extension and the other domain's are not counted.
        {"", "{ssi dom_user_count total}", "3"},
        {"", "{ssi dom_user_count extensions}", "2"},
        {"", "{ssi dom_user_count hunts}", "1"},
        {"", "{ssi dom_user_count Extensions}", "0"},
        {"", "{ssi dom_user_count}", "0"},
        {"", "{ssi dom_reg_count}", "3"},
    };
    for (const auto& c : cases) {
        if (!c.id.empty()) log_in(session::user, {{"id", c.id.c_str()}});
        else log_in(session::domain_admin);
        EXPECT_EQ(rendered(c.include), c.page) << c.include << " " << c.id;
    }
    // A request without a domain counts domain 0's: none.
    request.domain = 0;
    EXPECT_EQ(rendered("{ssi dom_user_count total}|{ssi dom_reg_count}"), "0|0");
}

TEST_F(registration_keywords, the_table_of_the_session_account_with_the_page_titles)
{
    const std::string id = std::to_string(anna);
    log_in(session::user, {{"id", id.c_str()}, {"token", "tk-sync"}});
    EXPECT_EQ(rendered("{ssi registrations adr ua left event acct sync}"), "");
    const int row = bind(anna, 60000, "<b>Phone</b>");
    bind(carl, 60000, "carl's phone");

    const std::string with_sync = rendered("{ssi registrations adr ua left event acct sync}");
    for (const std::string& shown : std::initializer_list<std::string>{"T-adr", "T-ua", "T-left", "T-event", "T-acct", "T-sync",
                                    "<form class=\"post_control\" method=\"post\" action=\"regs.htm\"",
                                    "<input type=\"hidden\" name=\"checksync\" value=\"" + std::to_string(row) +
                                        "\"><input type=\"hidden\" name=\"token\" value=\"tk-sync\">",
                                    "&#60;b&#62;Phone&#60;/b&#62;", ">T-sync</button>"})
        EXPECT_NE(with_sync.find(shown), std::string::npos) << shown << "\n" << with_sync;
    EXPECT_EQ(with_sync.find("<b>Phone"), std::string::npos);
    EXPECT_EQ(with_sync.find("carl's phone"), std::string::npos);

    // "-" in the sixth place: no check-sync column; a seventh word names the
    // dictionary file of the titles.
    const std::string without = rendered("{ssi registrations adr ua left event acct - titles.txt}");
    EXPECT_EQ(without.find("checksync"), std::string::npos) << without;
    EXPECT_NE(without.find("Elsewhere"), std::string::npos) << without;
    EXPECT_EQ(without.find("T-adr"), std::string::npos) << without;

    log_in(session::domain_admin);
    EXPECT_EQ(rendered("{ssi registrations adr ua left event acct sync}"), "");
    EXPECT_EQ(current_session().variables.count(str("id")), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
