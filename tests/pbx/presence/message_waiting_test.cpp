// Message waiting: the RFC 3842 summary built from the stored counts, its
// delivery to watchers and to the phone a user sits at by hot desking, and
// the e-mail of the latest call record.
#include "pbx/presence/message_waiting.h"

#include <gtest/gtest.h>

#include "tests/pbx/presence/delivery_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class message_waiting : public delivery_fixture {
protected:
    void set_extension(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
};

TEST_F(message_waiting, the_summary_follows_the_new_message_count_and_the_domain_prefix)
{
    const struct {
        const char* counts;
        const char* prefix;
        std::string body;
    } cases[] = {
        {"2/5 (1/0)", "",
         "Messages-Waiting: yes\r\nMessage-Account: sip:41@pbx.example.test\r\nVoice-Message: 2/5 (1/0)\r\n"},
        {"0/3 (0/0)", "",
         "Messages-Waiting: no\r\nMessage-Account: sip:41@pbx.example.test\r\nVoice-Message: 0/3 (0/0)\r\n"},
        {"", "", "Messages-Waiting: no\r\nMessage-Account: sip:41@pbx.example.test\r\n"},
        {"0/0 (0/0)", "mb", "Messages-Waiting: no\r\nMessage-Account: sip:mb41@pbx.example.test\r\n"
                             "Voice-Message: 0/0 (0/0)\r\n"},
        // Only the text before the first slash counts, blanks and sign read.
        {" -1/0 (0/0)", "", "Messages-Waiting: yes\r\nMessage-Account: sip:41@pbx.example.test\r\n"
                             "Voice-Message:  -1/0 (0/0)\r\n"},
        {"/4", "", "Messages-Waiting: no\r\nMessage-Account: sip:41@pbx.example.test\r\nVoice-Message: /4\r\n"},
        // A prefix with a character a URI user part may not hold is escaped.
        {"1/0 (0/0)", "vm box ", "Messages-Waiting: yes\r\nMessage-Account: sip:vm%20box%2041@pbx.example.test\r\n"
                                  "Voice-Message: 1/0 (0/0)\r\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.counts);
        set_extension(carl, extensions_col::vm_indicator, each.counts);
        domains.set(domain, domains_col::mb_prefix, str(each.prefix), false);
        EXPECT_EQ(text_of(message_summary_body(carl)), each.body);
    }
}

TEST_F(message_waiting, a_summary_to_one_row_goes_there_only)
{
    set_extension(carl, extensions_col::vm_indicator, "1/0 (0/0)");
    const int row = add_watcher(carl, "message-summary", "sip:41@192.0.2.7", "sub-41");
    add_watcher(carl, "message-summary", "sip:41@192.0.2.8", "sub-41b");
    // Anna sits at carl's phone: a summary to one row still reaches no one else.
    set_extension(anna, extensions_col::cfr, "41");
    send_mwi(carl, row);
    const auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), std::vector<std::string>{"sub-41"});
    EXPECT_EQ(sent[0].event, "message-summary");
    EXPECT_EQ(sent[0].type, "application/simple-message-summary");
    EXPECT_EQ(sent[0].body, text_of(message_summary_body(carl)));
}

TEST_F(message_waiting, a_hot_desked_users_summary_reaches_the_phone_they_sit_at)
{
    domains.set(domain, domains_col::mb_prefix, str(), false);
    set_extension(anna, extensions_col::vm_indicator, "3/0 (0/0)");
    set_extension(carl, extensions_col::vm_indicator, "0/0 (0/0)");
    add_watcher(anna, "message-summary", "sip:40@192.0.2.9", "sub-40");
    add_watcher(carl, "", "sip:41@192.0.2.7", "reg-41");
    // Without hot desking anna's summary stays with anna.
    send_mwi(anna, 0);
    EXPECT_EQ(call_ids(take_notifies()), std::vector<std::string>{"sub-40"});
    // Anna sits at carl's phone: her summary also lights carl's phone, while
    // carl's own summary stays on carl's phone alone.
    set_extension(anna, extensions_col::cfr, "41");
    send_mwi(anna, 0);
    auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), (std::vector<std::string>{"sub-40", "reg-41"}));
    EXPECT_NE(sent[1].body.find("Messages-Waiting: yes\r\nMessage-Account: sip:40@"), std::string::npos) << sent[1].body;
    send_mwi(carl, 0);
    sent = take_notifies();
    ASSERT_EQ(call_ids(sent), std::vector<std::string>{"reg-41"});
    EXPECT_NE(sent[0].body.find("Message-Account: sip:41@"), std::string::npos);
    // A cfr naming no account of the domain sends nowhere else.
    set_extension(anna, extensions_col::cfr, "77");
    send_mwi(anna, 0);
    EXPECT_EQ(call_ids(take_notifies()), std::vector<std::string>{"sub-40"});
}

TEST_F(message_waiting, the_latest_call_record_is_mailed_only_when_there_is_one)
{
    EXPECT_FALSE(email_last_extension_cdr(carl));
    const int other = cdre.add(false);
    cdre.set(other, cdre_col::u, str(anna, 1), false);
    EXPECT_FALSE(email_last_extension_cdr(carl));
    const int own = cdre.add(false);
    cdre.set(own, cdre_col::u, str(carl, 1), false);
    EXPECT_TRUE(email_last_extension_cdr(carl));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
