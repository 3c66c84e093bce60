// The message store: rows added with their file names, files released only
// when no row names them, room made under the mailbox size limit, the
// mailbox-full notice by e-mail and SMS, and the first state of a mailbox.
#include "pbx/voicemail/message_store.h"

#include <gtest/gtest.h>

#include "clients/mail_lookups.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class message_store : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            return name == "email_mb_full.htm"
                       ? str("<html><head><title>Mailbox full</title></head><body>{ssi header sms}Mailbox "
                             "{ssi variable extension} holds {ssi variable num}{ssi header}<p>Full.</p></body></html>")
                       : str();
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        mail_lookup_hooks = mail_lookup_duties{};
        voicemail_fixture::TearDown();
    }
    // SMS go to a port per cell number, so that each number's requests can
    // be counted.
    void with_cells(int account, std::initializer_list<const char*> numbers) REQUIRES(ctrl_run_mutex)
    {
        domains.set(domain, domains_col::sms_adr, str("http://127.0.0.1:{to}/sms?text={text}"), false);
        for (const char* number : numbers) {
            const int cell = cells.add(false);
            cells.set(cell, cells_col::user, str(account, 1), false);
            cells.set(cell, cells_col::number, str(number), false);
        }
    }
};

TEST_F(message_store, a_new_message_names_its_file_by_its_id_and_copies_the_call_parties)
{
    const int call = make_call("mailbox");
    cobjs.set(call, cobjs_col::from, str("\"Ann\" <sip:40@pbx.example.test>"), false);
    cobjs.set(call, cobjs_col::to, str("<sip:41@pbx.example.test>"), false);
    struct case_t {
        const char* type;
        const char* extension;
    };
    for (const case_t& c : {case_t{"com", "wav"}, case_t{"fax", "pdf"}, case_t{"rec", "wav"}}) {
        SCOPED_TRACE(c.type);
        const int row = add_message(call, carl, str(c.type), str(c.extension));
        ASSERT_NE(row, 0);
        EXPECT_EQ(text_of(messages.get(row, messages_col::filename)),
                  "recordings/msg" + std::to_string(row) + "." + c.extension);
        EXPECT_EQ(text_of(messages.get(row, messages_col::type)), c.type);
        EXPECT_EQ(text_of(messages.get(row, messages_col::user)), std::to_string(carl));
        EXPECT_EQ(text_of(messages.get(row, messages_col::new_)), "true");
        EXPECT_EQ(text_of(messages.get(row, messages_col::from)), "\"Ann\" <sip:40@pbx.example.test>");
        EXPECT_EQ(text_of(messages.get(row, messages_col::to)), "<sip:41@pbx.example.test>");
        EXPECT_FALSE(messages.get(row, messages_col::start).empty());
        EXPECT_TRUE(messages.get(row, messages_col::avail).empty());
    }
}

TEST_F(message_store, a_file_is_released_only_when_no_row_names_it_and_never_for_a_permanent_page)
{
    const int original = seed_message(carl, "vmail", "true");
    // A copy in another mailbox shares the file.
    const int copy = seed_message(anna, "vmail", "true");
    const str shared = messages.get(original, messages_col::filename);
    messages.set(copy, messages_col::filename, shared, false);
    take_commands();

    delete_message(original);
    EXPECT_FALSE(messages.exists(original));
    EXPECT_TRUE(deleted_files().empty()) << "the copy still names the file";
    delete_message(copy);
    EXPECT_EQ(deleted_files(), std::vector<std::string>{text_of(shared)});

    const int page = seed_message(carl, "page", "permanent");
    delete_message(page);
    EXPECT_FALSE(messages.exists(page));
    EXPECT_TRUE(deleted_files().empty());

    // Composed messages not passed on go; the rest stays.
    const int unsent = seed_message(carl, "msg", "true");
    const int kept = seed_message(carl, "vmail", "true");
    const int others = seed_message(anna, "msg", "true");
    delete_unsent_messages(carl);
    EXPECT_FALSE(messages.exists(unsent));
    EXPECT_TRUE(messages.exists(kept));
    EXPECT_TRUE(messages.exists(others));
}

TEST_F(message_store, the_size_limit_comes_from_the_extension_then_the_domain)
{
    struct case_t {
        const char* own;
        const char* domain;
        int limit;
    };
    for (const case_t& c : {case_t{"5", "9", 5}, case_t{"", "9", 9}, case_t{"x", "9", 9}, case_t{"", "", 999999},
                            case_t{"0", "9", 0}, case_t{"", "many", 999999}}) {
        SCOPED_TRACE(std::string(c.own) + "/" + c.domain);
        set_extension(carl, extensions_col::mb_size, c.own);
        domains.set(domain, domains_col::mb_size, str(c.domain), false);
        EXPECT_EQ(mailbox_size_limit(carl), c.limit);
    }
}

TEST_F(message_store, a_caller_gets_room_by_deleting_the_oldest_saved_items_only)
{
    system_log_capture log({log_category::APP, log_category::EMAIL});
    const int call = make_call("mailbox");
    set_extension(carl, extensions_col::mb_size, "2");
    const int fresh = seed_message(carl, "vmail", "true");
    const int saved_fax = seed_message(carl, "fax", "false");
    EXPECT_EQ(text_of(mailbox_caller_entry_state(carl, call)), "announcement");
    EXPECT_FALSE(messages.exists(saved_fax));
    EXPECT_TRUE(messages.exists(fresh));
    EXPECT_EQ(log.level_of("Deleting saved message " + std::to_string(saved_fax) + " to make room for new one"), 6);

    // Two new items: nothing may go, the owner is told.
    set_extension(carl, extensions_col::email_address, "carl@example.test");
    with_cells(carl, {"2101"});
    seed_message(carl, "vmail", "true");
    EXPECT_EQ(text_of(mailbox_caller_entry_state(carl, call)), "full");
    EXPECT_EQ(messages.count(messages_col::user, str(carl, 1)), 2);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2101"), 1);
    EXPECT_TRUE(log.has("Sent mailbox full email for extension 41"));

    // A mailbox that takes no messages: no recording, nothing deleted, no
    // notice.
    set_extension(carl, extensions_col::mb_size, "0");
    const int before = web_requests_offered_to("127.0.0.1:2101");
    EXPECT_EQ(text_of(mailbox_caller_entry_state(carl, call)), "anorec");
    EXPECT_EQ(messages.count(messages_col::user, str(carl, 1)), 2);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2101"), before);
}

TEST_F(message_store, the_full_notice_goes_by_the_ways_the_owner_chose)
{
    struct case_t {
        const char* address;
        const char* choice;
        bool sms;
        bool mail;
    };
    with_cells(carl, {"2102", "2103"});
    for (const case_t& c : {case_t{"carl@example.test", "", true, true}, case_t{"carl@example.test", "sms", true, false},
                            case_t{"carl@example.test", "email", false, true},
                            case_t{"carl@example.test", "false", false, false}, case_t{"", "", false, false}}) {
        SCOPED_TRACE(std::string(c.address) + " " + c.choice);
        system_log_capture log({log_category::EMAIL});
        set_extension(carl, extensions_col::email_address, c.address);
        set_extension(carl, extensions_col::email_mb_full, c.choice);
        const int before_first = web_requests_offered_to("127.0.0.1:2102");
        const int before_second = web_requests_offered_to("127.0.0.1:2103");
        send_mailbox_full_email(carl, 0, 7);
        EXPECT_EQ(web_requests_offered_to("127.0.0.1:2102") - before_first, c.sms ? 1 : 0);
        EXPECT_EQ(web_requests_offered_to("127.0.0.1:2103") - before_second, c.sms ? 1 : 0);
        EXPECT_EQ(log.has("Sent mailbox full email for extension 41"), c.mail);
    }
}

TEST_F(message_store, the_first_state_of_the_owner_follows_pin_name_and_messages)
{
    struct case_t {
        const char* enter_pin;
        const char* pin;
        const char* name_use;
        bool message;
        const char* state;
    };
    for (const case_t& c : {case_t{"", "1234", "true", true, "ask_pin"}, case_t{"false", "1234", "", false, "name_greet"},
                            case_t{"", "", "", false, "name_greet"}, case_t{"", "", "false", false, "menu"},
                            case_t{"true", "", "true", true, "read_messages"}}) {
        SCOPED_TRACE(std::string(c.enter_pin) + "|" + c.pin + "|" + c.name_use);
        messages.clear();
        domains.set(domain, domains_col::mb_enter_pin, str(c.enter_pin), false);
        set_extension(carl, extensions_col::mb_pin, c.pin);
        set_extension(carl, extensions_col::name_use, c.name_use);
        if (c.message) seed_message(carl, "vmail", "false");
        EXPECT_EQ(text_of(mailbox_owner_entry_state(carl)), c.state);
    }
}

TEST_F(message_store, callback_and_envelope_choices)
{
    EXPECT_TRUE(callback_allowed(str("3"), str("123")));
    EXPECT_TRUE(callback_allowed(str(), str("+4930123456")));
    EXPECT_FALSE(callback_allowed(str("3"), str("+4930123456")));

    struct case_t {
        const char* own;
        const char* domain_value;
        bool played;
    };
    for (const case_t& c : {case_t{"true", "false", true}, case_t{"false", "true", false}, case_t{"", "true", true},
                            case_t{"", "", false}, case_t{"yes", "true", true}}) {
        SCOPED_TRACE(std::string(c.own) + "/" + c.domain_value);
        set_extension(carl, extensions_col::mb_play_env, c.own);
        domains.set(domain, domains_col::play_envelope, str(c.domain_value), false);
        EXPECT_EQ(play_envelope_enabled(domain, carl), c.played);
    }
}

TEST_F(message_store, a_key_stops_the_prompt_without_an_end_report)
{
    const int call = make_call("mailbox");
    const int leg = make_leg(call, "mb-key", "connected");
    take_commands();
    mailbox_stop_prompt(leg, str("mb-key"));
    const auto sent = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(element_of(sent[0], "CallID"), "mb-key");
    EXPECT_EQ(element_of(sent[0], "StateCode"), "200");
    EXPECT_EQ(element_of(sent[0], "StateReason"), "Ok");
    EXPECT_EQ(element_of(sent[0], "PlayFile"), "");
    EXPECT_NE(element_of(sent[0], "PlayAlert"), "true");
    EXPECT_NE(element_of(sent[0], "PlayLoop"), "true");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
