// Passing a message on to the members of an extension, a call queue or a
// hunt group: one copy with its own file per member extension, and a
// message still being recorded copied only once its file is complete.
#include <gtest/gtest.h>

#include <algorithm>

#include "pbx/voicemail/mailbox_forwarding.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/written_files.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class forwarding : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        std::filesystem::create_directory("recordings");
        messages.clear();
        dora = make_extension(domain, {"42"});
        queue = make_account(domain, {"50"}, "acds");
        users.set(queue, users_col::id, str(acds.add(false), 1), true);
        group = make_account(domain, {"60"}, "hunts");
        users.set(group, users_col::id, str(hunts.add(false), 1), true);
        room = make_account(domain, {"70"}, "conferences");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        messages.clear();
        voicemail_fixture::TearDown();
    }
    void acd(acds_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        acds.set(users.get(queue, users_col::id).to_int(), column, str(value), false);
    }
    void hunt(hunts_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        hunts.set(users.get(group, users_col::id).to_int(), column, str(value), false);
    }
    // The copies in the account's mailbox (every row but the source).
    std::vector<int> copies_of(int account, int source) REQUIRES(ctrl_run_mutex)
    {
        std::vector<int> rows;
        for (int row : messages.select(messages_col::user, str(account, 1)))
            if (row != source) rows.push_back(row);
        return rows;
    }
    std::string column(int row, messages_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(messages.get(row, name));
    }

    int dora = 0;
    int queue = 0;
    int group = 0;
    int room = 0;
};

TEST_F(forwarding, each_member_extension_gets_one_copy_of_its_own)
{
    hunt(hunts_col::st1_ext, "41 40");
    hunt(hunts_col::st3_ext, "41  ");
    hunt(hunts_col::st4_ext, "42");
    acd(acds_col::agents, "41 42 nobody");
    EXPECT_EQ(text_of(forwarding_members(group, str())), "41 40 41  ");
    EXPECT_EQ(text_of(forwarding_members(carl, str("41"))), "41");
    EXPECT_EQ(text_of(forwarding_members(room, str("70"))), "");

    const struct {
        const char* name;
        int target;
        const char* digits;
        std::vector<int> receive;
    } cases[] = {
        {"hunt group: stage 4 unused, 41 once", group, "60", {carl, anna}},
        {"queue: its agents", queue, "50", {carl, dora}},
        {"extension: itself", dora, "42", {dora}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        const int source = seed_message(anna, "vmail", "false", "urgent");
        messages.set(source, messages_col::avail, str("true"), false);
        messages.set(source, messages_col::from, str("<sip:99@pbx.example.test>"), false);
        messages.set(source, messages_col::callid, str("call-9"), true);
        EXPECT_TRUE(write_whole_file(str("RIFF-audio"), messages.get(source, messages_col::filename)));
        ASSERT_TRUE(send_message_to_members(c.target, carl, source, str(c.digits)));
        int total = 0;
        for (int account : {anna, carl, dora}) {
            const std::vector<int> rows = copies_of(account, source);
            const bool expected = std::find(c.receive.begin(), c.receive.end(), account) != c.receive.end();
            ASSERT_EQ(rows.size(), expected ? 1u : 0u) << account;
            total += int(rows.size());
            if (!expected) continue;
            const int copy = rows[0];
            EXPECT_EQ(column(copy, messages_col::filename), "recordings/msg" + std::to_string(copy) + ".wav");
            EXPECT_EQ(text_of(read_whole_file(messages.get(copy, messages_col::filename))), "RIFF-audio");
            EXPECT_EQ(column(copy, messages_col::type), "vmail");
            EXPECT_EQ(column(copy, messages_col::new_), "true");
            EXPECT_EQ(column(copy, messages_col::urgent), "urgent");
            EXPECT_EQ(column(copy, messages_col::from), "<sip:99@pbx.example.test>");
            EXPECT_EQ(column(copy, messages_col::callid), "") << "a copy is no longer the call's message";
            // Anna's own saved message counts beside her copy.
            EXPECT_EQ(extension_column(account, extensions_col::vm_indicator), account == anna ? "1/1 (1/1)" : "1/0 (1/0)");
        }
        EXPECT_EQ(total, int(c.receive.size()));
    }
    messages.clear();
    const int source = seed_message(anna, "vmail", "false");
    EXPECT_FALSE(send_message_to_members(room, carl, source, str("70")));
    acd(acds_col::agents, "");
    EXPECT_FALSE(send_message_to_members(queue, carl, source, str("50")));
    acd(acds_col::agents, "nobody");
    EXPECT_TRUE(send_message_to_members(queue, carl, source, str("50")))
        << "a member list without extensions still counts as passed on";
    EXPECT_EQ(messages.select().size(), 1u);
}

TEST_F(forwarding, a_message_still_recording_is_copied_when_complete)
{
    const int source = seed_message(anna, "vmail", "true", "", true, 5);
    const str file = messages.get(source, messages_col::filename);
    ASSERT_TRUE(send_message_to_members(carl, anna, source, str("41")));
    EXPECT_TRUE(copies_of(carl, source).empty()) << "no copy of a half-written file";
    EXPECT_EQ(waiting_copy_count(source), 1);
    EXPECT_TRUE(write_whole_file(str("RIFF-the-whole-message"), file));
    handle_written_file(str(), file);
    EXPECT_EQ(column(source, messages_col::avail), "true");
    const std::vector<int> rows = copies_of(carl, source);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(text_of(read_whole_file(messages.get(rows[0], messages_col::filename))), "RIFF-the-whole-message");
    EXPECT_EQ(waiting_copy_count(source), 0);

    // Deleted while it was recorded: nothing is copied.
    const int gone = seed_message(anna, "vmail", "true", "", true, 5);
    const str gone_file = messages.get(gone, messages_col::filename);
    ASSERT_TRUE(send_message_to_members(dora, anna, gone, str("42")));
    delete_message(gone);
    forward_waiting_copies(gone);
    EXPECT_TRUE(copies_of(dora, gone).empty());

    // A row from before rows said they were complete, older than any
    // recording: copied at once.
    const int old = seed_message(anna, "vmail", "false", "", true, 7200);
    ASSERT_TRUE(send_message_to_members(dora, anna, old, str("42")));
    EXPECT_EQ(copies_of(dora, old).size(), 1u);
}

// Copies waiting for a file are kept with the message, so a restart (which
// ends the recording) neither loses them nor makes them twice.
TEST_F(forwarding, copies_waiting_for_a_file_survive_a_restart)
{
    // The messages keep row files here, as the started server's do; the
    // table goes back to living in memory alone for the other tests.
    std::filesystem::create_directory("messages");
    messages.open(str("messages"));
    struct back_to_memory {
        ~back_to_memory() NO_THREAD_SAFETY_ANALYSIS { messages.open(str()); }
    } restore;
    const int source = seed_message(anna, "vmail", "true", "", true, 5);
    const str file = messages.get(source, messages_col::filename);
    acd(acds_col::agents, "42");
    ASSERT_TRUE(send_message_to_members(carl, anna, source, str("41")));
    ASSERT_TRUE(send_message_to_members(queue, anna, source, str("50")));
    EXPECT_TRUE(write_whole_file(str("RIFF-cut-short"), file));
    // The restart: the rows are read again from their files (reading
    // empties the table first), and nothing else of the stopped process is
    // left.
    messages.read(str("messages"));
    ASSERT_TRUE(messages.exists(source));
    EXPECT_EQ(waiting_copy_count(source), 2);
    forward_copies_left_at_restart();
    for (int member : {carl, dora}) {
        const std::vector<int> rows = copies_of(member, source);
        ASSERT_EQ(rows.size(), 1u) << member;
        EXPECT_EQ(text_of(read_whole_file(messages.get(rows[0], messages_col::filename))), "RIFF-cut-short");
    }
    EXPECT_EQ(waiting_copy_count(source), 0);
    // Nothing is left to copy a second time, after another restart or when
    // the file's end is reported after all.
    messages.read(str("messages"));
    forward_copies_left_at_restart();
    handle_written_file(str(), file);
    EXPECT_EQ(copies_of(carl, source).size(), 1u);
    EXPECT_EQ(copies_of(dora, source).size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
