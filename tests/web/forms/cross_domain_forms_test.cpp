// A domain administrator of one domain, and a user of it, reach nothing of
// another domain through any address book, dial plan, button list, domain,
// conference, message or outbound form: every row of the other domain is
// byte for byte the same after each post.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class cross_domain_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        declare_large_tables();
        const std::string b = std::to_string(other_domain);
        const std::string owner = std::to_string(carol);
        entry = add_row(adrbook, {{adrbook_col::domain, b}, {adrbook_col::number, "500"}, {adrbook_col::speed, "*1"}});
        personal = add_row(adrbook, {{adrbook_col::domain, b}, {adrbook_col::user, owner}, {adrbook_col::number, "501"}});
        plan = add_row(dial_plan, {{dial_plan_col::domain, b}, {dial_plan_col::name, "theirs"}});
        plan_entry = add_row(dial_plan_entry, {{dial_plan_entry_col::id, std::to_string(plan)}, {dial_plan_entry_col::pattern, "9*"}, {dial_plan_entry_col::trunk, "-"}});
        list = add_row(button_lists, {{button_lists_col::domain, b}, {button_lists_col::name, "Theirs"}});
        key = add_row(buttons, {{buttons_col::profile, std::to_string(list)}, {buttons_col::number, "1"}, {buttons_col::type, "speed"}});
        booking = add_row(schedules, {{schedules_col::moderator, owner}, {schedules_col::mpin, "123"}});
        message = add_row(messages, {{messages_col::user, owner}, {messages_col::type, "page"}});
        outbound = add_row(outbounds, {{outbounds_col::user, owner}, {outbounds_col::number, "+15550000"}});
        alias = domain_alias.find(domain_alias_col::domain, value_of(b));
        domains.set(other_domain, domains_col::display, str("B"), true);
        watch(adrbook, entry);
        watch(adrbook, personal);
        watch(dial_plan, plan);
        watch(dial_plan_entry, plan_entry);
        watch(button_lists, list);
        watch(buttons, key);
        watch(schedules, booking);
        watch(messages, message);
        watch(outbounds, outbound);
        watch(domain_alias, alias);
        watch(domains, other_domain);
    }
    void TearDown() override
    {
        outbounds.clear();
        forms_fixture::TearDown();
    }
    // Every column of the row, and whether it is there.
    template <class C>
    void watch(typed_table<C>& rows, int id)
    {
        watched.push_back([&rows, id]() REQUIRES(ctrl_run_mutex) {
            std::map<str, str> values;
            if (rows.exists(id)) {
                for (int i = 0; i < typed_table<C>::column_count; i++)
                    values[str(rows.name_of(C(i)))] = rows.get(id, C(i));
            }
            values[str("(exists)")] = str(rows.exists(id) ? "yes" : "no");
            return values;
        });
    }
    std::vector<std::map<str, str>> snapshot() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::map<str, str>> rows;
        for (const auto& read : watched) rows.push_back(read());
        return rows;
    }

    int entry = 0, personal = 0, plan = 0, plan_entry = 0, list = 0, key = 0, booking = 0, message = 0,
        outbound = 0, alias = 0;
    std::vector<std::function<std::map<str, str>()>> watched;
};

TEST_F(cross_domain_forms, no_form_of_domain_a_changes_a_row_of_domain_b)
{
    const auto n = [](int id) { return std::to_string(id); };
    const std::string b = n(other_domain);
    const std::vector<std::string> posts = {
        "addadrbook=1&mode=domain&adrbook=" + n(entry) + "&number=1&first=X",
        "addadrbook=1&adrbook=" + n(personal) + "&number=1&first=X",
        "addadrbook=1&mode=domain&number=2&first=X&speed=*1",
        "loadadrbook=1&mode=domain&clear=true&csv=X;;500;*1",
        "adrbookdel=" + n(entry),
        "adrbookdel=" + n(personal),
        "savedial=1&dialplan=" + n(plan) + "&name=mine&csv=1;-;;1;;;",
        "savedial=1&dialplan=" + n(plan) + "&dpz0=" + n(plan_entry) + "&dpa0=1&dpb0=-&dpc0=",
        "dialplandel=" + n(plan),
        "dialentrydel=" + n(plan_entry),
        "savebutton=1&button=" + n(list) + "&name=Mine&a" + n(key) + "=",
        "savebutton=1&mode=user&a" + n(key) + "=5&b" + n(key) + "=speed",
        "editbutton=1&profile=" + n(list),
        "bd=" + n(list),
        "bc=" + n(list),
        "editdomain=1&domain=" + b + "&display=A",
        "domaindel=" + n(alias),
        "domaindel=other.example.test",
        "gotodomain=" + b,
        "domainedit=" + b,
        "delete_conf=" + n(booking),
        "msgdel=" + n(message),
        "pagedel=" + n(message),
        "addob=1&user=" + n(carol) + "&number=5550000+5551111",
        "addaccess=1&ip=10.0.0.0&netmask=8&type=false",
        "sendim=1&im_dest=*&im_msg=x",
    };
    const auto before = snapshot();
    const auto access_rows = accesslist.select();
    for (const char* who : {"domain admin", "user"}) {
        const browser browser_of_a = std::string(who) == "user" ? user() : domain_admin();
        // An account of B opened in A's session still belongs to B.
        open_account(browser_of_a, carol);
        for (const std::string& body : posts) {
            SCOPED_TRACE(std::string(who) + ": " + body);
            submit(browser_of_a, "page.htm", body);
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(get_session(str(browser_of_a.id.c_str())).variable("domain"), str(domain, 1));
        }
    }
    EXPECT_EQ(accesslist.select(), access_rows);

    // The same post from B's own side does change B: the snapshot sees it.
    const browser administrator = admin();
    get_session(str(administrator.id.c_str())).variables[str("domain")] = value_of(b);
    submit(administrator, "page.htm", "adrbookdel=" + n(entry));
    EXPECT_NE(snapshot(), before);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
