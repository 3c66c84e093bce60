// The trunk and registration forms as a browser posts them: a trunk created
// from the form reaches the engine and the edit page, text saves and
// deletions reach only the domain's own trunks, the REGISTER link asks the
// engine to register again, the trunk right of domain administrators is
// honoured, and registrations are added by hand.
#include <gtest/gtest.h>

#include "tests/web/trunks/trunk_fixture.h"
#include "web/server/session.h"

namespace trunk_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class trunk_forms_test : public trunk_fixture {
protected:
    static session& session_of(const forms_test::browser& b) REQUIRES(ctrl_run_mutex)
    {
        return get_session(str(b.id.c_str()));
    }
};

TEST_F(trunk_forms_test, a_posted_trunk_form_creates_the_trunk_and_shows_it_on_the_edit_page)
{
    const auto b = admin();
    submit(b, "dom_trunks.htm",
           "addtrunk=true&trunk=&name=provider&type=register&reg_registrar=127.0.0.2%3A5070&reg_account=walk"
           "&reg_user=walk&reg_pass=pw");
    const auto ids = trunks.select();
    ASSERT_EQ(ids.size(), 1u);
    const int id = *ids.begin();
    EXPECT_EQ(column(id, trunks_col::reg_registrar), "127.0.0.2:5070");
    EXPECT_EQ(column(id, trunks_col::domain), std::to_string(domain));
    const auto posted = setups();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(element(posted[0], "Account"), "walk");
    EXPECT_EQ(element(posted[0], "Password"), "pw");
    const session& s = session_of(b);
    EXPECT_EQ(text_of(s.variable("trunk")), std::to_string(id));
    EXPECT_EQ(text_of(s.variable("tname")), "provider");
    EXPECT_EQ(s.variables.count(str("reg_pass")), 0u);

    // A refused name leaves its reason for the page.
    const std::string refused = submit(b, "dom_trunks.htm", "addtrunk=true&trunk=&name=bad%40name&type=gateway");
    EXPECT_EQ(trunks.select().size(), 1u);
    const std::string page = forms_test::body_of(page_after(b, refused));
    EXPECT_NE(page.find("a name of letters, digits, blanks and + - . / _ only; the trunk was not saved"),
              std::string::npos)
        << page;
}

// A new trunk refused is not made: the page after it, which shows the
// session's trunk, shows neither the trunk opened before nor that trunk's
// warning of a missing caller number.
TEST_F(trunk_forms_test, a_refused_new_trunk_leaves_no_earlier_trunk_on_the_page)
{
    const auto b = admin();
    submit(b, "dom_trunk.htm", "addtrunk=true&trunk=&name=carrier&type=gateway&reg_registrar=127.0.0.2%3A5070");
    ASSERT_EQ(trunks.select().size(), 1u);
    const std::string made = std::to_string(*trunks.select().begin());
    ASSERT_EQ(text_of(session_of(b).variable("trunk")), made);
    ASSERT_EQ(text_of(session_of(b).variable("from_names_nobody")), "true");
    for (const char* body : {"addtrunk=true&trunk=&name=second&type=gateway&reg_registrar=bad%20address%3A%3A",
                             "addtrunk=true&trunk=&name=bad%40name&type=gateway"}) {
        SCOPED_TRACE(body);
        const std::string refused = submit(b, "dom_trunk.htm", body);
        EXPECT_EQ(trunks.select().size(), 1u);
        EXPECT_EQ(forms_test::status_of(refused), "HTTP/1.1 303 See Other") << refused;
        const session& s = session_of(b);
        EXPECT_EQ(text_of(s.variable("trunk")), "");
        EXPECT_NE(text_of(s.variable("from_names_nobody")), "true");
        EXPECT_NE(text_of(s.variable("tname")), "carrier");
        // The new trunk's form comes again instead, to be mended.
        EXPECT_EQ(text_of(s.variable("new_trunk_refused")), "true");
    }
}

TEST_F(trunk_forms_test, another_domains_administrator_changes_no_trunk_of_this_domain)
{
    const int id = add_trunk(domain, "carrier", {{trunks_col::type, "register"}, {trunks_col::reg_account, "4711"}});
    dial_plan_entry.set(dial_plan_entry.add(false), dial_plan_entry_col::trunk, str(id, 1), false);
    const std::vector<std::string> before = row_values(id);
    const auto intruder = log_in("oadm@other.example.test", "other-pw");
    const std::string t = std::to_string(id);
    for (const std::string& body :
         {"addtrunk=true&trunk=" + t + "&name=carrier&type=gateway&reg_account=x",
          "savetrunk=true&trunk=" + t + "&text=Type%3A+gateway%0D%0ARegAccount%3A+x",
          "deletetrunk=true&trunk=" + t, "trunkdel=" + t, "trunkreg=" + t}) {
        SCOPED_TRACE(body);
        submit(intruder, "dom_trunks.htm", body);
        ASSERT_TRUE(trunks.exists(id));
        EXPECT_EQ(row_values(id), before);
        EXPECT_EQ(srv_queue_size(), 0);
    }
    EXPECT_EQ(trunks.select().size(), 1u);
    EXPECT_EQ(dial_plan_entry.select(dial_plan_entry_col::trunk, str(id, 1)).size(), 1u);
    // Nor does the refused form bring the trunk's values onto its page.
    EXPECT_NE(text_of(session_of(intruder).variable("reg_account")), "4711");
    EXPECT_NE(text_of(session_of(intruder).variable("tname")), "carrier");
}

TEST_F(trunk_forms_test, the_domains_administrator_saves_texts_deletes_and_registers_its_trunks)
{
    const int first = add_trunk(domain, "first", {{trunks_col::type, "register"}});
    const int second = add_trunk(domain, "second", {{trunks_col::type, "gateway"}});
    const int entry = dial_plan_entry.add(false);
    dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str(first, 1), false);
    const auto b = domain_admin();

    submit(b, "dom_trunks.htm",
           "savetrunk=true&trunk=" + std::to_string(second) + "&text=Type%3A+proxy%0D%0AAni%3A+0711");
    EXPECT_EQ(column(second, trunks_col::type), "proxy");
    EXPECT_EQ(column(second, trunks_col::remote_party), "0711");
    EXPECT_EQ(setups().size(), 1u);
    clear_srv_queue();

    // The REGISTER link of the list is a plain link.
    link(b, "dom_trunks.htm?trunkreg=" + std::to_string(first));
    EXPECT_EQ(commands("<sns:ReregisterTrunk>").size(), 1u);
    clear_srv_queue();

    session_of(b).variables[str("trunk")] = str(first, 1);
    submit(b, "dom_trunks.htm", "deletetrunk=true&trunk=" + std::to_string(first));
    EXPECT_FALSE(trunks.exists(first));
    EXPECT_FALSE(dial_plan_entry.exists(entry));
    EXPECT_EQ(session_of(b).variables.count(str("trunk")), 0u);
    ASSERT_EQ(commands("<sns:DeleteTrunk>").size(), 1u);
    EXPECT_EQ(element(commands("<sns:DeleteTrunk>")[0], "Name"), std::to_string(first));

    submit(b, "dom_trunks.htm", "trunkdel=" + std::to_string(second));
    EXPECT_FALSE(trunks.exists(second));
}

TEST_F(trunk_forms_test, without_the_trunk_right_a_domain_administrator_changes_no_trunk)
{
    set_registry_value(setting::trunk_dom_admin, str("false"));
    const int id = add_trunk(domain, "carrier", {{trunks_col::type, "register"}});
    const auto b = domain_admin();
    const std::string t = std::to_string(id);
    for (const std::string& body : {std::string("addtrunk=true&trunk=&name=new&type=gateway"),
                                    "savetrunk=true&trunk=" + t + "&text=Type%3A+gateway",
                                    "deletetrunk=true&trunk=" + t, "trunkdel=" + t, "trunkreg=" + t}) {
        SCOPED_TRACE(body);
        submit(b, "dom_trunks.htm", body);
    }
    EXPECT_EQ(trunks.select().size(), 1u);
    EXPECT_EQ(column(id, trunks_col::type), "register");
    EXPECT_EQ(srv_queue_size(), 0);
    // The system's administrators keep it.
    submit(admin(), "dom_trunks.htm", "addtrunk=true&trunk=&name=new&type=gateway");
    EXPECT_EQ(trunks.select().size(), 2u);
}

TEST_F(trunk_forms_test, a_registration_added_by_hand_is_a_binding_or_a_web_subscription)
{
    const auto b = user();
    open_account(b, alice);
    submit(b, "user_regs.htm", "addreg=true&contact=sip%3A40%40127.0.0.1%3A5062");
    submit(b, "user_regs.htm", "addreg=true&contact=https%3A%2F%2Fcrm.example.test%2Fstates");
    const auto rows = registrations.select(registrations_col::fuser, str(alice, 1));
    ASSERT_EQ(rows.size(), 2u);
    const int binding = *rows.begin();
    const int subscription = *rows.rbegin();
    EXPECT_EQ(text_of(registrations.get(binding, registrations_col::contact)), "sip:40@127.0.0.1:5062");
    EXPECT_EQ(text_of(registrations.get(binding, registrations_col::event)), "");
    EXPECT_EQ(text_of(registrations.get(binding, registrations_col::from)), text_of(account_name(alice)));
    EXPECT_EQ(text_of(registrations.get(binding, registrations_col::domain)), std::to_string(domain));
    EXPECT_EQ(text_of(registrations.get(subscription, registrations_col::event)), "dialog");

    // Another domain's account, and an account the user may not change,
    // get nothing.
    open_account(b, carol);
    submit(b, "user_regs.htm", "addreg=true&contact=sip%3Ax%40127.0.0.1");
    open_account(b, bob);
    submit(b, "user_regs.htm", "addreg=true&contact=sip%3Ay%40127.0.0.1");
    EXPECT_EQ(registrations.select().size(), 2u);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace trunk_test
