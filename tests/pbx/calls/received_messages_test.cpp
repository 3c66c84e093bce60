// Delivery of a received instant message: the sender is the account of the
// registration it came from, whatever its From claims; the receiver is the
// enabled account the To names in the domain its host names.
#include "pbx/calls/received_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/calls/instant_messages.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class received_messages : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        clear_instant_messages();
        registrations.clear();
        anna_phone = registration(anna, "reg-anna");
        registration(carl, "reg-carl");
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_instant_messages();
        registrations.clear();
        call_fixture::TearDown();
    }
    int registration(int account, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        registrations.set(row, registrations_col::callid, str(call_id), true);
        return row;
    }
    std::vector<std::string> sent() { return commands_named(take_commands(), "<sns:SendMessage>"); }
    // A plain text from the registration to the address; the status.
    int deliver(int phone, const char* to, const char* body) REQUIRES(ctrl_run_mutex)
    {
        return deliver_received_message(phone, str("<sip:x@pbx.example.test>"), str(to), str("text/plain"), str(body),
                                        str());
    }

    int anna_phone = 0;
};

TEST_F(received_messages, the_sender_is_the_registrations_account)
{
    // Anna's phone writes carl's name into its From: the message still comes
    // from anna.
    EXPECT_EQ(deliver_received_message(anna_phone, str("<sip:41@pbx.example.test>"), str("<sip:41@pbx.example.test>"),
                                       str("text/plain"), str("hello"), str("hi")),
              200);
    const std::vector<std::string> messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("<ID>reg-carl</ID>"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("sip:40@pbx.example.test"), std::string::npos) << messages[0];
    EXPECT_EQ(element_of(messages[0], "Body"), "hello");
    EXPECT_NE(messages[0].find("<OtherHeader name=\"Subject\">hi</OtherHeader>"), std::string::npos);
}

TEST_F(received_messages, without_a_registration_or_receiver_nothing_is_sent)
{
    // The status the sender gets: without a registration of its own the same
    // refusal whatever the To names; then 404 for no account and 480 for an
    // account that is no phone's and has no registration.
    struct drop_case {
        int registration;
        const char* to;
        int status;
    };
    // Carl's phone is gone.
    registrations.clear();
    anna_phone = registration(anna, "reg-anna");
    // An auto attendant's account: no phone registers for it.
    make_account(domain, {"60"}, "attendants");
    for (const drop_case& c : {drop_case{0, "<sip:41@pbx.example.test>", 403},
                               drop_case{999, "<sip:41@pbx.example.test>", 403},
                               drop_case{0, "<sip:77@pbx.example.test>", 403},
                               drop_case{anna_phone, "<sip:77@pbx.example.test>", 404},
                               drop_case{anna_phone, "<sip:60@pbx.example.test>", 480}}) {
        EXPECT_EQ(deliver_received_message(c.registration, str("<sip:40@pbx.example.test>"), str(c.to),
                                           str("text/plain"), str("x"), str()),
                  c.status)
            << c.registration << " " << c.to;
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(stored_message_count(), 0);
}

// A message to an extension whose phone is away is accepted for later
// (202) and kept; it goes to the binding the extension registers next, in
// the order written, once.
TEST_F(received_messages, a_message_to_an_absent_extension_waits_for_its_next_registration)
{
    registrations.clear();
    anna_phone = registration(anna, "reg-anna");
    for (const char* body : {"first", "second"}) {
        EXPECT_EQ(deliver_received_message(anna_phone, str("<sip:40@pbx.example.test>"),
                                           str("<sip:41@pbx.example.test>"), str("text/plain"), str(body), str()),
                  202);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(stored_message_count(), 2);

    // Another account's registration takes none of them.
    deliver_stored_messages(anna, anna_phone);
    EXPECT_TRUE(sent().empty());

    const int carl_phone = registration(carl, "reg-carl-later");
    deliver_stored_messages(carl, carl_phone);
    const std::vector<std::string> messages = sent();
    ASSERT_EQ(messages.size(), 2u);
    for (size_t i = 0; i < messages.size(); i++) {
        EXPECT_NE(messages[i].find("<ID>reg-carl-later</ID>"), std::string::npos) << messages[i];
        EXPECT_NE(messages[i].find("sip:40@pbx.example.test"), std::string::npos) << messages[i];
        EXPECT_EQ(element_of(messages[i], "Body"), i == 0 ? "first" : "second");
    }
    EXPECT_EQ(stored_message_count(), 0);
    deliver_stored_messages(carl, carl_phone);
    EXPECT_TRUE(sent().empty());
}

// A kept message tells the phone when it was sent: its delivery carries a
// Date of its receipt, however long the phone was away. After a week on the
// wall clock it is stale and dropped.
TEST_F(received_messages, a_kept_message_carries_the_date_of_its_receipt_and_lasts_a_week)
{
    registrations.clear();
    anna_phone = registration(anna, "reg-anna");
    const unsigned int received_at = 1700000000u;  // Tue, 14 Nov 2023 22:13:20 GMT
    const unsigned int week = 7 * 24 * 3600;
    for (const auto& [at, body] : {std::pair{received_at, "stale"}, std::pair{received_at + 3600, "kept"}}) {
        test_wall_time() = atimestamp(at);
        EXPECT_EQ(deliver_received_message(anna_phone, str("<sip:40@pbx.example.test>"),
                                           str("<sip:41@pbx.example.test>"), str("text/plain"), str(body), str("s")),
                  202);
    }
    EXPECT_EQ(held_messages.size(), 2);
    test_wall_time() = atimestamp(received_at + week + 10);
    const int carl_phone = registration(carl, "reg-carl-later");
    deliver_stored_messages(carl, carl_phone);
    const std::vector<std::string> messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(element_of(messages[0], "Body"), "kept");
    EXPECT_NE(messages[0].find("<OtherHeader name=\"Date\">Tue, 14 Nov 2023 23:13:20 GMT</OtherHeader>"),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("<OtherHeader name=\"Subject\">s</OtherHeader>"), std::string::npos);
    EXPECT_EQ(held_messages.size(), 0);

    // A message sent to a phone that is there carries no Date of ours.
    EXPECT_EQ(deliver_received_message(anna_phone, str("<sip:40@pbx.example.test>"),
                                       str("<sip:41@pbx.example.test>"), str("text/plain"), str("now"), str()),
              200);
    const std::vector<std::string> direct = sent();
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].find("name=\"Date\""), std::string::npos) << direct[0];
}

// A MESSAGE meets the wall a SUBSCRIBE meets: a To of another domain is
// refused whatever account it names there, the same 403 for an account
// that exists as for one that does not, and nothing is sent or kept. The
// other tenant's own phones still reach each other.
TEST_F(received_messages, a_message_to_another_domain_is_refused_whatever_it_names)
{
    const int other = make_domain("other.example.test");
    const int olga = make_extension(other, {"70"});
    const int oscar = make_extension(other, {"71"});
    const int olga_phone = registration(olga, "reg-olga");
    registration(oscar, "reg-oscar");
    struct wall_case {
        int registration;
        const char* to;
        int status;
    };
    for (const wall_case& c : {wall_case{olga_phone, "<sip:41@pbx.example.test>", 403},
                               wall_case{olga_phone, "<sip:40@PBX.Example.Test>", 403},
                               wall_case{olga_phone, "<sip:77@pbx.example.test>", 403},
                               wall_case{anna_phone, "<sip:70@other.example.test>", 403},
                               wall_case{anna_phone, "<sip:79@other.example.test>", 403}}) {
        EXPECT_EQ(deliver(c.registration, c.to, "across"), c.status) << c.registration << " " << c.to;
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(stored_message_count(), 0);
    EXPECT_EQ(deliver(olga_phone, "<sip:71@other.example.test>", "inside"), 200);
    const std::vector<std::string> inside = sent();
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_NE(inside[0].find("<ID>reg-oscar</ID>"), std::string::npos) << inside[0];
}

// One sender's flood to an absent colleague fills only its own share of the
// kept messages: another sender of the same domain still reaches that
// colleague, the flooder reaches another colleague until his own bound, and
// another domain's messages are kept whatever the flooders sent.
TEST_F(received_messages, a_flood_from_one_sender_leaves_room_for_the_others)
{
    registrations.clear();
    anna_phone = registration(anna, "reg-anna");
    const int dave = make_extension(domain, {"42"});
    const int dave_phone = registration(dave, "reg-dave");
    const int other = make_domain("other.example.test");
    const int olga = make_extension(other, {"70"});
    make_extension(other, {"71"});
    const int olga_phone = registration(olga, "reg-olga");
    const auto send = [&](int phone, const char* to) REQUIRES(ctrl_run_mutex) { return deliver(phone, to, "flood"); };
    // Anna writes to absent carl until refused.
    int kept = 0;
    while (kept < 2000 && send(anna_phone, "<sip:41@pbx.example.test>") == 202) kept++;
    EXPECT_EQ(kept, 20);
    EXPECT_EQ(send(anna_phone, "<sip:41@pbx.example.test>"), 480);
    EXPECT_EQ(send(dave_phone, "<sip:41@pbx.example.test>"), 202);
    // Anna's own bound over every receiver: absent 43 … 49 take 80 more.
    for (int number = 43; number <= 49; number++) make_extension(domain, {std::to_string(number).c_str()});
    int more = 0;
    for (int number = 43; number <= 49; number++) {
        const std::string to = "<sip:" + std::to_string(number) + "@pbx.example.test>";
        while (more < 2000 && send(anna_phone, to.c_str()) == 202) more++;
    }
    EXPECT_EQ(more, 80);
    EXPECT_EQ(send(dave_phone, "<sip:43@pbx.example.test>"), 202);
    // Olga, of the other tenant, writes to her absent colleague as before.
    EXPECT_EQ(send(olga_phone, "<sip:71@other.example.test>"), 202);
    EXPECT_EQ(stored_message_count(), 20 + 1 + 80 + 1 + 1);
}

// The delivery control's queue is bounded per sender: a flood to a phone
// that answers nothing fills the places in flight and the sender's share of
// the queue, past which the flooder hears 503 instead of a 200 for a
// message nobody gets; the other senders' messages are still taken.
TEST_F(received_messages, a_flood_to_a_silent_phone_fills_only_the_senders_share_of_the_queue)
{
    const int dave = make_extension(domain, {"42"});
    const int dave_phone = registration(dave, "reg-dave");
    const auto send = [&](int phone) REQUIRES(ctrl_run_mutex) {
        return deliver(phone, "<sip:41@pbx.example.test>", "flood");
    };
    int taken = 0;
    while (taken < 2000 && send(anna_phone) == 200) taken++;
    EXPECT_EQ(taken, 5 + 200);
    EXPECT_EQ(send(anna_phone), 503);
    EXPECT_EQ(pending_message_count(), 5);
    EXPECT_EQ(queued_message_count(), 200);
    EXPECT_EQ(send(dave_phone), 200);
    EXPECT_EQ(queued_message_count(), 201);
}

// The store is bounded per receiver: past the bound the sender learns the
// message was not taken.
TEST_F(received_messages, a_full_store_refuses_further_messages)
{
    registrations.clear();
    anna_phone = registration(anna, "reg-anna");
    int accepted = 0;
    int status = 0;
    for (int i = 0; i < 200 && (status = deliver_received_message(anna_phone, str("<sip:40@pbx.example.test>"),
                                                                   str("<sip:41@pbx.example.test>"),
                                                                   str("text/plain"), str("x"), str())) == 202;
         i++)
        accepted++;
    EXPECT_EQ(status, 480);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 200);
    EXPECT_EQ(stored_message_count(), accepted);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
