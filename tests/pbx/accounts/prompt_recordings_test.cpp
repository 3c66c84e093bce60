// The group accounts' recorded prompts and the rows that own them: the
// values a row may name, a new take under a name of the server's, and a
// file that goes with its row or column only where no other row names it.
#include "pbx/accounts/prompt_recordings.h"

#include <regex>
#include <string>

#include "core/string/file_helpers.h"
#include "db/column_rules.h"
#include "db/schema.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_setup.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class prompt_recordings : public accounts_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        attendants.clear();
        acds.clear();
        hoots.clear();
        accounts_fixture::TearDown();
    }

    // A group account of the type with its row.
    template <class C>
    int group(int domain, const char* number, typed_table<C>& rows) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {number}, text_of(rows.get_name()).c_str());
        users.set(account, users_col::id, str(rows.add(true), 1), true);
        return account;
    }
    static prompt_slot slot_of(int account, const char* column) REQUIRES(ctrl_run_mutex)
    {
        return account_prompt_slot(account, str(column)).value();
    }
    static void name_file(int account, const char* column, const str& path) REQUIRES(ctrl_run_mutex)
    {
        const prompt_slot slot = slot_of(account, column);
        make_directories(path);
        ASSERT_TRUE(write_whole_file(str("voice"), path));
        if (slot.table_name == "attendants")
            attendants.set(slot.row, *attendants.column_named(slot.column), path, true);
        else if (slot.table_name == "acds")
            acds.set(slot.row, *acds.column_named(slot.column), path, true);
        else
            hoots.set(slot.row, *hoots.column_named(slot.column), path, true);
    }
};

TEST_F(prompt_recordings, a_row_names_only_its_own_recordings)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"a.example"})), str("ok"));
    ASSERT_EQ(create_domain(names_of({"b.example"})), str("ok"));
    const int a = find_domain(str("a.example"));
    const int b = find_domain(str("b.example"));
    const int desk = group(a, "20", attendants);
    const int theirs = group(b, "20", attendants);
    const int queue = group(a, "30", acds);
    name_file(theirs, "wavfile", str("recordings/att-theirs0000000.wav"));
    name_file(desk, "wf4", str("recordings/att-sibling000000.wav"));
    const std::string d = std::to_string(desk), t = std::to_string(theirs), q = std::to_string(queue);
    const struct {
        int account;
        const char* column;
        std::string value;
        bool named;
    } cases[] = {
        {desk, "wavfile", "", true},
        // The file another column of the same row names.
        {desk, "wavfile", "recordings/att-sibling000000.wav", true},
        // Names the server gave this column before.
        {desk, "wavfile", "recordings/att" + d + ".wav", true},
        {desk, "wf3", "recordings/att3_" + d + ".wav", true},
        {desk, "wf3", "recordings/prompts/" + d + "/wf3.wav", true},
        {queue, "wavfile2", "recordings/acd2_" + q + ".wav", true},
        // Another row's recording, by any of its names.
        {desk, "wavfile", "recordings/att-theirs0000000.wav", false},
        {queue, "wavfile0", "recordings/att-theirs0000000.wav", false},
        {desk, "wavfile", "recordings/att" + t + ".wav", false},
        {desk, "wf3", "recordings/prompts/" + t + "/wf3.wav", false},
        // Another column's older name, and files of other kinds.
        {desk, "wf1", "recordings/att3_" + d + ".wav", false},
        {queue, "wavfile1", "recordings/acd2_" + q + ".wav", false},
        {desk, "wavfile", "recordings/name" + d + ".wav", false},
        {desk, "wavfile", "recordings/att-new0000000000.wav", false},
        {desk, "wavfile", "../pbx.xml", false},
        {desk, "wavfile", "$a/welcome.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.value);
        EXPECT_EQ(prompt_value_refusal(slot_of(c.account, c.column), value_of(c.value)) == nullptr, c.named);
    }
    // Only the prompt columns of the account's own type have a slot.
    EXPECT_FALSE(account_prompt_slot(desk, str("wavfile0")));
    EXPECT_FALSE(account_prompt_slot(queue, str("wf1")));
    EXPECT_FALSE(account_prompt_slot(desk, str("operator")));
}

// The faces that write a column by its name (SOAP, the bulk change, an
// import) find every prompt column the server's, for every role.
TEST_F(prompt_recordings, the_prompt_columns_are_the_servers_on_every_face)
{
    mutex_guard control(ctrl_run_mutex);
    for (const char* table : {"attendants", "ivrnodes", "acds", "hoots"})
        for (const str& column : prompt_columns(str(table))) {
            SCOPED_TRACE(std::string(table) + ":" + text_of(column));
            const column_rule* rule = find_column_rule(str(table), column);
            ASSERT_NE(rule, nullptr);
            EXPECT_EQ(rule->writer, column_writer::server);
            EXPECT_STREQ(bulk_target(account_requester::rights::super_admin, str(table), column).refusal, "kept");
        }
    EXPECT_EQ(prompt_columns(str("attendants")).size(), 6u);
    EXPECT_EQ(prompt_columns(str("acds")).size(), 10u);
    EXPECT_TRUE(prompt_columns(str("extensions")).empty());
}

TEST_F(prompt_recordings, a_take_gets_a_new_name_and_a_file_goes_only_where_no_other_row_names_it)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"c.example"})), str("ok"));
    const int domain = find_domain(str("c.example"));
    const int desk = group(domain, "20", attendants);
    const int other = group(domain, "21", attendants);
    const int paging = group(domain, "40", hoots);
    const std::regex server_name("recordings/att-[0-9a-z]{13}\\.wav");

    // A take replaces the one before under a new name; the old file goes.
    str first;
    ASSERT_TRUE(store_prompt_recording(slot_of(desk, "wf1"), str("one"), first));
    EXPECT_TRUE(std::regex_match(text_of(first), server_name)) << text_of(first);
    str second;
    ASSERT_TRUE(store_prompt_recording(slot_of(desk, "wf1"), str("two"), second));
    EXPECT_NE(first, second);
    EXPECT_FALSE(file_exists(first));
    EXPECT_EQ(read_whole_file(second), str("two"));
    EXPECT_EQ(prompt_slot_file(slot_of(desk, "wf1")), second);

    // A file another row names too stays when the row lets go of it.
    name_file(other, "wavfile", second);
    ASSERT_TRUE(clear_prompt_recording(slot_of(desk, "wf1")));
    EXPECT_EQ(prompt_slot_value(slot_of(desk, "wf1")), str());
    EXPECT_TRUE(file_exists(second));
    // A file of another kind that an old row named (a mailbox's name) is
    // not the row's to take.
    const str name_file_path = name_recording_file(desk);
    name_file(desk, "wf2", name_file_path);
    ASSERT_TRUE(clear_prompt_recording(slot_of(desk, "wf2")));
    EXPECT_TRUE(file_exists(name_file_path));

    // The account's deletion takes its own prompts, also one that two of
    // its columns name, and leaves what another row names.
    str own;
    ASSERT_TRUE(store_prompt_recording(slot_of(desk, "wavfile"), str("own"), own));
    name_file(desk, "wf5", own);
    name_file(desk, "wf3", second);
    const str older = str::sprintf("recordings/att%d.wav", str::make_arg(desk));
    name_file(desk, "wf4", older);
    str page;
    ASSERT_TRUE(store_prompt_recording(slot_of(paging, "wavfile"), str("page"), page));
    delete_account_aliases(desk);
    delete_account_aliases(paging);
    EXPECT_FALSE(file_exists(own));
    EXPECT_FALSE(file_exists(older));
    EXPECT_FALSE(file_exists(page));
    EXPECT_TRUE(file_exists(second));
    EXPECT_TRUE(file_exists(name_file_path));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
