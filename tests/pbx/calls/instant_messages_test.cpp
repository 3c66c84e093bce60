// The delivery control of instant messages: how many go out at once to a
// receiver, what a receipt lets go, what expires, what a newer key update replaces, and the
// bounds of the queue per sender and per domain.
#include "pbx/calls/instant_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

rtimestamp& message_now()
{
    static rtimestamp now;
    return now;
}

class instant_messages : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        clear_instant_messages();
        message_now() = rtimestamp::now();
        message_clock = [] { return message_now(); };
        registrations.clear();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_instant_messages();
        message_clock = rtimestamp::now_quick;
        call_fixture::TearDown();
    }
    void advance_ms(int ms) { message_now() += rtimestamp::ms2ticks(ms); }
    int registration(int account, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        registrations.set(row, registrations_col::callid, str(call_id), true);
        return row;
    }
    // Sends a message to carl's registration and answers the Call-ID it got
    // when it went out at once, else an empty text.
    std::string send(const char* body, int tag = 0, int to_registration = 0) REQUIRES(ctrl_run_mutex)
    {
        clear_srv_queue();
        send_instant_message(anna, carl, to_registration, str(body), str("text/plain"), str(), tag);
        const std::vector<std::string> sent = commands_named(take_commands(), "<sns:SendMessage>");
        return sent.empty() ? std::string() : element_of(sent[0], "CallID");
    }
    // The body of the message a receipt let go, or empty.
    std::string receipt(const std::string& call_id) REQUIRES(ctrl_run_mutex)
    {
        on_message_receipt(str(call_id.c_str()));
        const std::vector<std::string> sent = commands_named(take_commands(), "<sns:SendMessage>");
        return sent.empty() ? std::string() : element_of(sent[0], "Body");
    }
};

TEST_F(instant_messages, five_in_flight_and_each_receipt_lets_one_more_go)
{
    const int reg = registration(carl, "reg-1");
    std::vector<std::string> ids;
    for (const char* body : {"m1", "m2", "m3", "m4", "m5"}) ids.push_back(send(body, 0, reg));
    for (const std::string& id : ids) {
        EXPECT_EQ(id.size(), 12u);
        EXPECT_EQ(id.substr(8), "@pbx");
    }
    EXPECT_EQ(send("m6", 0, reg), "");
    EXPECT_EQ(send("m7", 0, reg), "");
    EXPECT_EQ(pending_message_count(), 5);
    EXPECT_EQ(queued_message_count(), 2);
    // An unknown receipt frees nothing; a known one sends the oldest waiting.
    EXPECT_EQ(receipt("nobody@pbx"), "");
    EXPECT_EQ(receipt(ids[2]), "m6");
    EXPECT_EQ(receipt(ids[0]), "m7");
    EXPECT_EQ(queued_message_count(), 0);
}

TEST_F(instant_messages, destinations_are_the_registrations_and_the_count_counts_rows)
{
    registration(carl, "reg-a");
    registration(carl, "reg-a");
    registration(carl, "reg-b");
    clear_srv_queue();
    EXPECT_EQ(send_instant_message(anna, carl, 0, str("hi"), str("text/plain"), str("note"), 0), 3);
    const std::vector<std::string> sent = commands_named(take_commands(), "<sns:SendMessage>");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<sns:SendMessage><ID>reg-a</ID><ID>reg-b</ID><CallID>"), std::string::npos);
    EXPECT_NE(sent[0].find("<Method>MESSAGE</Method><Type>text/plain</Type><Body>hi</Body>"
                           "<OtherHeader name=\"Subject\">note</OtherHeader></sns:SendMessage>"),
              std::string::npos);
    // Without a registration the message still takes a place and addresses
    // nobody.
    EXPECT_EQ(send_instant_message(carl, anna, 0, str("x"), str("text/plain"), str(), 0), 0);
    EXPECT_EQ(pending_message_count(), 2);
}

// Places that stale pending entries leave go to the waiting messages first,
// oldest first, then to the new one: a sender who keeps writing never
// pushes ahead of a message queued before his.
TEST_F(instant_messages, stale_pending_entries_give_way_to_the_queue_before_a_new_message)
{
    const int reg = registration(carl, "reg-1");
    for (const char* body : {"m1", "m2", "m3", "m4", "m5"}) send(body, 0, reg);
    EXPECT_EQ(send("waiting", 0, reg), "");
    advance_ms(1001);
    clear_srv_queue();
    send_instant_message(anna, carl, reg, str("fresh"), str("text/plain"), str(), 0);
    std::vector<std::string> bodies;
    for (const std::string& sent : commands_named(take_commands(), "<sns:SendMessage>"))
        bodies.push_back(element_of(sent, "Body"));
    EXPECT_EQ(bodies, (std::vector<std::string>{"waiting", "fresh"}));
    EXPECT_EQ(pending_message_count(), 2);
    EXPECT_EQ(queued_message_count(), 0);
}

TEST_F(instant_messages, a_newer_key_update_replaces_the_waiting_one_of_the_same_key_only)
{
    const int reg = registration(carl, "reg-1");
    for (const char* body : {"m1", "m2", "m3", "m4", "m5"}) send(body, 0, reg);
    send("key7-old", 7, reg);
    send("key8", 8, reg);
    send("key7-new", 7, reg);
    send("plain", 0, reg);
    send("plain", 0, reg);
    EXPECT_EQ(queued_message_count(), 4);
    // The pending ones expire: the next receipt (of an unknown id) lets the
    // whole queue go, in its order.
    advance_ms(1001);
    on_message_receipt(str("none@pbx"));
    std::vector<std::string> drained;
    for (const std::string& sent : commands_named(take_commands(), "<sns:SendMessage>"))
        drained.push_back(element_of(sent, "Body"));
    EXPECT_EQ(drained, (std::vector<std::string>{"key8", "key7-new", "plain", "plain"}));
}

// The places in flight are each receiver's: a phone that answers nothing
// holds up the messages to its own account only, and a message to another
// account goes out at once, whoever sent the flood.
TEST_F(instant_messages, a_silent_phone_holds_up_only_its_own_messages)
{
    const int reg = registration(carl, "reg-carl");
    registration(anna, "reg-anna");
    for (int i = 0; i < 50; i++) send("flood", 0, reg);
    EXPECT_EQ(pending_message_count(), 5);
    EXPECT_EQ(queued_message_count(), 45);
    clear_srv_queue();
    send_instant_message(carl, anna, 0, str("to anna"), str("text/plain"), str(), 0);
    const std::vector<std::string> sent = commands_named(take_commands(), "<sns:SendMessage>");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(element_of(sent[0], "Body"), "to anna");
    EXPECT_EQ(pending_message_count(), 6);
    EXPECT_EQ(queued_message_count(), 45);
}

// The queue is bounded per sender and per receiver's domain: one sender's
// flood leaves room for the other senders of his domain, and a domain's
// flood for the other domains.
TEST_F(instant_messages, the_queue_is_bounded_per_sender_and_domain_and_forgets_what_waited_too_long)
{
    const int reg = registration(carl, "reg-1");
    for (const char* body : {"m1", "m2", "m3", "m4", "m5"}) send(body, 0, reg);
    for (int i = 0; i < 600; i++) send("flood", 0, reg);
    EXPECT_EQ(queued_message_count(), 200);
    EXPECT_FALSE(instant_message_room(anna, carl));
    EXPECT_TRUE(instant_message_room(carl, anna));
    // Carl and dave flood too: the domain's 500 are full, anna's place in it
    // is hers, and another domain's messages still wait their turn.
    const int dave = make_extension(domain, {"42"});
    for (int i = 0; i < 600; i++) {
        send_instant_message(carl, anna, 0, str("flood"), str("text/plain"), str(), 0);
        send_instant_message(dave, anna, 0, str("flood"), str("text/plain"), str(), 0);
    }
    EXPECT_EQ(queued_message_count(), 500);
    const int other = make_domain("other.example.test");
    const int olga = make_extension(other, {"70"});
    const int oscar = make_extension(other, {"71"});
    const int erik = make_extension(domain, {"43"});
    EXPECT_FALSE(instant_message_room(erik, anna));
    EXPECT_TRUE(instant_message_room(olga, oscar));
    for (int i = 0; i < 6; i++)
        send_instant_message(olga, oscar, 0, str("elsewhere"), str("text/plain"), str(), 0);
    EXPECT_EQ(queued_message_count(), 501);
    // A minute later nothing of it is worth delivering; the receipt that
    // finds the queue drops it instead of sending stale lines.
    clear_srv_queue();
    advance_ms(60001);
    EXPECT_EQ(receipt("none@pbx"), "");
    EXPECT_EQ(queued_message_count(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
