// The dial plan forms: the entry table and the CSV text save what the page
// and its export show, a CSV export reads back unchanged, and no form
// reaches a plan of another domain.
#include "web/forms/dial_plan_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"
#include "tests/web/forms/forms_fixture.h"
#include "web/pages/dial_plan_pages.h"
#include "web/pages/dial_plan_trial.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class dial_plan_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        own_trunk = add_row(trunks, {{trunks_col::name, "Main"}, {trunks_col::domain, id(domain)}, {trunks_col::reg_registrar, "sip.example.net"}});
        private_trunk = add_row(trunks, {{trunks_col::name, "Theirs"}, {trunks_col::domain, id(other_domain)}, {trunks_col::global, "false"}});
        shared_trunk = add_row(trunks, {{trunks_col::name, "Shared"}, {trunks_col::domain, id(other_domain)}, {trunks_col::global, "true"}});
        // Shared is only what a system administrator marked so.
        unmarked_trunk = add_row(trunks, {{trunks_col::name, "Unmarked"}, {trunks_col::domain, id(other_domain)}});
        flag = make_account(domain, {"80"}, "srvflags");
        foreign_flag = make_account(other_domain, {"80"}, "srvflags");
    }
    // A plan made through the form, chosen for editing as its page does.
    int new_plan(const browser& b, const char* name) REQUIRES(ctrl_run_mutex)
    {
        submit(b, "dom_dialplan.htm", std::string("adddialplan=1&name=") + name);
        const int plan = dial_plan.find(dial_plan_col::name, str(name), dial_plan_col::domain, str(domain, 1));
        EXPECT_NE(plan, 0) << name;
        submit(b, "dom_dialplan_edit.htm", "dialplanedit=" + id(plan));
        return plan;
    }
    std::string exported(int plan) REQUIRES(ctrl_run_mutex)
    {
        return script_string_text(text_of(dial_plan_csv(domain, str(plan, 1))));
    }
    std::vector<int> entries_of(int plan) REQUIRES(ctrl_run_mutex)
    {
        const auto rows = dial_plan_entry.select(dial_plan_entry_col::id, str(plan, 1));
        return {rows.begin(), rows.end()};
    }

    int own_trunk = 0;
    int private_trunk = 0;
    int shared_trunk = 0;
    int unmarked_trunk = 0;
    int flag = 0;
    int foreign_flag = 0;
};

TEST_F(dial_plan_forms, entry_table_rows_are_saved_deleted_or_left_alone)
{
    system_log_capture log({log_category::WEBSERVER});
    const browser administrator = domain_admin();
    const int plan = new_plan(administrator, "out");
    const int foreign_plan = add_row(dial_plan, {{dial_plan_col::name, "x"}, {dial_plan_col::domain, id(other_domain)}});
    const int foreign_entry = add_row(dial_plan_entry, {{dial_plan_entry_col::id, id(foreign_plan)}, {dial_plan_entry_col::pattern, "5*"}});
    // Another domain's flag account, another domain's trunk or one no
    // system administrator shared refuses the whole save with its reason.
    for (const std::string& refused :
         {"dpz0=0&dpa0=20&dpb0=-&dpc0=112&dpg0=" + id(foreign_flag), "dpz0=0&dpa0=20&dpb0=" + id(private_trunk) + "&dpc0=1",
          "dpz0=0&dpa0=20&dpb0=" + id(unmarked_trunk) + "&dpc0=1", std::string("dpz0=0&dpa0=20&dpb0=999&dpc0=1")}) {
        SCOPED_TRACE(refused);
        const std::string reply = submit(administrator, "dom_dialplan_edit.htm", "savedial=1&name=renamed&" + refused);
        EXPECT_TRUE(entries_of(plan).empty());
        EXPECT_EQ(dial_plan.get(plan, dial_plan_col::name), "out");
        EXPECT_NE(body_of(page_after(administrator, reply)).find("id=\"write_refused\""), std::string::npos);
    }
    // Row 0 is the page's blank row; 1 ticks both boxes and names a flag of
    // the domain; 2 a shared trunk; 4 comes after a gap.
    const std::string rows = "dpz0=0&dpa0=100&dpb0=&dpc0=&"
                             "dpz1=0&dpa1=10&dpb1=" + id(own_trunk) + "&dpc1=9*&dpd1=*&dpe1=on&dpf1=on&dpg1=" +
                             id(flag) + "&dph1=false&"
                             "dpz2=0&dpa2=20&dpb2=" + id(shared_trunk) + "&dpc2=112&dpd2=&dpf2=on&"
                             "dpz3=" + id(foreign_entry) + "&dpa3=1&dpb3=-&dpc3=1&"
                             "dpz5=0&dpa5=50&dpb5=-&dpc5=5";
    submit(administrator, "dom_dialplan_edit.htm", "savedial=1&name=outside&" + rows);
    EXPECT_EQ(dial_plan.get(plan, dial_plan_col::name), "outside");
    const std::vector<int> saved = entries_of(plan);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(dial_plan_entry.get(saved[0], dial_plan_entry_col::cmc), "c");
    EXPECT_EQ(dial_plan_entry.get(saved[0], dial_plan_entry_col::sf), str(flag, 1));
    EXPECT_EQ(dial_plan_entry.get(saved[1], dial_plan_entry_col::cmc), "p");
    EXPECT_EQ(dial_plan_entry.get(saved[1], dial_plan_entry_col::sf), "");
    EXPECT_EQ(dial_plan_entry.get(saved[1], dial_plan_entry_col::trunk), str(shared_trunk, 1));
    EXPECT_EQ(dial_plan_entry.get(foreign_entry, dial_plan_entry_col::pattern), "5*");
    EXPECT_EQ(log.level_of("Received inconsistent input for dial plan, not writing it"), 2);

    // Clearing the pattern of a stored entry deletes it.
    submit(administrator, "dom_dialplan_edit.htm",
           "savedial=1&dpz0=" + id(saved[1]) + "&dpa0=20&dpb0=-&dpc0=");
    EXPECT_EQ(entries_of(plan), std::vector<int>{saved[0]});

    const std::string answer = text_of(ajax_dialplan_test(domain, str("outside"), str("9123")));
    EXPECT_NE(answer.find("<output>sip:123@sip.example.net;user=phone</output><trunk>Main</trunk><pref>10</pref>"),
              std::string::npos)
        << answer;
}

TEST_F(dial_plan_forms, a_csv_export_reads_back_unchanged)
{
    const browser administrator = domain_admin();
    const int plan = new_plan(administrator, "round");
    const std::string csv = "10;Main;c;9*;*;" + id(flag) + ";false\n"
                            "20;-;;112;;;\n"
                            "30;Shared;p;\"3;x\";\"a\"\"b\";;true\n";
    submit(administrator, "dom_dialplan_edit.htm", "savedial=1&csv=" + url_encoded(csv));
    const std::string first = exported(plan);
    EXPECT_EQ(entries_of(plan).size(), 3u) << first;
    submit(administrator, "dom_dialplan_edit.htm", "savedial=1&csv=" + url_encoded(first));
    EXPECT_EQ(exported(plan), first);
    EXPECT_NE(first.find("\"3;x\";\"a\"\"b\""), std::string::npos) << first;
}

// A plan is replaced whole and not in steps: a text longer than any plan
// needs leaves the plan as it was and tells the page why.
TEST_F(dial_plan_forms, a_csv_longer_than_a_plan_may_hold_changes_nothing)
{
    const browser administrator = domain_admin();
    const int plan = new_plan(administrator, "long");
    submit(administrator, "dom_dialplan_edit.htm", "savedial=1&csv=" + url_encoded("10;Main;;9*;;;\n"));
    const std::string before = exported(plan);
    ASSERT_EQ(entries_of(plan).size(), 1u) << before;
    std::string csv;
    for (int i = 0; i <= max_imported_dial_plan_entries; i++) csv += std::to_string(i) + ";Main;;" + id(i) + "*;;;\n";
    const std::string reply = submit(administrator, "dom_dialplan_edit.htm", "savedial=1&csv=" + url_encoded(csv));
    EXPECT_EQ(exported(plan), before);
    EXPECT_NE(body_of(page_after(administrator, reply)).find("no more than 1000 entries"), std::string::npos);
}

TEST_F(dial_plan_forms, csv_records_without_a_usable_trunk_or_rule_are_dropped)
{
    const browser administrator = domain_admin();
    const int plan = new_plan(administrator, "imported");
    add_row(dial_plan_entry, {{dial_plan_entry_col::id, id(plan)}, {dial_plan_entry_col::pattern, "old"}, {dial_plan_entry_col::preference, "1"}, {dial_plan_entry_col::trunk, "-"}});
    const auto kept = [&]() REQUIRES(ctrl_run_mutex) {
        std::vector<std::string> entries;
        for (int entry : entries_of(plan))
            entries.push_back(text_of(dial_plan_entry.get(entry, dial_plan_entry_col::trunk) + "/" +
                                      dial_plan_entry.get(entry, dial_plan_entry_col::pattern) + "/" +
                                      dial_plan_entry.get(entry, dial_plan_entry_col::sf)));
        return entries;
    };
    // A text naming another domain's trunk or flag account, or a trunk no
    // system administrator shared, is refused whole: the stored entry stays.
    for (const std::string& refused : {std::string("2;Theirs;;2*;;;\n"), std::string("2;Unmarked;;2*;;;\n"),
                                       "3;Shared;;3*;;" + id(foreign_flag) + ";\n"}) {
        SCOPED_TRACE(refused);
        submit(administrator, "dom_dialplan_edit.htm", "savedial=1&csv=" + url_encoded("4;+;;4*;;;\n" + refused));
        EXPECT_EQ(kept(), std::vector<std::string>{"-/old/"});
    }
    const std::string csv = "1;Nowhere;;1*;;;\n"
                            "3;Shared;;3*;;;\n"
                            "4;+;;4*;;;\n"
                            ";*;;5*;;;\n"
                            "6;*;;;;;\n";
    submit(administrator, "dom_dialplan_edit.htm", "savedial=1&csv=" + url_encoded(csv));
    EXPECT_EQ(kept(), (std::vector<std::string>{id(shared_trunk) + "/3*/", "+/4*/"}));
}

TEST_F(dial_plan_forms, no_form_reaches_a_plan_of_another_domain)
{
    system_log_capture log({log_category::WEBSERVER});
    const browser administrator = domain_admin();
    const int foreign_plan = add_row(dial_plan, {{dial_plan_col::name, "theirs"}, {dial_plan_col::domain, id(other_domain)}});
    const int foreign_entry = add_row(dial_plan_entry, {{dial_plan_entry_col::id, id(foreign_plan)}, {dial_plan_entry_col::pattern, "5*"}});
    const int own_plan = new_plan(administrator, "ours");

    // Nothing chosen and no plan posted.
    get_session(str(administrator.id.c_str())).variables.erase(str("dialplan"));
    submit(administrator, "dom_dialplan_edit.htm", "savedial=1&name=renamed");
    EXPECT_TRUE(log.has("Could not save dial plan because some issue in the session. Please try it later..."));

    const std::string refused[] = {
        "savedial=1&dialplan=" + id(foreign_plan) + "&name=renamed&csv=1;-;;1;;;",
        "dialplandel=" + id(foreign_plan),
        "dialentrydel=" + id(foreign_entry),
    };
    for (const std::string& body : refused) submit(administrator, "dom_dialplan_edit.htm", body);
    // The session names the foreign plan as the one being edited.
    get_session(str(administrator.id.c_str())).variables[str("dialplan")] = str(foreign_plan, 1);
    submit(administrator, "dom_dialplan_edit.htm", "savedial=1&dialplan=" + id(own_plan) + "&csv=1;-;;1;;;");

    EXPECT_EQ(dial_plan.get(foreign_plan, dial_plan_col::name), "theirs");
    EXPECT_EQ(entries_of(foreign_plan), std::vector<int>{foreign_entry});
    EXPECT_EQ(dial_plan_entry.get(foreign_entry, dial_plan_entry_col::pattern), "5*");
    EXPECT_TRUE(entries_of(own_plan).empty());
    EXPECT_EQ(log.level_of("Could not save dial plan because it affects another domain"), 2);
    EXPECT_EQ(log.level_of("Wrong domain: Trying to delete the dialplan entry"), 5);

    // A user never passes the dial plan gate.
    const browser alice_browser = user();
    get_session(str(alice_browser.id.c_str())).variables[str("dialplan")] = str(own_plan, 1);
    submit(alice_browser, "dom_dialplan_edit.htm", "savedial=1&dialplan=" + id(own_plan) + "&name=mine");
    submit(alice_browser, "dom_dialplan.htm", "dialplandel=" + id(own_plan));
    EXPECT_EQ(dial_plan.get(own_plan, dial_plan_col::name), "ours");

    submit(administrator, "dom_dialplan.htm", "dialplandel=" + id(own_plan));
    EXPECT_FALSE(dial_plan.exists(own_plan));
}

TEST_F(dial_plan_forms, a_refused_name_is_reported_to_the_page)
{
    const browser administrator = domain_admin();
    new_plan(administrator, "dup");
    const std::string reply = submit(administrator, "dom_dialplan.htm", "adddialplan=1&name=dup");
    EXPECT_NE(body_of(page_after(administrator, reply)).find("another dial plan of this domain has that name"),
              std::string::npos);
    EXPECT_EQ(dial_plan.select(dial_plan_col::name, str("dup")).size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
