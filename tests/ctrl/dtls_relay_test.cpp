// The DTLS relay of browser calls without a peer: fingerprints compared as
// SDP writes them, the client's first flight and its retransmissions (after
// 1, 2, 4, 8, 16 and 32 s, then no more), a second start ignored, no start
// for a session that waits for the browser, and the session gone with its
// port. The handshake with a real peer is tested with
// the engine's media port (tests/engine/dialogs).
#include "ctrl/dtls_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "ctrl/engine_link.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/message_link.h"
#include "tests/server/server_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(dtls_fingerprint, compared_by_hash_name_and_hex_in_any_case)
{
    const str der("certificate bytes");
    const std::string hex = text_of(certificate_fingerprint(der));
    ASSERT_EQ(hex.size(), 32u * 3 - 1);
    std::string lower = hex;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    struct match_case {
        std::string value;
        bool matches;
    };
    for (const match_case& c : {match_case{"sha-256 " + hex, true}, match_case{"SHA-256 " + lower + "\r\n", true},
                                match_case{"sha-1 " + hex, false}, match_case{"sha-256 " + hex.substr(3), false},
                                match_case{"sha-256 " + hex.substr(0, hex.size() - 1) + "0", hex.back() == '0'},
                                match_case{"", false}}) {
        EXPECT_EQ(fingerprint_matches(value_of(c.value), der), c.matches) << c.value;
    }
}

int queued_records()
{
    int records = 0;
    for (int i = 0; i < srv_queue_size(); i++)
        if (text_of(srv_queue_text(i)).find("<Message-Type>send</Message-Type>") != std::string::npos) records++;
    return records;
}

void dtls_input(const char* type) REQUIRES(ctrl_run_mutex)
{
    vantrel_soap_dispatch(soap_envelope(str("<sns:DtlsInput><Call-Id>c@b</Call-Id><Message-Type>") + type +
                                        "</Message-Type><Message></Message></sns:DtlsInput>"));
}

TEST(dtls_relay, the_client_hello_is_sent_seven_times_in_all)
{
    rtimestamp_source = fake_clock;
    mutex_guard control(ctrl_run_mutex);
    clear_srv_queue();
    open_dtls_relay(str("c@b"), 0, str(), str("sha-256 00"));
    // Without a relay for the Call-ID nothing happens.
    vantrel_soap_dispatch(soap_envelope(str("<sns:DtlsInput><Call-Id>other</Call-Id><Message-Type>dtlsstart"
                                            "</Message-Type></sns:DtlsInput>")));
    EXPECT_EQ(queued_records(), 0);

    dtls_input("dtlsstart");
    dtls_input("dtlsstart");
    EXPECT_EQ(queued_records(), 1);
    std::vector<int> waits;
    for (int i = 0; i < 10; i++) {
        rtimestamp now;
        int id = 0;
        const int wait = http_thread_queue.delay(now, id, true);
        if (wait < 0) break;
        waits.push_back(wait);
        fake_now_ns += int64_t(wait) * 1000000;
        // The control timer thread runs its queue under ctrl_run_mutex.
        http_thread_queue.next();
    }
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000}));
    EXPECT_EQ(queued_records(), 7);

    dtls_input("dtlsclean");
    EXPECT_FALSE(dtls_relay_open(str("c@b")));
    clear_srv_queue();
    rtimestamp_source = monotonic_clock;
}

// A browser's call waits for the browser's handshake: the engine's start
// after ICE sends nothing, since a client offer of ours could not meet the
// browser's ECDSA certificate.
TEST(dtls_relay, a_session_that_waits_for_the_browser_starts_no_handshake)
{
    mutex_guard control(ctrl_run_mutex);
    clear_srv_queue();
    open_dtls_relay(str("c@b"), 0, str(), str("sha-256 00"), true);
    dtls_input("dtlsstart");
    EXPECT_EQ(queued_records(), 0);
    EXPECT_TRUE(dtls_relay_open(str("c@b")));
    close_dtls_relay(str("c@b"));
    clear_srv_queue();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
