// Reading a WebSocket connection's frames, and its keep-alive: pings answered
// with their payload, frames split over reads or sharing one, frames that
// change nothing, the size limit that closes the connection, and the pings
// that must be answered.
#include "web/server/websocket/websocket_input.h"

#include <gtest/gtest.h>

#include "tests/support/settings_util.h"
#include "tests/web/server/websocket/websocket_test_fixture.h"
#include "web/server/websocket_upgrade.h"

namespace {

using namespace ws_test;

class websocket_input : public websocket_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        websocket_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        account = make_extension(domain, {"40"});
    }
    int domain = 0;
    int account = 0;
};

TEST_F(websocket_input, a_ping_is_answered_by_a_pong_with_its_payload_masked_or_not)
{
    const client c = open(session::user, account, domain);
    const struct {
        std::string frame;
        std::string answer;
    } cases[] = {
        {client_frame(9, "abc"), bytes({0x8A, 0x03}) + "abc"},
        {client_frame(9, ""), bytes({0x8A, 0x00})},
        {client_frame(9, "unmasked", false), bytes({0x8A, 0x08}) + "unmasked"},
        {client_frame(9, std::string(300, 'p')), bytes({0x8A, 0x7E, 0x01, 0x2C}) + std::string(300, 'p')},
    };
    for (const auto& k : cases) {
        deliver(c, k.frame);
        EXPECT_EQ(written(c), k.answer);
    }
}

TEST_F(websocket_input, frames_sharing_a_read_or_split_over_reads_are_each_handled_once_in_order)
{
    const client c = open(session::user, account, domain);
    deliver(c, client_frame(9, "one") + client_frame(9, "two") + client_frame(9, "three"));
    const std::vector<server_frame> answered = frames(c);
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[0].payload, "one");
    EXPECT_EQ(answered[1].payload, "two");
    EXPECT_EQ(answered[2].payload, "three");

    // A 200-byte ping (16-bit length) over three reads, cut inside the head,
    // inside the key and inside the payload; a whole ping follows the last
    // piece in the same read.
    const std::string ping = client_frame(9, std::string(200, 'x'));
    deliver(c, ping.substr(0, 3));
    EXPECT_EQ(written(c), "");
    deliver(c, ping.substr(3, 4));
    EXPECT_EQ(written(c), "");
    deliver(c, ping.substr(7) + client_frame(9, "after"));
    const std::vector<server_frame> later = frames(c);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].payload, std::string(200, 'x'));
    EXPECT_EQ(later[1].payload, "after");
    EXPECT_TRUE(connection_of(c).ws_input.empty());
}

TEST_F(websocket_input, close_pong_and_unknown_opcodes_change_nothing)
{
    const client c = open(session::user, account, domain);
    for (int opcode : {8, 10, 0, 3, 11, 15}) {
        deliver(c, client_frame(opcode, "x"));
        EXPECT_EQ(written(c), "") << opcode;
        EXPECT_TRUE(alive(c)) << opcode;
    }
}

TEST_F(websocket_input, a_frame_over_a_megabyte_closes_the_connection_from_its_head)
{
    const std::string heads[] = {
        // 2 GiB, announced in the low half of the 64-bit length.
        bytes({0x81, 0xFF, 0, 0, 0, 0, 0x80, 0, 0, 0}),
        // A length whose upper half is not zero: read whole, not as its low
        // four bytes (which say 5).
        bytes({0x81, 0xFF, 0, 0, 0, 1, 0, 0, 0, 5}),
        // One byte over the megabyte.
        bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x10, 0, 1}),
    };
    for (const std::string& head : heads) {
        const client c = open(session::user, account, domain);
        // A ping before it in the same read is still answered.
        deliver(c, client_frame(9, "first") + head);
        EXPECT_FALSE(alive(c));
        const std::vector<server_frame> answered = frames(c);
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].payload, "first");
    }
    // A megabyte exactly is a frame like any other.
    const client c = open(session::user, account, domain);
    deliver(c, client_frame(9, std::string(1 << 20, 'm')));
    EXPECT_TRUE(alive(c));
    EXPECT_EQ(frames(c).at(0).payload.size(), size_t(1) << 20);
}

class websocket_keepalive : public websocket_input {};

TEST_F(websocket_keepalive, a_connection_that_leaves_two_pings_unanswered_is_closed)
{
    const client silent = open(session::user, account, domain);
    const client answering = open(session::user, account, domain);
    for (int round = 0; round < 4; round++) {
        websocket_keepalive_timer(silent.id);
        websocket_keepalive_timer(answering.id);
        if (round < 2) {
            EXPECT_EQ(written(silent), bytes({0x89, 0x00})) << round;
        }
        EXPECT_EQ(written(answering), bytes({0x89, 0x00})) << round;
        deliver(answering, client_frame(10, ""));
    }
    EXPECT_FALSE(alive(silent));
    EXPECT_TRUE(alive(answering));
    // Its timer keeps running only as long as the connection does.
    websocket_keepalive_timer(silent.id);
    EXPECT_FALSE(alive(silent));
}

TEST_F(websocket_keepalive, a_page_nobody_signed_in_to_is_not_pinged_and_keeps_its_idle_time_out)
{
    const client visitor = open(session::not_logged_in, 0, 0, false);
    connection_of(visitor).idle_timer.clear();
    websocket_keepalive_timer(visitor.id);
    EXPECT_EQ(written(visitor), "");
    EXPECT_TRUE(alive(visitor));
    // The keep-alive held off no idle time-out.
    EXPECT_FALSE(connection_of(visitor).idle_timer.pending());
    // A browser call going on over it is kept like a signed-in page.
    connection_of(visitor).browser.state = str("connected");
    websocket_keepalive_timer(visitor.id);
    EXPECT_EQ(written(visitor), bytes({0x89, 0x00}));
    EXPECT_TRUE(connection_of(visitor).idle_timer.pending());
}

TEST_F(websocket_keepalive, pings_come_every_half_web_time_out_and_at_least_a_second_apart)
{
    const struct {
        const char* web_timeout;
        int seconds;
    } cases[] = {{"", 30}, {"0", 30}, {"-5", 30}, {"61", 30}, {"20", 10}, {"1", 1}, {"3", 1}};
    for (const auto& c : cases) {
        set_registry_value(setting::web_timeout, str(c.web_timeout));
        EXPECT_EQ(websocket_ping_seconds(), c.seconds) << c.web_timeout;
    }
    set_registry_value(setting::web_timeout, str());
}

}  // namespace
