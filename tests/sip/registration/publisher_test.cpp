// PUBLISH states: SendPassword over a parked PUBLISH (challenge, then the
// accepted answer with entity tag and lifetime), the expiry on the engine
// timer queue, requests authenticated by their transport, and an index
// without a waiting request.
#include "sip/registration/publisher.h"

#include <gtest/gtest.h>

#include <string>

#include "core/pattern/quoted_string.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/settled_packet.h"
#include "tests/sip/registration/registration_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace registration_test;

const std::string publish_uri = "sip:alice@pbx.example.org";

class publisher_test : public registration_fixture {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        registration_fixture::SetUp();
        publishers.clear();
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        publishers.clear();
        registration_fixture::TearDown();
    }

    // A state under key with a PUBLISH parked in it.
    publisher& park(const std::string& key, const std::string& extra)
    {
        publisher& state = publishers[value_of(key)];
        state.key = value_of(key);
        state.entity_tag = value_of("etag-" + key);
        state.parked_request = arrive("PUBLISH", publish_uri, "Event: presence\r\n" + extra);
        return state;
    }

    // Runs the engine timer entries that are due now.
    static void run_due_timers()
    {
        rtimestamp now;
        int id = 0;
        while (sip_thread_queue.delay(now, id, false) == 0) sip_thread_queue.next();
    }
    // Runs every entry, due or not, once the transactions' own timers are
    // gone.
    static void run_all_timers() REQUIRES(srv_run_mutex)
    {
        clear_pending_packets();
        clear_settled_packets();
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
    }
};

TEST_F(publisher_test, send_password_challenges_then_accepts_and_the_state_expires_with_its_lifetime)
{
    mutex_guard engine(srv_run_mutex);
    struct lifetime_case {
        const char* expires;
        const char* granted;
        bool gone_at_once;
    };
    const lifetime_case cases[] = {{"3600", "3600", false}, {"0", "0", true}, {"soon", "0", true}};
    for (const lifetime_case& c : cases) {
        SCOPED_TRACE(c.expires);
        publisher& state = park("pub-1", std::string("Expires: ") + c.expires + "\r\n");

        // Without credentials the check challenges and the state keeps the
        // nonce for the answer.
        publisher_set_password(str("pub-1"), str("alice"), str("secret"));
        const sip_message challenge = next_answer();
        ASSERT_EQ(status_line(challenge), "401 Authentication Required");
        const str header = challenge.get_other_header("WWW-Authenticate", "");
        EXPECT_EQ(text_of(get_list_parameter(header.words_from(1, str(" ")), str("realm"), ',')), "pbx.example.org");
        const std::string nonce =
            text_of(get_list_parameter(header.words_from(1, str(" ")), str("nonce"), ','));
        ASSERT_EQ(state.nonces.count(value_of(nonce)), 1u);
        EXPECT_FALSE(state.timer.pending());

        // The client's answer is parked under the same index.
        state.parked_request =
            arrive("PUBLISH", publish_uri,
                   std::string("Event: presence\r\nExpires: ") + c.expires + "\r\nAuthorization: " +
                       counted_answer(nonce, "PUBLISH", publish_uri, "pbx.example.org", "alice", "secret", "auth",
                                      "00000001", "c1") +
                       "\r\n");
        publisher_set_password(str("pub-1"), str("alice"), str("secret"));
        const sip_message accepted = next_answer();
        EXPECT_EQ(status_line(accepted), "200 Ok");
        EXPECT_EQ(text_of(accepted.get_other_header("SIP-ETag", "")), "etag-pub-1");
        EXPECT_EQ(text_of(accepted.expires), c.granted);
        EXPECT_EQ(text_of(accepted.call_id), text_of(state.parked_request.call_id));
        // The nonce may serve a later answer with a higher count.
        ASSERT_EQ(state.nonces.count(value_of(nonce)), 1u);
        EXPECT_EQ(state.nonces.at(value_of(nonce)), 1u);
        EXPECT_FALSE(state.parked_request.empty());
        EXPECT_EQ(text_of(state.user), "alice");

        run_due_timers();
        ASSERT_EQ(publishers.count(str("pub-1")), c.gone_at_once ? 0u : 1u);
        if (!c.gone_at_once) {
            EXPECT_EQ(publishers.at(str("pub-1")).timer.remaining_seconds(), 3600);
            run_all_timers();
            EXPECT_EQ(publishers.count(str("pub-1")), 0u);
        }
    }
}

TEST_F(publisher_test, a_request_authenticated_by_its_transport_is_accepted_without_a_check)
{
    mutex_guard engine(srv_run_mutex);
    publisher& state = park("pub-2", "Expires: 60\r\n");
    state.parked_request.authenticated = true;
    // Not even an empty password, refused otherwise, stops it.
    publisher_set_password(str("pub-2"), str("alice"), str());
    const sip_message accepted = next_answer();
    EXPECT_EQ(status_line(accepted), "200 Ok");
    EXPECT_EQ(text_of(accepted.expires), "60");
    EXPECT_TRUE(state.nonces.empty());

    // Without Expires the timer is left as it was.
    state.parked_request.expires = str();
    publisher_accept(state, state.parked_request);
    EXPECT_EQ(text_of(next_answer().expires), "60");
    EXPECT_EQ(state.timer.remaining_seconds(), 60);
}

TEST_F(publisher_test, send_password_without_a_waiting_publish_only_logs)
{
    log_capture log({log_category::SIP});
    {
        mutex_guard engine(srv_run_mutex);
        publisher& empty = publishers[str("pub-empty")];
        empty.key = "pub-empty";
        const uint64_t sent = sip_transmit;
        for (const char* index : {"nobody", "pub-empty"}) {
            SCOPED_TRACE(index);
            publisher_set_password(str(index), str("alice"), str("secret"));
            EXPECT_EQ(log.level_in(log_category::SIP, std::string("SendPassword: no PUBLISH waits under ") + index),
                      4);
        }
        EXPECT_EQ(sip_transmit, sent);
        EXPECT_EQ(publishers.count(str("nobody")), 0u);
        EXPECT_TRUE(publishers.at(str("pub-empty")).user.empty());
        EXPECT_TRUE(publishers.at(str("pub-empty")).nonces.empty());
        EXPECT_FALSE(publishers.at(str("pub-empty")).timer.pending());
        // An expiry for a key no longer there does nothing.
        publisher_expired(str("nobody"));
    }
    EXPECT_EQ(publishers_size(), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
