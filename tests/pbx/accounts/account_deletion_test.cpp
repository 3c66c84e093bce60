// Deletion cascades: names, accounts and whole domains, and the files their
// rows name.
#include "pbx/accounts/account_deletion.h"

#include <filesystem>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_reset.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_setup.h"
#include "pbx/accounts/passwords.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using account_deletion = accounts_fixture;

TEST_F(account_deletion, a_deleted_domain_leaves_no_row_in_any_table_folder)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"gone.example"})), str("ok"));
    ASSERT_EQ(create_domain(names_of({"kept.example"})), str("ok"));
    const int gone = find_domain(str("gone.example"));
    const int kept = find_domain(str("kept.example"));
    const int ext = make_account(gone, {"40"}, "extensions");
    users.set(ext, users_col::id, str(extensions.add(true), 1), true);
    // An account with a name in each domain lives on in the other one.
    const int both = make_account(gone, {"50"}, "hunts");
    const int other_alias = user_alias.add(false);
    user_alias.set(other_alias, user_alias_col::user, str(both, 1), false);
    user_alias.set(other_alias, user_alias_col::domain, str(kept, 1), true);
    const str gone_text(gone, 1);
    const auto seed = [&](auto& rows) REQUIRES(ctrl_run_mutex) {
        using column = typename std::remove_reference_t<decltype(rows)>::column;
        rows.set(rows.add(false), column::domain, gone_text, true);
    };
    seed(adrbook);
    seed(admins);
    seed(trunks);
    seed(dial_plan);
    seed(images);
    seed(webpages);
    make_directories(str("recordings"));
    EXPECT_TRUE(write_whole_file(str("voice"), str("recordings/m1.wav")));
    EXPECT_TRUE(write_whole_file(str("keep"), str("outside.wav")));
    const int message = messages.add(false);
    messages.set(message, messages_col::user, str(ext, 1), false);
    messages.set(message, messages_col::filename, str("recordings/m1.wav"), true);
    const int stray = messages.add(false);
    messages.set(stray, messages_col::user, str(ext, 1), false);
    messages.set(stray, messages_col::filename, str("recordings/../outside.wav"), true);

    delete_domain_alias(domain_alias.find(domain_alias_col::name, str("gone.example")));

    EXPECT_FALSE(file_exists(str("recordings/m1.wav")));
    EXPECT_TRUE(file_exists(str("outside.wav"))) << "a path leading out of its folder is not followed";
    EXPECT_EQ(find_domain_exact(str("gone.example")), 0);
    EXPECT_EQ(account_domain(both), kept);
    EXPECT_EQ(account_name(both), str());
    EXPECT_FALSE(users.exists(ext));
    // Read back from the files: nothing of the domain or its extension is left.
    init_tables();
    EXPECT_FALSE(domains.exists(gone));
    const auto none_left = [&](const auto& rows) REQUIRES(ctrl_run_mutex) {
        using column = typename std::remove_reference_t<decltype(rows)>::column;
        EXPECT_EQ(rows.count(column::domain, gone_text), 0) << text_of(rows.get_name());
    };
    none_left(domain_alias);
    none_left(users);
    none_left(user_alias);
    none_left(adrbook);
    none_left(admins);
    none_left(trunks);
    none_left(dial_plan);
    none_left(images);
    none_left(webpages);
    EXPECT_EQ(extensions.size(), 0);
    EXPECT_EQ(messages.size(), 0);
    EXPECT_TRUE(users.exists(both));
}

TEST_F(account_deletion, removing_names_moves_or_removes_the_account)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"a.example"})), str("ok"));
    ASSERT_EQ(create_domain(names_of({"b.example"})), str("ok"));
    const int a = find_domain(str("a.example"));
    const int b = find_domain(str("b.example"));
    const int account = make_account(a, {"10", "11", "12"}, "extensions");
    const int primary = users.get(account, users_col::alias).to_int();
    // A non-primary name goes alone.
    delete_alias(find_account_index(a, str("12"), false).alias_id);
    EXPECT_EQ(users.get(account, users_col::alias).to_int(), primary);
    // Moving the last other name to another domain, then removing the primary.
    user_alias.set(find_account_index(a, str("11"), false).alias_id, user_alias_col::domain, str(b, 1), true);
    delete_alias(primary);
    EXPECT_EQ(account_domain(account), b);
    EXPECT_EQ(account_address(account), str("11@b.example"));
    delete_account_aliases(account);
    EXPECT_FALSE(users.exists(account));
    EXPECT_EQ(user_alias.size(), 0);
}

TEST_F(account_deletion, a_deleted_account_takes_its_own_prompt_folder_and_nothing_else)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"p.example"})), str("ok"));
    const int domain = find_domain(str("p.example"));
    const int gone = make_account(domain, {"20"}, "attendants");
    const int kept = make_account(domain, {"21"}, "attendants");
    for (int account : {gone, kept}) users.set(account, users_col::id, str(attendants.add(true), 1), true);
    const str own = account_prompt_file(gone, str("wavfile"));
    const str neighbour = account_prompt_file(kept, str("wavfile"));
    // A stray folder inside the account's own one (nothing makes it) is left
    // with what it holds; so is the folder that holds it.
    const str inner = account_prompt_folder(gone) + "/inner/x.wav";
    for (const str& file : {own, neighbour, inner}) {
        make_directories(file);
        ASSERT_TRUE(write_whole_file(str("voice"), file));
    }
    // The row's own recordings directly in recordings/ go; files of another
    // account that the row names do not.
    const str own_old = str::sprintf("recordings/att%d.wav", str::make_arg(gone));
    const str neighbour_old = str::sprintf("recordings/att2_%d.wav", str::make_arg(kept));
    for (const str& file : {own_old, neighbour_old}) ASSERT_TRUE(write_whole_file(str("voice"), file));
    const int row = users.get(gone, users_col::id).to_int();
    attendants.set(row, attendants_col::wavfile, own_old, false);
    attendants.set(row, attendants_col::wf1, neighbour, false);
    attendants.set(row, attendants_col::wf2, neighbour_old, true);

    delete_account_aliases(gone);

    EXPECT_FALSE(file_exists(own));
    EXPECT_FALSE(file_exists(own_old));
    EXPECT_TRUE(file_exists(inner));
    EXPECT_TRUE(file_exists(neighbour));
    EXPECT_TRUE(file_exists(neighbour_old));
    std::filesystem::remove_all("recordings/prompts/" + std::to_string(gone) + "/inner");
    // Without the stray folder the account's folder goes with its files.
    const int again = make_account(domain, {"22"}, "attendants");
    users.set(again, users_col::id, str(attendants.add(true), 1), true);
    const str again_file = account_prompt_file(again, str("wf2"));
    make_directories(again_file);
    ASSERT_TRUE(write_whole_file(str("voice"), again_file));
    delete_account_aliases(again);
    EXPECT_FALSE(is_directory(account_prompt_folder(again)));
    EXPECT_TRUE(is_directory(account_prompt_folder(kept)));
    EXPECT_EQ(account_prompt_folder(0), str());
}

TEST_F(account_deletion, reset_keeps_or_renews_the_secrets_but_never_empties_them)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"h.example"})), str("ok"));
    const int domain = find_domain(str("h.example"));
    const int guest = make_account(domain, {"301"}, "extensions");
    const int row = extensions.add(true);
    users.set(guest, users_col::id, str(row, 1), true);
    extensions.set(row, extensions_col::password, str("Kx7#pQ2m"), false);
    extensions.set(row, extensions_col::mb_pin, str("4711"), false);
    extensions.set(row, extensions_col::first_name, str("Guest"), true);
    account_requester clerk = system_admin(domain);

    reset_extension(guest, clerk, true);
    EXPECT_EQ(extensions.get(row, extensions_col::password), str("Kx7#pQ2m"));
    EXPECT_EQ(extensions.get(row, extensions_col::first_name), str());
    EXPECT_EQ(extensions.get(row, extensions_col::name_use), str("false"));

    reset_extension(guest, clerk, false);
    for (const extensions_col column : {extensions_col::password, extensions_col::web_pass, extensions_col::mb_pin})
        EXPECT_FALSE(extensions.get(row, column).empty());
    EXPECT_NE(extensions.get(row, extensions_col::password), str("Kx7#pQ2m"));
    EXPECT_EQ(extlog.count(extlog_col::u, str(guest, 1)), 2);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
