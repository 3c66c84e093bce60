// Extension fields: the pre-steps that rewrite or refuse a value before it is
// stored (MAC bindings, cell-phone rows, wake-up times), the picture element
// with its scheme check and escaping, and the change log that keeps a week.
#include "pbx/accounts/extension_fields.h"

#include <list>
#include <string>
#include <vector>

#include "pbx/accounts/account_hooks.h"
#include "tests/support/str_test_util.h"

#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class extension_fields : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        other_domain = make_domain("other.example.test");
        account = make_extension(domain, {"40"});
    }
    void put_picture(const char* url) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), extensions_col::picture, str(url), false);
    }
    str value(extensions_col column) const REQUIRES(ctrl_run_mutex) { return get_extension_value(account, column); }
    template <class C>
    std::list<str> rows_of(const typed_table<C>& rows, C column) const REQUIRES(ctrl_run_mutex)
    {
        std::list<str> values;
        for (int row : rows.select(C::user, str(account, 1))) values.push_back(rows.get(row, column));
        return values;
    }

    int domain = 0;
    int other_domain = 0;
    int account = 0;
};

std::list<str> texts(std::initializer_list<const char*> items)
{
    std::list<str> list;
    for (const char* item : items) list.push_back(str(item));
    return list;
}

TEST_F(extension_fields, macs_are_cleaned_rebound_and_refused_when_another_domain_has_them)
{
    mutex_guard control(ctrl_run_mutex);
    const int stranger = make_extension(other_domain, {"50"});
    ASSERT_TRUE(set_extension_value(stranger, extensions_col::mac, str("00-04-F2-00-00-09")));
    static std::list<str> redirects;
    redirects.clear();
    account_hooks.redirect_update_macs = [](int, const str& macs, bool add) {
        redirects.push_back((add ? str("+") : str("-")) + macs);
    };

    ASSERT_TRUE(set_extension_value(account, extensions_col::mac, str("00:04:f2:aa:bb:cc 0004.f2aa.bbcd")));
    EXPECT_EQ(value(extensions_col::mac), str("0004F2AABBCC 0004F2AABBCD"));
    EXPECT_EQ(rows_of(macs, macs_col::adr), texts({"0004F2AABBCC", "0004F2AABBCD"}));
    const str kept_password = macs.get(macs.find(macs_col::adr, str("0004F2AABBCD")), macs_col::pass);
    EXPECT_EQ(kept_password.length(), 16);

    ASSERT_TRUE(set_extension_value(account, extensions_col::mac, str("0004f2aabbcd 0004f2aabbce")));
    EXPECT_EQ(macs.get(macs.find(macs_col::adr, str("0004F2AABBCD")), macs_col::pass), kept_password)
        << "a MAC that stays keeps its provisioning password";
    EXPECT_EQ(redirects, texts({"+0004F2AABBCC 0004F2AABBCD", "-0004F2AABBCC", "+0004F2AABBCE"}));

    EXPECT_FALSE(set_extension_value(account, extensions_col::mac, str("0004f2aabbcd 00:04:F2:00:00:09")));
    EXPECT_EQ(value(extensions_col::mac), str("0004F2AABBCD 0004F2AABBCE")) << "a refused change stores nothing";
    EXPECT_EQ(rows_of(macs, macs_col::adr).size(), 2u);

    ASSERT_TRUE(set_extension_value(account, extensions_col::mac, str()));
    EXPECT_TRUE(rows_of(macs, macs_col::adr).empty());
}

TEST_F(extension_fields, cell_numbers_and_wakeup_times_are_stored_in_their_normal_forms)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_TRUE(set_extension_value(account, extensions_col::cell_dis, str("+1 978/555 +49-30-1")));
    EXPECT_EQ(rows_of(cells, cells_col::number), texts({"+1", "978555", "+49301"})) << "one row per blank-separated number";
    ASSERT_TRUE(set_extension_value(account, extensions_col::cell_dis, str("+44(20)7")));
    EXPECT_EQ(rows_of(cells, cells_col::number), texts({"+44207"})) << "the rows are rebuilt, not added to";
    EXPECT_EQ(value(extensions_col::cell_dis), str("+44(20)7")) << "the typed form is kept";

    static std::list<str> planned;
    planned.clear();
    account_hooks.plan_wakeup = [](int, const str& time) { planned.push_back(time); };
    const struct {
        const char* typed;
        const char* stored;
    } times[] = {{"730", "7:30"}, {"0730", "7:30"}, {"7:5", "7:05"}, {"23:59", "23:59"}, {"", ""}};
    for (const auto& t : times) {
        ASSERT_TRUE(set_extension_value(account, extensions_col::wakeup, str(t.typed)));
        EXPECT_EQ(value(extensions_col::wakeup), str(t.stored)) << t.typed;
    }
    EXPECT_EQ(planned, texts({"7:30", "7:30", "7:05", "23:59", ""}));
    ASSERT_TRUE(set_extension_value(account, extensions_col::wakeup, str()));
    EXPECT_EQ(planned.size(), 5u) << "no wake-up before or after: nothing to plan";
}

TEST_F(extension_fields, a_changed_column_that_phones_show_is_announced_once_and_only_when_it_changed)
{
    static std::vector<std::string> heard;
    heard.clear();
    account_hooks.extension_column_changed = [](int, extensions_col column, const str& value) {
        heard.push_back(std::string(extensions.name_of(column)) + "=" + text_of(value));
    };
    // The profile decides which key list the phones show; a name change is
    // no matter of the phones' lists.
    EXPECT_TRUE(set_extension_value(account, extensions_col::profile, str("7")));
    EXPECT_TRUE(set_extension_value(account, extensions_col::profile, str("7")));
    EXPECT_TRUE(set_extension_value(account, extensions_col::dnd, str("true")));
    EXPECT_TRUE(set_extension_value(account, extensions_col::tagline, str("out")));
    account_hooks = account_duties{};
    EXPECT_EQ(heard, (std::vector<std::string>{"profile=7", "dnd=true"}));
}

TEST_F(extension_fields, a_picture_is_shown_only_for_a_web_scheme_and_escaped_for_its_attribute)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* picture;
        const char* src;  // empty: no element
    } cases[] = {
        {"{x-pre-http}/pic/a.png", "http://10.0.0.1:8080/pic/a.png"},
        {"HTTPS://cdn.example.com/a.png?x=1&y=\"2\"", "HTTPS://cdn.example.com/a.png?x=1&amp;y=&quot;2&quot;"},
        {"/local/a.png\" onerror=\"alert(1)", "/local/a.png&quot; onerror=&quot;alert(1)"},
        {"{x-pre-adr}/a.png", "{x-pre-adr}/a.png"},
        {"javascript:alert(1)", ""},
        {"data:image/png;base64,AAAA", ""},
        {"//evil.example.com/a.png", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        put_picture(c.picture);
        const str html = account_picture_html(str("http://10.0.0.1:8080"), account);
        if (*c.src == 0) {
            EXPECT_TRUE(html.empty()) << c.picture;
            continue;
        }
        const int end = html.find("\" class=");
        EXPECT_EQ(html.leftstr(end), str("<img src=\"") + c.src) << c.picture;
        EXPECT_FALSE(html.midstr(10, end - 10).contains('"')) << "no quote ends the attribute early";
    }
}

TEST_F(extension_fields, the_change_log_keeps_a_week_of_rows_per_account)
{
    mutex_guard control(ctrl_run_mutex);
    const int neighbour = make_extension(domain, {"41"});
    const unsigned int now = atimestamp::now().get_time();
    auto old_row = [&](int owner, unsigned int age) REQUIRES(ctrl_run_mutex) {
        const int row = extlog.add(false);
        extlog.set(row, extlog_col::u, str(owner, 1), false);
        extlog.set(row, extlog_col::t, atimestamp(now - age).get_string(), false);
        return row;
    };
    const int stale = old_row(account, 8 * 86400);
    const int recent = old_row(account, 6 * 86400);
    const int neighbours_stale = old_row(neighbour, 8 * 86400);
    account_requester requester = system_admin(domain);
    requester.variables[str("ipadr")] = str("192.0.2.7");
    requester.variables[str("login_name")] = str("admin");

    add_extlog(account, requester, str("Password changed"));

    EXPECT_FALSE(extlog.exists(stale));
    EXPECT_TRUE(extlog.exists(recent));
    EXPECT_TRUE(extlog.exists(neighbours_stale)) << "only the account's own rows are trimmed";
    const int added = extlog.last();
    EXPECT_EQ(extlog.get(added, extlog_col::u), str(account, 1));
    EXPECT_EQ(extlog.get(added, extlog_col::a), str("192.0.2.7"));
    EXPECT_EQ(extlog.get(added, extlog_col::w), str("admin"));
    EXPECT_EQ(extlog.get(added, extlog_col::m), str("Password changed"));
    EXPECT_LE(now, atimestamp(extlog.get(added, extlog_col::t)).get_time());
}

// A hunt group's id numbers a row of the hunt groups' table; taken as an
// extension row it would change the settings of whichever extension holds
// that number.
TEST_F(extension_fields, another_account_type_never_writes_an_extension_row)
{
    mutex_guard control(ctrl_run_mutex);
    const int hunt = make_account(domain, {"600"}, "hunts");
    users.set(hunt, users_col::id, users.get(account, users_col::id), false);
    ASSERT_TRUE(set_extension_value(account, extensions_col::vm_indicator, str("0/0 (0/0)")));

    EXPECT_FALSE(set_extension_value(hunt, extensions_col::vm_indicator, str("3/0 (0/0)")));
    EXPECT_EQ(value(extensions_col::vm_indicator), str("0/0 (0/0)"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
