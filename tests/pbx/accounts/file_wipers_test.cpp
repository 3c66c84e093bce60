// File wipers and the renormalisation of a domain's numbers, on real files
// and table rows in a folder of their own.
#include "pbx/accounts/file_wipers.h"

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/domain_numbers.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using file_wipers = accounts_fixture;
using domain_numbers = accounts_fixture;

str make_file(const char* path)
{
    make_directories(str(path));
    EXPECT_TRUE(write_whole_file(str("audio"), str(path)));
    return str(path);
}

TEST_F(file_wipers, a_file_is_remembered_once_and_moves_between_contexts)
{
    mutex_guard control(ctrl_run_mutex);
    add_wiper(3, str("c:1"), make_file("recordings/a.wav"));
    add_wiper(4, str("c:2"), str("recordings/a.wav"));
    ASSERT_EQ(wipers.size(), 1);
    const int row = wipers.first();
    EXPECT_EQ(wipers.get(row, wipers_col::context), str("c:2"));
    EXPECT_EQ(wipers.get(row, wipers_col::domain), str("3")) << "the first domain stays";

    wipe_context(str("c:1"));
    EXPECT_TRUE(file_exists(str("recordings/a.wav")));
    wipe_context(str("c:2"));
    EXPECT_FALSE(file_exists(str("recordings/a.wav")));
    EXPECT_EQ(wipers.size(), 0);

    add_wiper(3, str("c:3"), str("recordings/gone.wav"));
    wipe_context(str("c:3"));
    EXPECT_EQ(wipers.size(), 0) << "a row whose file is already gone goes all the same";
}

TEST_F(file_wipers, start_up_deletes_all_but_recordings_and_nothing_outside_the_folder)
{
    mutex_guard control(ctrl_run_mutex);
    make_directories(str("work/x"));
    std::filesystem::current_path("work");
    add_wiper(1, str("c:1"), make_file("recordings/conf.wav"));
    add_wiper(1, str(wiper_record_context), make_file("recordings/call.wav"));
    add_wiper(1, str("c:1"), make_file("../outside.wav"));
    const str absolute = str(std::filesystem::absolute("../absolute.wav").c_str());
    make_file("../absolute.wav");
    add_wiper(1, str("c:2"), absolute);

    cleanup_wipers();

    EXPECT_FALSE(file_exists(str("recordings/conf.wav")));
    EXPECT_TRUE(file_exists(str("recordings/call.wav"))) << "recordings are reported by their owner";
    EXPECT_TRUE(file_exists(str("../outside.wav")));
    EXPECT_TRUE(file_exists(absolute));
    EXPECT_EQ(wipers.size(), 0);
    std::filesystem::current_path("..");
}

TEST_F(domain_numbers, a_domains_numbers_take_their_typed_forms_in_its_plan_again)
{
    mutex_guard control(ctrl_run_mutex);
    const int domain = make_domain("pbx.example.test");
    const int other = make_domain("other.example.test");
    domains.set(domain, domains_col::country_code, str("49"), false);
    domains.set(domain, domains_col::area_code, str("30"), false);
    const int account = make_extension(domain, {"40"});
    const int named = user_alias.add(false);
    const int typed = user_alias.add(false);
    const int bare = user_alias.add(false);
    const int foreign = user_alias.add(false);
    const struct {
        int row;
        int domain;
        const char* name;
        const char* display;
    } aliases[] = {{named, domain, "x", "Sales"},
                   {typed, domain, "old", "+1 (978) 555-0100"},
                   {bare, domain, "kept", ""},
                   {foreign, other, "kept", "+1 978 555"}};
    for (const auto& a : aliases) {
        user_alias.set(a.row, user_alias_col::user, str(account, 1), false);
        user_alias.set(a.row, user_alias_col::domain, str(a.domain, 1), false);
        user_alias.set(a.row, user_alias_col::name, str(a.name), false);
        user_alias.set(a.row, user_alias_col::display, str(a.display), false);
    }
    const int entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(entry, adrbook_col::number, str("stored"), false);
    adrbook.set(entry, adrbook_col::display_mopbile, str("+49 170-1"), false);
    set_extension_value(account, extensions_col::cell_dis, str("+1 555 1"));
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    static std::list<int> handed;
    handed.clear();
    account_hooks.setup_trunk = [](int t) { handed.push_back(t); };

    normalize_domain_numbers(domain, false);

    EXPECT_EQ(user_alias.get(named, user_alias_col::name), str("Sales"));
    EXPECT_EQ(user_alias.get(typed, user_alias_col::name), str("+19785550100"));
    EXPECT_EQ(user_alias.get(bare, user_alias_col::name), str("kept"));
    EXPECT_EQ(user_alias.get(foreign, user_alias_col::name), str("kept")) << "another domain's alias";
    EXPECT_EQ(adrbook.get(entry, adrbook_col::number), str("stored")) << "an empty typed number erases nothing";
    EXPECT_EQ(adrbook.get(entry, adrbook_col::mobile), str("+491701"));
    EXPECT_TRUE(handed.empty());

    // A national number follows the domain's country code when it changes.
    extensions.set(users.get(account, users_col::id).to_int(), extensions_col::cell_dis, str("0170-1234567"), false);
    domains.set(domain, domains_col::country_code, str("43"), false);
    normalize_domain_numbers(domain, true);
    const int cell = cells.first_where(cells_col::user, str(account, 1));
    ASSERT_NE(cell, 0);
    EXPECT_EQ(cells.get(cell, cells_col::number), str("+431701234567"));
    EXPECT_EQ(handed, std::list<int>{trunk});
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
