// The dial plan page's trial of a number over a small set of plans: which
// entry answers (preference order, disabled entries and trunks), how the
// trunk or mark is named, that the answer is well-formed XML for any stored
// text, and that a domain never tries another domain's plan.
#include "web/pages/dial_plan_trial.h"

#include <gtest/gtest.h>

#include <string>

#include "pbx/accounts/account_locale.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class dial_plan_trial : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        own = make_domain("a.example.test");
        other = make_domain("b.example.test");
        main_trunk = add(trunks, {{trunks_col::name, "Main & Co"},
                                  {trunks_col::reg_registrar, "sip.example.net"},
                                  {trunks_col::domain, id(own)}});
        off_trunk = add(trunks, {{trunks_col::name, "Off"}, {trunks_col::dis, "true"}, {trunks_col::domain, id(own)}});
        // The other domain's plan of the same name comes first: a domain
        // must still try its own.
        const int foreign = add(dial_plan, {{dial_plan_col::name, "out"}, {dial_plan_col::domain, id(other)}});
        entry(foreign, "9*", "2*", id(main_trunk), "0");
        const int own_plan = add(dial_plan, {{dial_plan_col::name, "out"}, {dial_plan_col::domain, id(own)}});
        entry(own_plan, "*", "", id(main_trunk), "1", true);
        entry(own_plan, "9*", "1*", id(main_trunk), "10");
        entry(own_plan, "9*", "*", id(main_trunk), "5");
        entry(own_plan, "8*", "*", id(off_trunk), "5");
        entry(own_plan, "8*", "*", id(main_trunk), "6");
        entry(own_plan, "112", "", "-", "7");
        entry(own_plan, "7*", "sip:\\1&x<y@\\r", id(main_trunk), "8");
        entry(own_plan, "6*", "*", "+", "");
        const int foreign_only = add(dial_plan, {{dial_plan_col::name, "theirs"}, {dial_plan_col::domain, id(other)}});
        entry(foreign_only, "*", "*", id(main_trunk), "1");
        const int shared =
            add(dial_plan,
                {{dial_plan_col::name, "shared"}, {dial_plan_col::domain, id(other)}, {dial_plan_col::global, "true"}});
        entry(shared, "*", "*", "*", "3");
    }
    void TearDown() override
    {
        clear_translations();
        accounts_fixture::TearDown();
    }

    static std::string id(int row) { return std::to_string(row); }
    template <class C>
    static int add(typed_table<C>& rows, std::initializer_list<std::pair<C, std::string>> columns)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        for (const auto& [column, value] : columns) rows.set(row, column, value_of(value), false);
        return row;
    }
    static void entry(int plan, const char* pattern, const char* replacement, const std::string& trunk,
                      const char* preference, bool disabled = false) REQUIRES(ctrl_run_mutex)
    {
        add(dial_plan_entry, {{dial_plan_entry_col::id, id(plan)},
                              {dial_plan_entry_col::pattern, pattern},
                              {dial_plan_entry_col::replacement, replacement},
                              {dial_plan_entry_col::trunk, trunk},
                              {dial_plan_entry_col::preference, preference},
                              {dial_plan_entry_col::dis, disabled ? "true" : ""}});
    }
    std::string trial(const char* plan, const char* input) REQUIRES(ctrl_run_mutex)
    {
        const std::string answer = text_of(ajax_dialplan_test(own, str(plan), str(input)));
        const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>", tail = "</ResultSet>\r\n";
        EXPECT_EQ(answer.rfind(head, 0), 0u) << answer;
        EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail) << answer;
        return answer.substr(head.size(), answer.size() - head.size() - tail.size());
    }

    int own = 0;
    int other = 0;
    int main_trunk = 0;
    int off_trunk = 0;
};

TEST_F(dial_plan_trial, the_first_matching_entry_by_preference_answers)
{
    set_translation(str("dom_dialplan_edit.htm"), str("name_notallowed"), get_domain_web_language(own),
                    str("Not allowed"));
    const struct {
        const char* plan;
        const char* input;
        std::string result;
    } cases[] = {
        // The disabled catch-all is never tried; preference 5 beats 10.
        {"out", "9123", "<output>sip:123@sip.example.net;user=phone</output><trunk>Main &amp; Co</trunk><pref>5</pref>"},
        // An input with a host is matched as it stands.
        {"out", "9123@pbx.example.org",
         "<output>sip:123@sip.example.net;user=phone</output><trunk>Main &amp; Co</trunk><pref>5</pref>"},
        // A disabled trunk ends the trial without trying the next entry.
        {"out", "8123", "<output />"},
        {"out", "112", "<output>sip:112@;user=phone</output><trunk>Not allowed</trunk><pref>7</pref>"},
        {"out", "7123", "<output>sip:123&amp;x&lt;y@sip.example.net</output><trunk>Main &amp; Co</trunk><pref>8</pref>"},
        // A mark without a dictionary word and an empty preference add
        // nothing.
        {"out", "6123", "<output>sip:123@;user=phone</output>"},
        {"out", "5555", ""},
        {"missing", "9123", ""},
        {"theirs", "9123", ""},
        // A global plan of another domain is offered to every domain.
        {"shared", "4123", "<output>sip:4123@;user=phone</output><pref>3</pref>"},
    };
    for (const auto& c : cases) EXPECT_EQ(trial(c.plan, c.input), c.result) << c.plan << " " << c.input;
    clear_translations();
    EXPECT_EQ(trial("out", "112"), "<output>sip:112@;user=phone</output><pref>7</pref>");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
