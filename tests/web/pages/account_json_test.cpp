// The account and registration JSON of a domain, judged by Python's JSON
// parser: names, aliases, agents and contacts holding quotes, backslashes
// and control bytes come back as they were stored; the filters and the
// members each adds; plug-and-play windows, binding ages and subscriptions;
// the trunks a domain may use.
#include "web/pages/account_json.h"

#include <gtest/gtest.h>

#include "runtime/clock/timestamp.h"
#include "runtime/settings/setting_list.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/settings_util.h"
#include "tests/web/pages/page_data_rows.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A monotonic stamp the given seconds from now.
str stamp_in(int seconds)
{
    rtimestamp when = rtimestamp::now();
    when += rtimestamp::s2ticks(seconds);
    return when.get_string();
}

class account_json : public locked_tables_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        locked_tables_fixture::SetUp();
        here = make_domain({"pbx.example.test"});
        other = make_domain({"other.example.test"});
        ann = make_account(here, str("40"), "extensions", extensions);
        const int row = users.get(ann, users_col::id).to_int();
        put_row(extensions, row,
                {{extensions_col::first_name, str("Ann \"Q\"")}, {extensions_col::display_name, str("Lee\\\x01")}, {extensions_col::mac, str("0004f2000001")},
                 {extensions_col::email_address, str("ann@example.test")}, {extensions_col::cfa, str("41")}, {extensions_col::vm_indicator, str("1/2")},
                 {extensions_col::cell_dis, str("true")}, {extensions_col::password, str("Xk9#mQ2$vL7@pR4!")}, {extensions_col::web_pass, str("1234")},
                 {extensions_col::mb_pin, str("")}, {extensions_col::pnp_open, stamp_in(600)}, {extensions_col::dnd, str("true")}});
        put_row(user_alias, user_alias.add(false),
                {{user_alias_col::name, str("ann\"\t\x02")}, {user_alias_col::user, str(ann, 1)}, {user_alias_col::domain, str(here, 1)}});
        flag = make_account(here, str("night"), "srvflags", srvflags);
        put_row(srvflags, users.get(flag, users_col::id).to_int(), {{srvflags_col::display, str("Night")}, {srvflags_col::state, str("true")}});
        bob = make_account(here, str("41"), "extensions", extensions, true);
        put_row(extensions, users.get(bob, users_col::id).to_int(),
                {{extensions_col::password, str("Xk9#mQ2$vL7@pR4!")}, {extensions_col::web_pass, str("Xk9#mQ2$vL7@pR4!")},
                 {extensions_col::mb_pin, str("1111")}, {extensions_col::pnp_open, stamp_in(-600)}});
        make_account(other, str("40"), "extensions", extensions);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        extensions.clear();
        srvflags.clear();
        registrations.clear();
        trunks.clear();
        set_registry_value(setting::ac_dom_admin, str());
        locked_tables_fixture::TearDown();
    }

    int here = 0;
    int other = 0;
    int ann = 0;
    int flag = 0;
    int bob = 0;
    working_folder folder;
};

TEST_F(account_json, accounts_of_the_domain_by_filter_with_the_members_each_filter_adds)
{
    make_binding(here, ann);
    make_binding(here, ann, "dialog");
    const struct {
        const char* filter;
        const char* ids;
    } filters[] = {{"", "[1, 2, 3]"}, {"extensions", "[1, 3]"}, {"srvflags", "[2]"}, {"hunts", "[]"}, {"all", "[]"}};
    for (const auto& each : filters) {
        const std::string json = text_of(domain_list_json(here, str(each.filter)));
        EXPECT_EQ(python_json(json, "(d['action'], [a['id'] for a in d['accounts']], d['change'])"),
                  std::string("('domain-list', ") + each.ids + ", 'true')")
            << json;
    }
    const std::string all = text_of(domain_list_json(here, str()));
    // Without a filter only the eight base members; accounts are separated
    // by a comma, CR and LF.
    EXPECT_EQ(python_json(all, "[sorted(a) for a in d['accounts']][0]"),
              "['account', 'alias', 'ani', 'disabled', 'id', 'name', 'type', 'visible']");
    EXPECT_NE(all.find("},\r\n{\"id\":2,"), std::string::npos) << all;
    EXPECT_EQ(python_json(all, "(d['accounts'][0]['alias'], d['accounts'][0]['name'], d['accounts'][2]['disabled'])"),
              "(['40', 'ann\"\\t\\x02'], 'Ann \"Q\" Lee\\\\\\x01', 'true')");

    const std::string extensions_json = text_of(domain_list_json(here, str("extensions")));
    EXPECT_EQ(python_json(extensions_json,
                          "[(0 < a['pnp'] <= 600 or a['pnp'], a['mac'], a['regs'], a['cell'], a['email'],"
                          " a['dnd'], a['cfa'], a['vm'], a.get('secure_sip_pass'), a.get('secure_web_pass'),"
                          " a.get('secure_pin')) for a in d['accounts']]"),
              "[(True, '0004f2000001', 1, 'true', 'ann@example.test', True, '41', '1/2', None, False, None), "
              "(0, '', 0, '', '', False, '', '', None, None, False)]")
        << extensions_json;
    EXPECT_EQ(python_json(text_of(domain_list_json(here, str("srvflags"))), "d['accounts'][0]['state']"), "'true'");
    set_registry_value(setting::ac_dom_admin, str("false"));
    EXPECT_EQ(text_of(domain_list_json(3, str())), "{\"action\":\"domain-list\",\"accounts\":[],\"change\":\"false\"}");
}

TEST_F(account_json, bindings_of_the_domain_with_their_ages_and_outside_texts)
{
    str none;
    registrations_json(here, none);
    EXPECT_EQ(text_of(none), "[]");
    const int fresh = make_binding(here, ann);
    put_row(registrations, fresh,
            {{registrations_col::user_agent, str("<b>x</b> \"q\" \x1b[31m")}, {registrations_col::contact, str("<sip:40@198.51.100.7;ob>")},
             {registrations_col::www, str("")}, {registrations_col::adr, str("udp:198.51.100.7:5060")}, {registrations_col::date, stamp_in(300)},
             {registrations_col::start, stamp_in(-120)}});
    const int stale = make_binding(here, bob);
    put_row(registrations, stale, {{registrations_col::date, stamp_in(-30)}});
    make_binding(here, ann, "presence");
    make_binding(other, ann);
    str output("x=");
    registrations_json(here, output);
    const std::string json = text_of(output).substr(2);
    EXPECT_EQ(text_of(output).substr(0, 3), "x=[");
    EXPECT_EQ(python_json(json, "[(b['id'], b['user'], b['ua'], b['www'], b['contact'], b['adr']) for b in d]"),
              "[(1, '40', '<b>x</b> \"q\" \\x1b[31m', '', '<sip:40@198.51.100.7;ob>', 'udp:198.51.100.7:5060'), "
              "(3, '41', '', '', '', '')]")
        << json;
    // Seconds to expiry (negative once past, while the row is still there)
    // and since the binding was made; an empty stamp counts as 0.
    EXPECT_EQ(python_json(json, "[(0 < d[0]['duration'] <= 300, 120 <= d[0]['total'] < 600, "
                                "-600 < d[1]['duration'] < -25, d[1]['total'])]"),
              "[(True, True, True, 0)]")
        << json;
}

TEST_F(account_json, usable_trunks_are_the_domains_own_and_the_global_ones_in_id_order)
{
    str none("x=");
    names_json(here, none);
    EXPECT_EQ(text_of(none), "x=[]");
    const struct {
        int domain;
        const char* global;
        const char* dis;
        const char* name;
        bool here_uses;
        bool other_uses;
    } rows[] = {
        {0, "true", "", "Global \"A\"\t\x01", true, true},
        {here, "", "", "Own <b>", true, false},
        {other, "", "", "Theirs", false, true},
        {here, "", "true", "Own, off", false, false},
        {0, "true", "true", "Global, off", false, false},
        {here, "", "false", "Own \\ two", true, false},
        // Global although the other domain holds it.
        {other, "true", "", "Shared", true, true},
    };
    std::string here_expected = "[";
    std::string other_expected = "[";
    for (const auto& row : rows) {
        const int id = trunks.add(false);
        put_row(trunks, id,
                {{trunks_col::domain, row.domain == 0 ? str() : str(row.domain, 1)}, {trunks_col::global, str(row.global)},
                 {trunks_col::dis, str(row.dis)}, {trunks_col::name, str(row.name)}});
        if (row.here_uses) here_expected += std::to_string(id) + ", ";
        if (row.other_uses) other_expected += std::to_string(id) + ", ";
    }
    here_expected = here_expected.substr(0, here_expected.size() - 2) + "]";
    other_expected = other_expected.substr(0, other_expected.size() - 2) + "]";

    str output;
    names_json(here, output);
    const std::string json = text_of(output);
    EXPECT_EQ(python_json(json, "[t['id'] for t in d]"), here_expected) << json;
    EXPECT_EQ(python_json(json, "[t['name'] for t in d]"),
              "['Global \"A\"\\t\\x01', 'Own <b>', 'Own \\\\ two', 'Shared']")
        << json;
    // Objects are joined by a bare comma.
    int joins = 0;
    for (size_t at = json.find("},{"); at != std::string::npos; at = json.find("},{", at + 1)) joins++;
    EXPECT_EQ(joins, 3) << json;
    str theirs;
    names_json(other, theirs);
    EXPECT_EQ(python_json(text_of(theirs), "[t['id'] for t in d]"), other_expected);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
