// The leg's SRTP keys: each direction's material is put to use once per
// change, a new SSRC renews the send side, clearing forgets everything, and
// no key reaches the log.
#include <gtest/gtest.h>

#include <string>

#include "core/text/encoding.h"
#include "tests/sip/legs/leg_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using srtp_keys_test = leg_sdp_test;

TEST_F(srtp_keys_test, each_key_is_installed_once_per_change_and_never_logged)
{
    call_port& port = new_port(str("keys"));
    system_log_capture log({log_category::MEDIA});
    const str peer_key = str(char(7), 30);
    port.srtp_rx_key = peer_key;
    port.setup_srtp_rx();
    port.setup_srtp_rx();
    EXPECT_EQ(port.installed_rx_key, peer_key);
    const std::string rx_line = std::to_string(port.index) + ": SRTP rx keys: *** 00000000";
    EXPECT_EQ(log.count_containing(rx_line), 1);

    port.setup_srtp_tx();
    port.setup_srtp_tx();
    EXPECT_EQ(port.installed_tx_key, port.srtp_tx_key);
    EXPECT_EQ(log.count_containing("SRTP tx keys"), 1);
    // A new SSRC of our own stream with the same key renews the send side.
    port.ssrc = str("\x01\x02\x03\x04", 4);
    port.setup_srtp_tx();
    EXPECT_EQ(port.installed_tx_ssrc, port.ssrc);
    EXPECT_EQ(log.count_containing(std::to_string(port.index) + ": SRTP tx keys: *** 01020304"), 1);

    const std::string own = std::string(base64_encode(port.srtp_tx_key, 18).get_chars(), 40);
    const std::string peer = std::string(base64_encode(peer_key, 18).get_chars(), 40);
    EXPECT_EQ(log.count_containing(own.substr(0, 16)), 0);
    EXPECT_EQ(log.count_containing(peer.substr(0, 16)), 0);

    // After a clear the same peer key counts as new again.
    port.clear_srtp();
    EXPECT_TRUE(port.srtp_rx_key.empty() && port.srtp_tx_key.empty() && port.installed_rx_key.empty() &&
                port.installed_tx_key.empty() && port.installed_tx_ssrc.empty() && port.remote_crypto_suite.empty());
    EXPECT_EQ(log.level_of(std::to_string(port.index) + ": Clear SRTP"), 1);
    port.srtp_rx_key = peer_key;
    port.setup_srtp_rx();
    EXPECT_EQ(port.installed_rx_key, peer_key);
    EXPECT_EQ(log.count_containing(rx_line), 2);
}

// Two ports as the two ends of one DTLS-SRTP handshake: what one sends, the
// other takes, with the tag of the profile; an unknown profile changes
// nothing.
TEST_F(srtp_keys_test, dtls_keys_go_by_role_and_profile)
{
    str material;
    for (int i = 0; i < 60; i++) material += static_cast<char>(i);
    for (int profile : {1, 2}) {
        SCOPED_TRACE(profile);
        call_port& client = new_port(str("client"));
        call_port& server = new_port(str("server"));
        ASSERT_TRUE(client.set_dtls_keys(material, profile, str("5:4"), str("client")));
        ASSERT_TRUE(server.set_dtls_keys(material, profile, str(), str("server")));
        EXPECT_EQ(client.srtp_tx_key, material.midstr(0, 16) + material.midstr(32, 14));
        EXPECT_EQ(client.srtp_rx_key, material.midstr(16, 16) + material.midstr(46, 14));
        EXPECT_EQ(server.srtp_tx_key, client.srtp_rx_key);
        EXPECT_EQ(server.srtp_rx_key, client.srtp_tx_key);
        const int tag = profile == 1 ? 10 : 4;
        EXPECT_EQ(client.srtp_tag_length, tag);
        EXPECT_EQ(client.crypto_tag, profile == 1 ? 2 : 1);
        EXPECT_EQ(client.srtp_rx_mki, 5);
        EXPECT_EQ(client.srtp_rx_mki_length, 4);
        EXPECT_EQ(server.srtp_rx_mki_length, 0);

        str packet("\x80\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x09media", 17);
        client.srtp.tx.tag_len = tag;
        server.srtp.rx.tag_len = tag;
        ASSERT_EQ(client.srtp.tx.protect_rtp(packet), srtp_ctx::ok);
        EXPECT_EQ(packet.length(), 17 + tag);
        ASSERT_EQ(server.srtp.rx.unprotect_rtp(packet), srtp_ctx::ok);
        EXPECT_EQ(packet.rightstr(5), str("media"));

        const str before = client.srtp_tx_key;
        EXPECT_FALSE(client.set_dtls_keys(str(char(9), 60), 7, str(), str("client")));
        EXPECT_EQ(client.srtp_tx_key, before);
        EXPECT_EQ(client.srtp_tag_length, tag);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
