// The MAC address table of a domain's extensions and the installation's
// registrations table: which rows appear, in which order, and that every
// text a phone or an administrator supplied arrives escaped.
#include "web/pages/alias_registration_tables.h"

#include <gtest/gtest.h>

#include "runtime/clock/timestamp.h"

#include <string>

#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string id(int row)
{
    return std::to_string(row);
}


class alias_registration_tables : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        own = make_domain("a.example.test");
        other = make_domain("b.example.test");
    }
    static void set_mac(int account, const char* mac) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), extensions_col::mac, str(mac), false);
    }
    int own = 0, other = 0;
};

TEST_F(alias_registration_tables, mac_rows_of_the_domains_extensions)
{
    EXPECT_EQ(text_of(alias_mac_rows_html(own)), "");
    const int first = make_extension(own, {"40"});
    const int bare = make_extension(own, {"41"});
    const int lost = make_extension(own, {"42"});
    const int odd = make_extension(own, {"43"});
    const int theirs = make_extension(other, {"40"});
    make_account(own, {"50"}, "hunts");
    EXPECT_EQ(text_of(alias_mac_rows_html(own)), "") << "no extension has a MAC address yet";
    set_mac(first, "0004f2aabbcc");
    set_mac(lost, "0004f2000001");
    set_mac(odd, "<script>");
    set_mac(theirs, "0004f2ffffff");
    (void)bare;
    // The primary alias row is gone: the name cell stays empty.
    users.set(lost, users_col::alias, str("99999"), false);
    EXPECT_EQ(text_of(alias_mac_rows_html(own)),
              "<tr><td>40</td><td>0004f2aabbcc</td></tr><tr><td></td><td>0004f2000001</td></tr>"
              "<tr><td>43</td><td>&#60;script&#62;</td></tr>");
}

TEST_F(alias_registration_tables, registration_rows_grouped_and_escaped)
{
    const domain_reader everyone(writer_role::domain_admin);
    EXPECT_EQ(text_of(registration_rows_html(everyone)), "");
    const int alice = make_extension(own, {"40"});
    const int bob = make_extension(other, {"41"});
    auto binding = [&](int domain, int account, const char* adr, const char* contact, const char* agent,
                       const char* callid) REQUIRES(ctrl_run_mutex) {
        return add_row(registrations, {{registrations_col::domain, id(domain)},
                                   {registrations_col::tuser, id(account)},
                                   {registrations_col::adr, adr},
                                   {registrations_col::contact, contact},
                                   {registrations_col::user_agent, agent},
                                   {registrations_col::callid, callid}});
    };
    // Ten bindings of bob first, so that his tenth row sorts before his
    // second (the running number is compared as text).
    for (int i = 1; i <= 10; i++)
        binding(other, bob, ("udp:127.0.0.1:" + std::to_string(5060 + i)).c_str(), "", "phone", std::to_string(i).c_str());
    binding(own, alice, "", "<sip:40@127.0.0.1;x=\"y\">", "<b>x</b>", "abc<&>");
    binding(own, 99999, "tcp:127.0.0.1:5070", "", "ghost", "g");
    const std::string html = text_of(registration_rows_html(everyone));
    std::vector<std::string> rows;
    for (size_t start = 0, end; (end = html.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(html.substr(start, end - start));
    ASSERT_EQ(rows.size(), 12u) << html;
    EXPECT_EQ(html.substr(html.size() - 2), "\r\n");
    // Domain "a..." first: the gone account (empty name) before "40".
    EXPECT_EQ(rows[0], "<tr><td>a.example.test</td><td></td><td>tcp:127.0.0.1:5070</td><td>ghost</td><td>g</td></tr>");
    EXPECT_EQ(rows[1], "<tr><td>a.example.test</td><td>40</td><td>&#60;sip:40@127.0.0.1;x=\"y\"&#62;</td>"
                       "<td>&#60;b&#62;x&#60;/b&#62;</td><td>abc&#60;&#38;&#62;</td></tr>");
    const char* bob_order[] = {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(rows[2 + i], std::string("<tr><td>b.example.test</td><td>41</td><td>udp:127.0.0.1:") +
                                   std::to_string(5060 + std::stoi(bob_order[i])) + "</td><td>phone</td><td>" +
                                   bob_order[i] + "</td></tr>");
    // A domain the super administrator hid shows no binding to a system
    // administrator, and all of them to him.
    domains.set(other, domains_col::visible, str("false"), false);
    const std::string for_system = text_of(registration_rows_html(domain_reader(writer_role::system_admin)));
    EXPECT_EQ(for_system, html.substr(0, html.find("<tr><td>b.example.test")));
    EXPECT_EQ(text_of(registration_rows_html(domain_reader(writer_role::super_admin))), html);
    domains.set(other, domains_col::visible, str(), false);

    // Account "41" at place 1 and account "4" at place 11 both keep their
    // row.
    registrations.clear();
    const int four = make_extension(own, {"4"});
    const int forty_one = make_extension(own, {"41"});
    binding(own, forty_one, "first", "", "", "");
    for (int i = 2; i <= 10; i++) binding(other, bob, "filler", "", "", "");
    binding(own, four, "eleventh", "", "", "");
    const std::string both = text_of(registration_rows_html(everyone));
    EXPECT_NE(both.find("<td>4</td><td>eleventh</td>"), std::string::npos) << both;
    EXPECT_NE(both.find("<td>41</td><td>first</td>"), std::string::npos) << both;
    EXPECT_LT(both.find("<td>4</td>"), both.find("<td>41</td>"));
}

// The domain's phones: every extension in name order, its MAC, the model
// of its newest registration (subscriptions aside), the open plug-and-play
// window; the phone's own texts escaped.
TEST_F(alias_registration_tables, phone_rows_show_mac_model_and_open_window)
{
    const int desk = make_extension(own, {"40"});
    const int spare = make_extension(own, {"9"});
    const int waiting = make_extension(own, {"41"});
    make_extension(other, {"42"});
    make_account(own, {"50"}, "hunts");
    set_mac(desk, "0004f2aabbcc");
    set_mac(waiting, "*");
    add_row(registrations, {{registrations_col::tuser, id(desk)}, {registrations_col::user_agent, "Old phone"}});
    add_row(registrations, {{registrations_col::tuser, id(desk)}, {registrations_col::user_agent, "Yealink <T46S>"}});
    add_row(registrations, {{registrations_col::tuser, id(desk)}, {registrations_col::user_agent, "Watcher"}, {registrations_col::event, "presence"}});
    rtimestamp later = rtimestamp::now();
    later += rtimestamp::s2ticks(600);
    rtimestamp earlier = rtimestamp::now();
    earlier += -rtimestamp::s2ticks(600);
    extensions.set(users.get(waiting, users_col::id).to_int(), extensions_col::pnp_open, later.get_string(), false);
    extensions.set(users.get(spare, users_col::id).to_int(), extensions_col::pnp_open, earlier.get_string(), false);
    const auto row = [](int account, const char* name, const char* mac, const char* model, const char* pnp) {
        return "<tr data-account=\"" + id(account) + "\"><td class=\"account\">" + name +
               "</td><td class=\"name\">" + name + "</td><td class=\"mac\">" + mac + "</td><td class=\"model\">" + model +
               "</td><td class=\"pnp\">" + pnp + "</td></tr>\r\n";
    };
    EXPECT_EQ(text_of(domain_phone_rows_html(own)),
              row(spare, "9", "", "", "") + row(desk, "40", "0004f2aabbcc", "Yealink &#60;T46S&#62;", "") +
                  row(waiting, "41", "*", "", "open"));
    registrations.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
