// The bulk update: which accounts a selection text finds in the domain, the
// values stored with their change log (secrets masked), and the emergency
// locations created and assigned.
#include "web/forms/bulk_update.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/web/forms/forms_fixture.h"
#include "web/forms/emergency_locations.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class bulk_update : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        e100 = make_extension(domain, {"100"});
        e102 = make_extension(domain, {"102", "desk"});
        e105 = make_extension(domain, {"0105"});
        hunt101 = make_account(domain, {"101"}, "hunts");
        users.set(hunt101, users_col::id, str(hunts.add(true), 1), true);
        disabled103 = make_extension(domain, {"103"});
        users.set(disabled103, users_col::disabled, str("true"), true);
        foreign104 = make_extension(other_domain, {"104"});
    }
    int e100 = 0;
    int e102 = 0;
    int e105 = 0;
    int hunt101 = 0;
    int disabled103 = 0;
    int foreign104 = 0;
};

TEST_F(bulk_update, selections_find_only_enabled_accounts_of_the_type_in_the_domain)
{
    const struct {
        const char* text;
        const char* type;
        std::set<int> expected;
    } cases[] = {
        {"100-105", "extensions", {e100, e102}},
        {"0100-0102", "extensions", {e100, e102}},
        {"101-101", "hunts", {hunt101}},
        {"*", "hunts", {hunt101}},
        {"DESK 100", "extensions", {e102}},
        {"105-100", "extensions", {}},
        {"", "extensions", {}},
        {"0-2000000000", "extensions", {alice, bob, e100, e102}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::set<int> found;
        select_accounts_by_spec(found, str(c.text), domain, str(c.type));
        EXPECT_EQ(found, c.expected);
    }
    std::set<int> all;
    select_accounts_by_spec(all, str("*"), domain, str("extensions"));
    EXPECT_EQ(all, (std::set<int>{alice, bob, e100, e102, e105}));
}

TEST_F(bulk_update, values_are_stored_with_a_masked_change_log_and_refused_for_users)
{
    submit(user(), "usr_index.htm", "bulkupdate=1&tbls=extensions&col_names=first_name&val=X&range_value=*");
    EXPECT_EQ(extension_value(alice, "first_name"), "");
    const browser administrator = domain_admin();
    submit(administrator, "dom_bulk.htm",
           "bulkupdate=1&tbls=extensions&col_names=mb_pin&val=913572&range_value=100-2000000000");
    EXPECT_EQ(extension_value(e100, "mb_pin"), "913572");
    EXPECT_EQ(extension_value(e102, "mb_pin"), "913572");
    EXPECT_EQ(extension_value(alice, "mb_pin"), "");
    EXPECT_EQ(extension_value(foreign104, "mb_pin"), "");
    bool logged = false;
    for (int row : extlog.select(extlog_col::u, str(e100, 1))) {
        const std::string line = text_of(extlog.get(row, extlog_col::m));
        EXPECT_EQ(line.find("913572"), std::string::npos) << line;
        logged |= line == "Set parameter mb_pin to **********";
    }
    EXPECT_TRUE(logged);
    submit(administrator, "dom_bulk.htm", "bulkupdate=1&tbls=hunts&col_names=display&val=Sales&range_value=101");
    EXPECT_EQ(hunts.get(users.get(hunt101, users_col::id).to_int(), hunts_col::display), "Sales");
    // A table that is no account type is no target.
    submit(administrator, "dom_bulk.htm", "bulkupdate=1&tbls=admins&col_names=password&val=x&range_value=*");
    for (int row : admins.select()) EXPECT_NE(admins.get(row, admins_col::password), "x");
}

// A domain administrator sets in bulk what the account forms let it set:
// credit and limits stay with system administrators, the server's own
// bookkeeping with nobody, and the page learns which and why.
TEST_F(bulk_update, columns_are_refused_by_the_rights_of_who_sets_them_and_the_page_is_told)
{
    const browser administrator = domain_admin();
    const browser root = admin();
    const int own_plan = add_row(dial_plan, {{dial_plan_col::name, "local"}, {dial_plan_col::domain, id(domain)}});
    const int foreign_plan = add_row(dial_plan, {{dial_plan_col::name, "local"}, {dial_plan_col::domain, id(other_domain)}});
    users.set(e100, users_col::credit, str("5"), true);
    const std::string old_epid = text_of(users.get(e100, users_col::epid));
    const struct {
        bool system;
        const char* column;
        std::string value;
        const char* refused;  // as the page reads it
        const char* changed;  // empty when refused before any account was tried
    } cases[] = {
        {false, "credit", "1000", "system", ""},
        {false, "max_call_duration", "99999", "system", ""},
        {false, "epid", "same-for-all", "kept", ""},
        {false, "web_hist", "x", "kept", ""},
        {false, "mac", "001122aabbcc", "kept", ""},
        {false, "no_such_setting", "x", "unknown", ""},
        {false, "", "x", "unknown", ""},
        {false, "first_name", "Pat", "", "2"},
        {false, "dial_plan", id(own_plan), "", "2"},
        {false, "location", id(foreign_plan), "value", "0"},  // each account refused its value
        {true, "credit", "12.50", "", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const browser& who = c.system ? root : administrator;
        submit(who, "dom_bulk.htm",
               std::string("bulkupdate=1&tbls=extensions&col_names=") + c.column + "&val=" + url_encoded(c.value) +
                   "&range_value=100-102");
        const session& answer = get_session(str(who.id.c_str()));
        EXPECT_EQ(text_of(answer.variable("bulk_refused")), c.refused);
        EXPECT_EQ(text_of(answer.variable("bulk_changed")), c.changed);
        EXPECT_EQ(text_of(answer.variable("bulk_column")), c.column);
    }
    EXPECT_EQ(text_of(users.get(e102, users_col::credit)), "12.50");
    EXPECT_EQ(text_of(users.get(e100, users_col::credit)), "12.50");
    EXPECT_EQ(text_of(users.get(e100, users_col::epid)), old_epid);
    EXPECT_EQ(extension_value(e102, "first_name"), "Pat");
    // The dial plan goes to the account's own row, which routing reads.
    EXPECT_EQ(text_of(users.get(e100, users_col::dial_plan)), id(own_plan));
    EXPECT_EQ(text_of(users.get(e100, users_col::location)), "");
    EXPECT_EQ(text_of(users.get(foreign104, users_col::credit)), "");
    // Nothing selected is told too.
    submit(administrator, "dom_bulk.htm", "bulkupdate=1&tbls=hunts&col_names=display&val=x&range_value=300-399");
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("bulk_refused")), "none");
}

// A value the column never takes (a word outside its list, a PIN the
// policy refuses) is refused for all at once, the field named with what it
// takes, before any account is tried.
TEST_F(bulk_update, a_value_of_the_wrong_form_is_named_with_what_it_takes)
{
    set_registry_value(setting::password_policy, str("medium"));
    const browser administrator = domain_admin();
    const struct {
        const char* column;
        const char* value;
        const char* reason;  // empty when stored
    } cases[] = {
        {"mb_pin", "1111", "too simple for the PIN policy: use at least 4 digits that neither repeat nor count up or down"},
        {"mb_enable", "sometimes", "must be one of: true, false, fax"},
        {"mb_enable", "fax", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        session& answer = get_session(str(administrator.id.c_str()));
        answer.variables.erase(str("write_refused"));
        submit(administrator, "dom_bulk.htm",
               std::string("bulkupdate=1&tbls=extensions&col_names=") + c.column + "&val=" + c.value +
                   "&range_value=100-102");
        EXPECT_EQ(text_of(answer.variable("notice_refused_reasons")), c.reason);
        EXPECT_EQ(text_of(answer.variable("bulk_changed")), *c.reason == '\0' ? "2" : "");
        EXPECT_EQ(extension_value(e100, c.column), *c.reason == '\0' ? c.value : "");
    }
}

TEST_F(bulk_update, locations_are_unique_by_token_and_assigned_within_the_domain)
{
    const browser administrator = domain_admin();
    submit(administrator, "dom_locations.htm",
           "addloc=1&name=HQ&tvalue=tok-1&ttype=civic&city=Springfield&e911_num=911");
    const int hq = locations.find(locations_col::tvalue, str("tok-1"));
    ASSERT_NE(hq, 0);
    EXPECT_EQ(locations.get(hq, locations_col::domain).to_int(), domain);
    EXPECT_EQ(locations.get(hq, locations_col::city), "Springfield");
    EXPECT_EQ(locations.get(hq, locations_col::zip), "");
    submit(log_in("oadm@other.example.test", "other-pw"), "dom_locations.htm", "addloc=1&name=Copy&tvalue=tok-1");
    EXPECT_EQ(locations.select(locations_col::tvalue, str("tok-1")).size(), 1u);
    submit(administrator, "dom_locations.htm", "addloc=1&name=&tvalue=tok-2");
    EXPECT_EQ(locations.find(locations_col::tvalue, str("tok-2")), 0);
    const int foreign = locations.add(false);
    locations.set(foreign, locations_col::domain, str(other_domain, 1), true);

    const browser signed_in = user();
    submit(signed_in, "usr_index.htm", "setloc=1&location=" + std::to_string(foreign));
    EXPECT_EQ(users.get(alice, users_col::location), "");
    submit(signed_in, "usr_index.htm", "setloc=1&location=" + std::to_string(hq));
    EXPECT_EQ(users.get(alice, users_col::location).to_int(), hq);
    EXPECT_EQ(get_session(str(signed_in.id.c_str())).variable("location").to_int(), hq);
    // "loc" changes a location of the domain in place, keeping its token
    // unique; another domain's location is not reached that way.
    const int annex = add_row(locations, {{locations_col::name, "Annex"}, {locations_col::tvalue, "tok-3"}, {locations_col::domain, id(domain)}});
    submit(administrator, "dom_locations.htm",
           "addloc=1&loc=" + id(hq) + "&name=Head%20office&tvalue=tok-1b&street=Main%201&city=Shelbyville");
    EXPECT_EQ(locations.get(hq, locations_col::name), "Head office");
    EXPECT_EQ(locations.get(hq, locations_col::tvalue), "tok-1b");
    EXPECT_EQ(locations.get(hq, locations_col::city), "Shelbyville");
    EXPECT_EQ(locations.get(hq, locations_col::domain).to_int(), domain);
    submit(administrator, "dom_locations.htm", "addloc=1&loc=" + id(hq) + "&name=Clash&tvalue=tok-3");
    EXPECT_EQ(locations.get(hq, locations_col::name), "Head office");
    submit(administrator, "dom_locations.htm", "addloc=1&loc=" + id(foreign) + "&name=Taken&tvalue=tok-9");
    EXPECT_EQ(locations.get(foreign, locations_col::name), "");
    EXPECT_EQ(locations.find(locations_col::tvalue, str("tok-9")), 0);
    EXPECT_EQ(locations.get(annex, locations_col::name), "Annex");
    // deleteloc takes the ticked rows of the domain only.
    submit(administrator, "dom_locations.htm",
           "deleteloc=1&loc_" + std::to_string(hq) + "=on&loc_" + std::to_string(foreign) + "=on");
    EXPECT_FALSE(locations.exists(hq));
    EXPECT_TRUE(locations.exists(foreign));
    locations.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
