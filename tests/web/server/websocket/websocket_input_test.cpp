// Reading a WebSocket connection's frames, and its keep-alive: pings answered
// with their payload, frames split over reads or sharing one, frames that
// change nothing, the size limit that closes the connection, and the pings
// that must be answered.
#include "web/server/websocket/websocket_input.h"

#include <gtest/gtest.h>

#include "runtime/sync/boundary.h"
#include "tests/support/settings_util.h"
#include "tests/web/server/websocket/websocket_test_fixture.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket_upgrade.h"

namespace VANTREL_TEST_FILE_ID {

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

TEST_F(websocket_input, a_ping_is_answered_by_a_pong_with_its_payload)
{
    const client c = open(session::user, account, domain);
    const struct {
        std::string frame;
        std::string answer;
    } cases[] = {
        {client_frame(9, "abc"), bytes({0x8A, 0x03}) + "abc"},
        {client_frame(9, ""), bytes({0x8A, 0x00})},
        // The longest a control frame may be.
        {client_frame(9, std::string(125, 'p')), bytes({0x8A, 0x7D}) + std::string(125, 'p')},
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

    // A 120-byte ping over four reads, cut inside the head, inside the key
    // and inside the payload; a whole ping follows the last of them in the
    // same read.
    const std::string ping = client_frame(9, std::string(120, 'x'));
    for (const auto& [from, count] : {std::pair{0, 1}, std::pair{1, 3}, std::pair{4, 20}}) {
        deliver(c, ping.substr(size_t(from), size_t(count)));
        EXPECT_EQ(written(c), "") << from;
    }
    deliver(c, ping.substr(24) + client_frame(9, "after"));
    const std::vector<server_frame> later = frames(c);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].payload, std::string(120, 'x'));
    EXPECT_EQ(later[1].payload, "after");
    EXPECT_TRUE(connection_of(c).ws_input.empty());
}

TEST_F(websocket_input, pong_and_unknown_opcodes_change_nothing)
{
    const client c = open(session::user, account, domain);
    for (int opcode : {10, 0, 3, 11, 15}) {
        deliver(c, client_frame(opcode, "x"));
        EXPECT_EQ(written(c), "") << opcode;
        EXPECT_TRUE(alive(c)) << opcode;
    }
}

// A close is answered with a close carrying its status code, and the
// connection ends behind it; an unmasked frame is closed as a protocol
// error. Frames after either are never handled.
TEST_F(websocket_input, a_close_or_an_unmasked_frame_gets_a_close_and_ends_the_connection)
{
    const struct {
        const char* label;
        std::string frame;
        std::string answer;
    } cases[] = {
        {"close with a status and reason", client_frame(8, bytes({0x03, 0xE8}) + "bye"), bytes({0x88, 0x02, 0x03, 0xE8})},
        {"close without a status", client_frame(8, ""), bytes({0x88, 0x00})},
        {"unmasked ping", client_frame(9, "unmasked", false), bytes({0x88, 0x02, 0x03, 0xEA})},
        {"unmasked text", client_frame(1, "{\"action\":\"get-calls\"}", false), bytes({0x88, 0x02, 0x03, 0xEA})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        const client c = open(session::user, account, domain);
        deliver(c, k.frame + client_frame(9, "after"));
        EXPECT_FALSE(alive(c));
        EXPECT_EQ(written(c), k.answer);
        // The server's end of the connection is gone: the peer reads its end.
        char byte = 0;
        EXPECT_EQ(::recv(c.fd, &byte, 1, MSG_DONTWAIT), 0);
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
    deliver(c, client_frame(2, std::string(1 << 20, 'm')) + client_frame(9, "after"));
    EXPECT_TRUE(alive(c));
    EXPECT_EQ(frames(c).at(0).payload, "after");
}

TEST_F(websocket_input, a_ping_over_125_bytes_closes_the_connection_and_is_never_answered)
{
    const struct {
        std::string frame;
        bool closes;
    } cases[] = {
        {client_frame(9, std::string(125, 'p')), false},
        {client_frame(9, std::string(126, 'p')), true},
        {client_frame(9, std::string(1 << 20, 'p')), true},
        // Only the head has come: no need to wait for the megabyte.
        {client_frame(9, std::string(1 << 20, 'p')).substr(0, 14), true},
        {client_frame(10, std::string(200, 'p')), true},
    };
    for (const auto& k : cases) {
        const client c = open(session::user, account, domain);
        deliver(c, k.frame);
        EXPECT_EQ(alive(c), !k.closes) << k.frame.size();
        const std::vector<server_frame> answered = frames(c);
        if (k.closes) {
            EXPECT_TRUE(answered.empty()) << k.frame.size();
        } else {
            ASSERT_EQ(answered.size(), 1u);
            EXPECT_EQ(answered[0].payload.size(), 125u);
        }
    }
}

TEST_F(websocket_input, a_reader_that_stops_reading_is_closed_once_its_waiting_output_passes_the_bound)
{
    const client c = open(session::user, account, domain);
    // Pushes keep coming while the browser reads nothing: its output is held
    // only up to the bound, then the socket is closed and the rest dropped.
    const str push = value_of(std::string(60000, 'x'));
    int64_t most_waiting = 0;
    int sent = 0;
    for (; sent < 2000 && connection_of(c).conn.get_socket() >= 0; sent++) {
        EXPECT_TRUE(send_websocket_text(c.id, push));
        most_waiting = std::max(most_waiting, connection_of(c).conn.output_bytes());
    }
    EXPECT_LT(sent, 2000);
    EXPECT_LT(connection_of(c).conn.get_socket(), 0);
    EXPECT_EQ(connection_of(c).conn.output_bytes(), 0);
    EXPECT_LE(most_waiting, (int64_t(2) << 20));
    // Whatever else is sent to it goes nowhere.
    EXPECT_TRUE(send_websocket_text(c.id, push));
    EXPECT_EQ(connection_of(c).conn.output_bytes(), 0);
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
    // Without any session, and with a visitor's session of the login page.
    const client anonymous = open(session::not_logged_in, 0, 0, false);
    const client visitor = open(session::not_logged_in, 0, 0, true);
    for (const client& c : {anonymous, visitor}) {
        connection_of(c).idle_timer.clear();
        websocket_keepalive_timer(c.id);
        EXPECT_EQ(written(c), "");
        EXPECT_TRUE(alive(c));
        // The keep-alive held off no idle time-out.
        EXPECT_FALSE(connection_of(c).idle_timer.pending());
    }
    // A browser call going on over it is kept like a signed-in page.
    connection_of(visitor).browser().state = str("connected");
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

namespace {

int pushed_states = 0;

TEST_F(websocket_input, only_the_last_websocket_of_an_account_that_closes_pushes_its_state)
{
    pushed_states = 0;
    install_boundary(web_request_hooks, {.push_user_state = [](int32_t, int32_t) { pushed_states++; }});
    const client tab1 = open(session::user, account, domain);
    const client tab2 = open(session::user, account, domain);
    const client page = open(session::user, account, domain);
    connection_of(page).kind = http_request::http;
    delete_connection(page.id);
    delete_connection(tab1.id);
    EXPECT_EQ(pushed_states, 0);
    delete_connection(tab2.id);
    EXPECT_EQ(pushed_states, 1);
    web_request_hooks = web_request_duties();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
