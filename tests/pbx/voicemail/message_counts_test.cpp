// The mailbox's counts and its message-waiting text: rows of "messages"
// counted as new, saved, urgent and private, lost files dropped once old,
// and the recount reaching the account's message-summary watchers (through
// the presence senders the wiring joins it to), its "mwi" keys and its
// watchers of account changes.
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/message_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/string/file_helpers.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/presence/account_changes.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/presence/delivery_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// What the recount told presence, in order.
std::vector<std::string> told;

class mailbox_counts : public delivery_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        delivery_fixture::SetUp();
        told.clear();
        account_hooks.extension_column_changed = extension_column_changed;
        voicemail_hooks.notify_account_change = [](int account, const str& kind) {
            told.push_back("change " + std::to_string(account) + " " + text_of(kind));
        };
        voicemail_hooks.notify_button_state = [](int key, bool) { told.push_back("key " + std::to_string(key)); };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        voicemail_hooks = voicemail_duties{};
        delivery_fixture::TearDown();
    }

    // A message row of the account; with a file unless file is false. age:
    // seconds since it was started.
    int add_message(int account, const char* type, const char* is_new, const char* urgent, bool file = true,
                    int age = 10) REQUIRES(ctrl_run_mutex)
    {
        const int row = messages.add(false);
        const str name = str::sprintf("recordings/msg%d.wav", str::make_arg(row));
        messages.set(row, messages_col::user, str(account, 1), false);
        messages.set(row, messages_col::type, str(type), false);
        messages.set(row, messages_col::new_, str(is_new), false);
        messages.set(row, messages_col::urgent, str(urgent), false);
        messages.set(row, messages_col::filename, name, false);
        atimestamp start = atimestamp::now();
        start.add_seconds(-age);
        messages.set(row, messages_col::start, start.get_string(), false);
        if (file) {
            EXPECT_TRUE(write_whole_file(str("RIFF"), name));
        }
        return row;
    }
    std::string indicator(int account) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_extension_value(account, extensions_col::vm_indicator));
    }
    void set_extension(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
};

TEST_F(mailbox_counts, voice_messages_are_counted_by_state_and_urgency_and_queued_new_first)
{
    const int saved_urgent = add_message(carl, "vmail", "false", "urgent");
    const int new_plain = add_message(carl, "vmail", "true", "");
    const int new_urgent = add_message(carl, "vmail", "", "urgent");
    const int saved_private = add_message(carl, "vmail", "false", "private");
    const int new_private = add_message(carl, "vmail", "true", "private");
    // Not voice messages of carl: another type, another account.
    add_message(carl, "rec", "true", "");
    add_message(carl, "fax", "true", "");
    add_message(anna, "vmail", "true", "urgent");

    message_counts counts;
    counts.new_private = counts.saved_private = 0;
    const std::string queue = text_of(count_messages(carl, counts));
    EXPECT_EQ(counts.new_messages, 3);
    EXPECT_EQ(counts.saved, 2);
    EXPECT_EQ(counts.new_urgent, 1);
    EXPECT_EQ(counts.saved_urgent, 1);
    EXPECT_EQ(counts.new_private, 1);
    EXPECT_EQ(counts.saved_private, 1);
    // Positions follow the row order; new messages play first.
    const auto item = [](int row, int position) { return std::to_string(row) + ":" + std::to_string(position); };
    EXPECT_EQ(queue, item(new_plain, 2) + " " + item(new_urgent, 3) + " " + item(new_private, 5) + " " +
                         item(saved_urgent, 1) + " " + item(saved_private, 4));

    message_counts none;
    EXPECT_EQ(text_of(count_messages(domain + 100, none)), "");
    EXPECT_EQ(none.new_messages + none.saved, 0);
}

TEST_F(mailbox_counts, a_message_whose_file_is_gone_is_dropped_once_it_is_an_hour_old)
{
    system_log_capture log({log_category::APP});
    const int lost = add_message(carl, "vmail", "true", "", false, 3700);
    const int recording = add_message(carl, "vmail", "true", "", false, 30);
    const int empty_file = add_message(carl, "vmail", "false", "", false, 4000);
    EXPECT_TRUE(write_whole_file(str(), messages.get(empty_file, messages_col::filename)));
    add_message(carl, "vmail", "false", "");

    message_counts counts;
    const std::string queue = text_of(count_messages(carl, counts));
    // The one still being written counts; the lost and the empty ones go.
    EXPECT_EQ(counts.new_messages, 1);
    EXPECT_EQ(counts.saved, 1);
    EXPECT_FALSE(messages.exists(lost));
    EXPECT_FALSE(messages.exists(empty_file));
    EXPECT_TRUE(messages.exists(recording));
    EXPECT_EQ(queue.rfind(std::to_string(recording) + ":1 ", 0), 0u) << queue;
    EXPECT_EQ(log.level_of("Message file recordings/msg" + std::to_string(lost) +
                               ".wav was removed (age=3700), removing associated message"),
              5);
}

TEST_F(mailbox_counts, a_recount_stores_the_new_text_and_sends_the_summary_to_the_watchers)
{
    system_log_capture log({log_category::APP});
    domains.set(domain, domains_col::mb_prefix, str(), false);
    add_watcher(carl, "message-summary", "sip:41@192.0.2.7", "sub-41");
    const int key = buttons.add(false);
    buttons.set(key, buttons_col::user, str(carl, 1), false);
    buttons.set(key, buttons_col::type, str("mwi"), false);
    const int other_key = buttons.add(false);
    buttons.set(other_key, buttons_col::user, str(carl, 1), false);
    buttons.set(other_key, buttons_col::type, str("blf"), false);

    update_mwi(carl);
    EXPECT_EQ(indicator(carl), "0/0 (0/0)");
    auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), std::vector<std::string>{"sub-41"});
    EXPECT_EQ(sent[0].body,
              "Messages-Waiting: no\r\nMessage-Account: sip:41@pbx.example.test\r\nVoice-Message: 0/0 (0/0)\r\n");
    EXPECT_EQ(told, (std::vector<std::string>{"change " + std::to_string(carl) + " mwi", "key " + std::to_string(key)}));

    // A seeded message: the lamp goes on.
    told.clear();
    add_message(carl, "vmail", "true", "urgent");
    add_message(carl, "vmail", "false", "");
    update_mwi(carl);
    EXPECT_EQ(indicator(carl), "1/1 (1/0)");
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "Messages-Waiting: yes\r\nMessage-Account: sip:41@pbx.example.test\r\nVoice-Message: 1/1 (1/0)\r\n");
    EXPECT_EQ(told.size(), 2u);

    // Nothing changed: no NOTIFY, a log line, and the keys told again.
    told.clear();
    update_mwi(carl);
    EXPECT_TRUE(take_notifies().empty());
    EXPECT_EQ(log.level_of("Nothing changed in the MWI state 1/1 (1/0) on user 41@pbx.example.test"), 5);
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(mailbox_counts, with_message_waiting_off_the_text_stays_but_keys_are_still_told)
{
    set_extension(carl, extensions_col::mwi, "false");
    set_extension(carl, extensions_col::vm_indicator, "2/0 (0/0)");
    add_watcher(carl, "message-summary", "sip:41@192.0.2.7", "sub-41");
    add_message(carl, "vmail", "false", "");
    update_mwi(carl);
    EXPECT_EQ(indicator(carl), "2/0 (0/0)");
    EXPECT_TRUE(take_notifies().empty());
    EXPECT_EQ(told, std::vector<std::string>{"change " + std::to_string(carl) + " mwi"});
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
