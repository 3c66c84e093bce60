// Creating accounts from the new-account page: one extension with its
// first settings, accounts of other types, and CSV imports and updates in
// the three separators, each confined to the domain of the one who asks.
#include "web/forms/account_creation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/web/forms/forms_fixture.h"
#include "core/text/csv_delimiter.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class account_creation : public forms_fixture {};

TEST(csv_separator, is_the_first_comma_semicolon_or_tab_of_the_first_record)
{
    const struct {
        const char* text;
        char separator;
    } cases[] = {
        {"type,alias", ','},
        {"type;alias,x", ';'},
        {"type\talias", '\t'},
        {"typealias", ';'},
        {"type\nalias,x", ';'},
        {"\"ty,pe\",alias", ','},
        {"\"ty;pe\"\talias", '\t'},
        {"\"type\"x,alias", ';'},
        {"\"type", ';'},
        {"", ';'},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_delimiter(str(c.text)), c.separator) << c.text;
}

TEST_F(account_creation, a_domain_administrator_creates_an_extension_with_its_names_and_first_settings)
{
    const browser administrator = domain_admin();
    submit(administrator, "dom_accounts.htm",
           "addacc=1&type=extensions&account_ext=201/alice&first_name=Alice&last_name=Liddell"
           "&email=alice%40example.test&cell=%2B15550100&pnp=temp&mb_pin=");
    const int account = account_named(domain, "201");
    ASSERT_NE(account, 0);
    EXPECT_EQ(account_named(domain, "alice"), account);
    EXPECT_EQ(text_of(account_alias_displays(account, true)), "201");
    EXPECT_EQ(account_domain(account), domain);
    EXPECT_TRUE(is_extension(account));
    EXPECT_EQ(extension_value(account, "first_name"), "Alice");
    EXPECT_EQ(extension_value(account, "display_name"), "Liddell");
    EXPECT_EQ(extension_value(account, "email_address"), "alice@example.test");
    EXPECT_EQ(extension_value(account, "cell_dis"), "+15550100");
    EXPECT_EQ(extension_value(account, "mac"), "?");
    EXPECT_EQ(extension_value(account, "mb_pin"), "");
    // Empty passwords become two independent random ones.
    const std::string password = extension_value(account, "password");
    const std::string web_password = extension_value(account, "web_pass");
    EXPECT_EQ(password.size(), 16u);
    EXPECT_EQ(web_password.size(), 16u);
    EXPECT_NE(password, web_password);
    EXPECT_EQ(users.get(account, users_col::epid).length(), 10);
}

TEST_F(account_creation, the_mac_placeholder_follows_the_pnp_choice)
{
    const browser administrator = admin();
    const struct {
        const char* pnp;
        const char* mac;
        const char* stored;
    } cases[] = {
        {"temp", "", "?"}, {"perm", "", "*"}, {"other", "", ""}, {"perm", "001122334455", "001122334455"},
    };
    int number = 210;
    for (const auto& c : cases) {
        const std::string name = std::to_string(number++);
        SCOPED_TRACE(name);
        submit(administrator, "dom_accounts.htm",
               "addacc=1&type=extensions&account_ext=" + name + "&pnp=" + c.pnp + "&mac=" + c.mac);
        const int account = account_named(domain, name.c_str());
        ASSERT_NE(account, 0);
        EXPECT_EQ(extension_value(account, "mac"), c.stored);
    }
    // A full MAC with pnp_open_on_creation opens the extension for plug and
    // play at once.
    EXPECT_FALSE(extensions.get(users.get(account_named(domain, "213"), users_col::id).to_int(), extensions_col::pnp_open).empty());
    EXPECT_TRUE(extensions.get(users.get(account_named(domain, "210"), users_col::id).to_int(), extensions_col::pnp_open).empty());
}

TEST_F(account_creation, users_and_refused_domain_administrators_create_nothing)
{
    submit(user(), "usr_index.htm", "addacc=1&type=extensions&account_ext=220");
    EXPECT_EQ(account_named(domain, "220"), 0);
    set_registry_value(setting::ac_dom_admin, str("false"));
    submit(domain_admin(), "dom_accounts.htm", "addacc=1&type=extensions&account_ext=221");
    EXPECT_EQ(account_named(domain, "221"), 0);
    const browser administrator = admin();
    submit(administrator, "dom_accounts.htm", "addacc=1&type=extensions&account_ext=222");
    EXPECT_NE(account_named(domain, "222"), 0);
    // Without a domain to work in nothing is created anywhere.
    get_session(str(administrator.id.c_str())).variables[str("domain")] = str();
    const int accounts_before = int(users.select().size());
    submit(administrator, "reg_index.htm", "addacc=1&type=extensions&account_ext=223");
    EXPECT_EQ(int(users.select().size()), accounts_before);
}

TEST_F(account_creation, other_types_take_blank_separated_accounts_of_slash_separated_names)
{
    submit(domain_admin(), "dom_accounts.htm", "addacc=1&type=hunts&account=230+231/sales+40");
    const int first = account_named(domain, "230");
    const int second = account_named(domain, "231");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(account_named(domain, "sales"), second);
    EXPECT_EQ(users.get(first, users_col::type), "hunts");
    EXPECT_TRUE(hunts.exists(users.get(first, users_col::id).to_int()));
    EXPECT_TRUE(hunts.exists(users.get(second, users_col::id).to_int()));
    // 40 is taken: that word is skipped and 40 stays alice's.
    EXPECT_EQ(account_named(domain, "40"), alice);

    // A CO line takes the posted trunk only when it is the domain's own.
    const int own_trunk = trunks.add(false);
    trunks.set(own_trunk, trunks_col::domain, str(domain, 1), true);
    const int foreign_trunk = trunks.add(false);
    trunks.set(foreign_trunk, trunks_col::domain, str(other_domain, 1), true);
    const browser administrator = domain_admin();
    submit(administrator, "dom_accounts.htm", "addacc=1&type=colines&account=line1&trunk=" + std::to_string(own_trunk));
    submit(administrator, "dom_accounts.htm",
           "addacc=1&type=colines&account=line2&trunk=" + std::to_string(foreign_trunk));
    const auto line_trunk = [&](const char* name) REQUIRES(ctrl_run_mutex) {
        return colines.get(users.get(account_named(domain, name), users_col::id).to_int(), colines_col::trunk).to_int();
    };
    EXPECT_EQ(line_trunk("line1"), own_trunk);
    EXPECT_EQ(line_trunk("line2"), 0);
    trunks.clear();
    colines.clear();
}

TEST_F(account_creation, csv_imports_in_each_separator_create_accounts_with_their_columns)
{
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("Local"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), true);
    // A plan of the same name in another domain is never chosen.
    const int foreign_plan = dial_plan.add(false);
    dial_plan.set(foreign_plan, dial_plan_col::name, str("Elsewhere"), false);
    dial_plan.set(foreign_plan, dial_plan_col::domain, str(other_domain, 1), true);
    const browser administrator = domain_admin();
    const struct {
        const char* text;
        const char* name;
        const char* first_name;
        int plan;
    } cases[] = {
        {" type \t alias\tfirst_name\tdial_plan\nextensions\t240 tab\tTabby\tLocal\n", "240", "Tabby", plan},
        {"type,alias,first_name,dial_plan\r\nextensions,241,\"Com, Ma\",Elsewhere\r\n", "241", "Com, Ma", 0},
        {"type;alias;first_name;domain\nextensions;242;Semi;" "2" "\nhunts;243;;\n", "242", "Semi", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        submit(administrator, "dom_accounts.htm", "addacc=1&type=&csv=" + url_encoded(c.text));
        const int account = account_named(domain, c.name);
        ASSERT_NE(account, 0);
        EXPECT_EQ(extension_value(account, "first_name"), c.first_name);
        EXPECT_EQ(users.get(account, users_col::dial_plan).to_int(), c.plan);
        // A list cannot move an account into another domain.
        EXPECT_EQ(account_domain(account), domain);
        EXPECT_EQ(users.get(account, users_col::epid).length(), 10);
    }
    EXPECT_EQ(account_named(domain, "tab"), account_named(domain, "240"));
    EXPECT_EQ(users.get(account_named(domain, "243"), users_col::type), "hunts");
}

TEST_F(account_creation, a_csv_update_changes_only_accounts_of_its_type_in_the_domain)
{
    const int hunt = make_account(domain, {"260"}, "hunts");
    // A row id that no extension row has, so that a write there would show.
    users.set(hunt, users_col::id, str("77"), true);
    const browser administrator = domain_admin();
    const std::string csv = "type,alias,first_name\n"
                            "extensions,40 41,Renamed\n"
                            "extensions,260,Hunted\n"
                            "extensions,50,Foreign\n";
    submit(administrator, "dom_accounts.htm", "addacc=1&type=modify&csv1=" + url_encoded(csv));
    EXPECT_EQ(extension_value(alice, "first_name"), "Renamed");
    EXPECT_EQ(extension_value(bob, "first_name"), "Renamed");
    // The hunt group's row is not an extension row to write into; 50 is an
    // account of another domain.
    EXPECT_EQ(extensions.get(77, extensions_col::first_name), "");
    EXPECT_EQ(extension_value(carol, "first_name"), "");
    // The update does not trim its header: " first_name" is no column.
    submit(administrator, "dom_accounts.htm",
           "addacc=1&type=modify&csv1=" + url_encoded("type, alias,first_name\nextensions,40,Again\n"));
    EXPECT_EQ(extension_value(alice, "first_name"), "Renamed");
}

// The list page tells how many accounts a list made or changed; a domain
// administrator's list cannot give credit or lift a limit, a system
// administrator's can.
TEST_F(account_creation, lists_report_their_count_and_leave_credit_to_system_administrators)
{
    const browser administrator = domain_admin();
    const browser root = admin();
    const std::string csv = "type;alias;first_name;credit;max_call_duration\n"
                            "extensions;270;Ann;1000;99999\n"
                            "extensions;271;Ben;1000;99999\n"
                            "extensions;40;Taken;1000;99999\n";
    submit(administrator, "dom_bulk.htm", "addacc=1&type=&csv=" + url_encoded(csv));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("accounts_listed")), "2");
    for (const char* name : {"270", "271"}) {
        SCOPED_TRACE(name);
        const int account = account_named(domain, name);
        ASSERT_NE(account, 0);
        EXPECT_EQ(users.get(account, users_col::credit), "");
        EXPECT_EQ(users.get(account, users_col::max_call_duration), "");
    }
    EXPECT_EQ(extension_value(account_named(domain, "270"), "first_name"), "Ann");
    EXPECT_EQ(extension_value(alice, "first_name"), "");
    submit(administrator, "dom_bulk.htm",
           "addacc=1&type=modify&csv1=" + url_encoded("type;alias;credit;first_name\nextensions;270 271;7;Al\n"));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("accounts_listed")), "2");
    EXPECT_EQ(users.get(account_named(domain, "271"), users_col::credit), "");
    EXPECT_EQ(extension_value(account_named(domain, "271"), "first_name"), "Al");
    submit(root, "dom_bulk.htm", "addacc=1&type=modify&csv1=" + url_encoded("type;alias;credit\nextensions;270;7\n"));
    EXPECT_EQ(users.get(account_named(domain, "270"), users_col::credit), "7");
}

// A list longer than one step of its job: the request returns with part of
// it done, the rest follows on the control timer, and the count comes when
// the list has ended. A second list of the domain meanwhile is refused
// whole; the update of the same accounts runs the same way.
TEST_F(account_creation, a_long_list_is_read_in_steps_and_a_second_list_waits_for_it)
{
    const browser administrator = domain_admin();
    const int rows = 2 * job_step_rows + 3;
    std::string csv = "type;alias;first_name\n";
    std::string update = "type;alias;first_name\n";
    for (int i = 0; i < rows; i++) {
        csv += "extensions;" + std::to_string(5000 + i) + ";Listed\n";
        update += "extensions;" + std::to_string(5000 + i) + ";Changed\n";
    }
    // 40 is an extension of the domain already: that row is there; 41's
    // number names an extension, so no hunt group takes it.
    csv += "extensions;40;Taken\n\nhunts;41;Other kind\n";
    submit(administrator, "dom_bulk.htm", "addacc=1&type=&csv=" + url_encoded(csv));
    ASSERT_TRUE(job_running(domain));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("accounts_listed")), "");
    EXPECT_NE(account_named(domain, "5000"), 0);
    EXPECT_EQ(account_named(domain, std::to_string(5000 + rows - 1).c_str()), 0);

    submit(administrator, "dom_bulk.htm", "addacc=1&type=&csv=" + url_encoded("type;alias\nextensions;9000\n"));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_refused")), "busy");

    ASSERT_TRUE(finish_import(domain));
    EXPECT_EQ(account_named(domain, "9000"), 0);
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("accounts_listed")), std::to_string(rows));
    // The blank line is no row.
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_total")),
              std::to_string(rows + 2));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_made")), std::to_string(rows));
    for (int i : {0, rows / 2, rows - 1}) {
        const int account = account_named(domain, std::to_string(5000 + i).c_str());
        ASSERT_NE(account, 0) << i;
        EXPECT_EQ(extension_value(account, "first_name"), "Listed");
    }
    EXPECT_EQ(extension_value(alice, "first_name"), "");
    // The account already there is told apart from the taken number, the
    // one row refused, named with its reason.
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_present_rows")), "1");
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_present")), "40");
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_refused_rows")), "1");
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_refusals")).find("41: the number is "
                                                                                                 "already taken"),
              0u);
    // The rows made are named, the first ones of them.
    const std::string made = text_of(get_session(str(administrator.id.c_str())).variable("import_made_list"));
    EXPECT_EQ(made.substr(0, 10), "5000\n5001\n") << made;
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n') + 1, job_refusals_named);

    update += "extensions;4999;Nobody\n";
    submit(administrator, "dom_bulk.htm", "addacc=1&type=modify&csv1=" + url_encoded(update));
    ASSERT_TRUE(finish_import(domain));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("accounts_listed")), std::to_string(rows));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_refusals")),
              "4999: no account of this domain has this name");
    EXPECT_EQ(extension_value(account_named(domain, std::to_string(5000 + rows - 1).c_str()), "first_name"),
              "Changed");
}

// A value the new account may not have is refused before anything is made,
// and the session names the field and says what is expected.
TEST_F(account_creation, a_refused_extension_names_its_field_and_what_is_expected)
{
    set_registry_value(setting::password_policy, str("medium"));
    const browser administrator = domain_admin();
    const struct {
        const char* fields;
        const char* column;
        const char* reason;  // a part of it; empty when the extension is made
    } cases[] = {
        {"account_ext=290&password=123", "password", "too weak for the password policy"},
        {"account_ext=291&web_pass=abcdefgh", "web_pass", "too weak for the password policy"},
        {"account_ext=292&mb_pin=1234", "mb_pin", "use at least 4 digits"},
        {"account_ext=40", "account_ext", "the number is already taken"},
        {"account_ext=293&password=Xq7%23mP2%21vR&mb_pin=1357", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        submit(administrator, "dom_accounts.htm", std::string("addacc=1&type=extensions&") + c.fields);
        const session& web_session = get_session(str(administrator.id.c_str()));
        EXPECT_EQ(text_of(web_session.variable("notice_refused_columns")), c.column);
        const std::string reason = text_of(web_session.variable("notice_refused_reasons"));
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
    for (const char* refused : {"290", "291", "292"}) EXPECT_EQ(account_named(domain, refused), 0) << refused;
    const int made = account_named(domain, "293");
    ASSERT_NE(made, 0);
    EXPECT_EQ(extension_value(made, "password"), "Xq7#mP2!vR");
    EXPECT_EQ(extension_value(made, "mb_pin"), "1357");
    // Of other types the first name in use is told; the others are made.
    submit(administrator, "dom_accounts.htm", "addacc=1&type=hunts&account=294+40+295");
    EXPECT_NE(account_named(domain, "294"), 0);
    EXPECT_NE(account_named(domain, "295"), 0);
    const session& web_session = get_session(str(administrator.id.c_str()));
    EXPECT_EQ(text_of(web_session.variable("notice_refused_columns")), "account");
    EXPECT_EQ(text_of(web_session.variable("notice_refused_reasons")).find("40: the number is already taken"), 0u);
}

// A row with a value its column never takes is refused alone, named with
// the setting and the reason, and the list's other rows are made or
// changed; the List box gets the list back; a column no listed account has
// is ignored, and the page is told which.
TEST_F(account_creation, a_row_with_a_refused_value_is_named_and_the_others_are_made)
{
    set_registry_value(setting::password_policy, str("medium"));
    set_translation(str("dom_account_mailbox.htm"), str("pin"), str("en"), str("Mailbox PIN"));
    set_translation(str("dom_account_mailbox.htm"), str("enable"), str("en"), str("Mailbox"));
    const browser administrator = domain_admin();
    const struct {
        const char* text;
        bool update;
        const char* made;     // the rows the list makes or changes
        const char* refused;  // the refused row as the page names it
    } cases[] = {
        {"type;alias;first_name;password\nextensions;300;Ann;Xq7#mP2!vR\nextensions;301;Ben;123\n", false, "300",
         "301: password: too weak for the password policy: mix upper- and lower-case letters, digits and signs such as "
         "! or #, without runs such as abc or 111"},
        {"type,alias,Mailbox PIN\nextensions,302,1111\n", false, "", "302: Mailbox PIN: too simple for the PIN policy"},
        {"type;alias;mode\nhoots;303;multicast\nhoots;304;loud\n", false, "303",
         "304: mode: must be one of: calls, multicast"},
        {"type;alias;sound\nsrvflags;305;bell\n", false, "", "305: sound: must be one of: gong, night, service"},
        {"type;alias;mb_enable\nextensions;40;perhaps\n", true, "", "40: Mailbox: must be one of: true, false, fax"},
        {"type;alias;web_pass\nextensions;40;abc\n", true, "", "40: web_pass: too weak for the password policy"},
    };
    const std::string stored_name = extension_value(alice, "first_name");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        submit(administrator, "dom_bulk.htm",
               std::string("addacc=1&type=") + (c.update ? "modify&csv1=" : "&csv=") + url_encoded(c.text));
        ASSERT_TRUE(finish_import(domain));
        const session& web_session = get_session(str(administrator.id.c_str()));
        EXPECT_EQ(text_of(web_session.variable("notice_refused_reasons")), "");
        EXPECT_EQ(text_of(web_session.variable("import_refused_rows")), "1");
        EXPECT_EQ(text_of(web_session.variable("import_refusals")).find(c.refused), 0u)
            << text_of(web_session.variable("import_refusals"));
        EXPECT_EQ(text_of(web_session.variable("import_made_list")), c.made);
        // The list as the form field gave it, without its closing line break.
        const std::string list = c.text;
        EXPECT_EQ(text_of(web_session.variable(c.update ? "update_list" : "import_list")), list.substr(0, list.size() - 1));
    }
    for (const char* made : {"300", "303"}) EXPECT_NE(account_named(domain, made), 0) << made;
    for (const char* refused : {"301", "302", "304", "305"}) EXPECT_EQ(account_named(domain, refused), 0) << refused;
    EXPECT_EQ(extension_value(alice, "mb_enable"), "");

    // Good values pass; "colour" is no column of either type, "first_name"
    // is an extension's though the hunt group has none.
    submit(administrator, "dom_bulk.htm",
           "addacc=1&type=&csv=" + url_encoded("type;alias;first_name;colour;mode;password\n"
                                               "extensions;306;Cy;blue;;Xq7#mP2!vR\n"
                                               "hunts;307;;green;;\n"
                                               "hoots;308;;;calls;\n"));
    const session& web_session = get_session(str(administrator.id.c_str()));
    EXPECT_EQ(text_of(web_session.variable("notice_refused_reasons")), "");
    EXPECT_EQ(text_of(web_session.variable("import_ignored")), "colour");
    EXPECT_EQ(extension_value(account_named(domain, "306"), "first_name"), "Cy");
    EXPECT_EQ(extension_value(account_named(domain, "306"), "password"), "Xq7#mP2!vR");
    EXPECT_NE(account_named(domain, "307"), 0);
    const int group = account_named(domain, "308");
    ASSERT_NE(group, 0);
    EXPECT_EQ(text_of(hoots.get(users.get(group, users_col::id).to_int(), hoots_col::mode)), "calls");
    // The update names the header it does not know too.
    submit(administrator, "dom_bulk.htm",
           "addacc=1&type=modify&csv1=" + url_encoded("type;alias; first_name\nextensions;40;Again\n"));
    EXPECT_EQ(text_of(get_session(str(administrator.id.c_str())).variable("import_ignored")), " first_name");
    EXPECT_EQ(extension_value(alice, "first_name"), stored_name);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
