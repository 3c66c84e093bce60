// Set-up and clearing of a port: fresh random values and a fresh offer per
// call, the settings it takes, the audit period and its changes, nothing
// carried over from the previous call, and what clearing undoes.
#include "media/ports/port_setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/settings/settings.h"
#include "tests/media/codecs/sox_audio.h"
#include "tests/support/engine_setting_util.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using port_setup_test = port_table_test;

TEST_F(port_setup_test, every_call_draws_its_own_random_values)
{
    call_port& port = new_port(str("first"));
    const str key = port.srtp_tx_key;
    const str ssrc = port.ssrc;
    const str session = port.local_sdp.session_id;
    EXPECT_EQ(key.length(), 30);
    EXPECT_EQ(ssrc.length(), 4);
    EXPECT_EQ(port.crypto_local_suite, "AES_CM_128_HMAC_SHA1_32");
    EXPECT_EQ(port.local_sdp.session_version, session);
    EXPECT_TRUE(port.local_sdp.session_id.is_number());

    std::vector<int> sequences;
    for (int call = 0; call < 50; call++) {
        port.init(str("again"));
        EXPECT_GE(port.tx_seq, 16384);
        EXPECT_LE(port.tx_seq, 49151);
        sequences.push_back(port.tx_seq);
    }
    EXPECT_NE(port.srtp_tx_key, key);
    EXPECT_NE(port.ssrc, ssrc);
    EXPECT_NE(port.local_sdp.session_id, session);
    EXPECT_NE(sequences.front(), sequences.back());
}

TEST_F(port_setup_test, the_offer_names_the_port_by_placeholders_and_the_profile_by_setting)
{
    for (const char* savp : {"true", "false", ""}) {
        SCOPED_TRACE(savp);
        set_registry_value(setting::sdp_savp, str(savp));
        call_port& port = new_port(str("offer"));
        const str expected = str(savp) == "true" ? str("RTP/SAVP") : str("RTP/AVP");
        EXPECT_EQ(port.profile, expected);
        ASSERT_EQ(port.local_sdp.m_lines.size(), 1u);
        const m_line& audio = port.local_sdp.m_lines[0];
        EXPECT_EQ(audio.media, "audio");
        EXPECT_EQ(audio.port, "{x-pre-lport}");
        EXPECT_EQ(audio.protocol, expected);
        EXPECT_EQ(audio.direction, "a=sendrecv");
        EXPECT_EQ(port.local_sdp.origin_address, "{x-pre-adrs}");
        EXPECT_EQ(port.local_sdp.connection_address, "{x-pre-adrs}");
        EXPECT_TRUE(port.remote_sdp.m_lines.empty());

        port.set_savp(true);
        EXPECT_EQ(port.profile, "RTP/SAVP");
        port.set_savp(false);  // switching off keeps the profile
        EXPECT_FALSE(port.savp);
        EXPECT_EQ(port.profile, "RTP/SAVP");
        erase_call_port(port.index);
    }
    set_registry_value(setting::sdp_savp, str());
}

TEST_F(port_setup_test, set_up_takes_the_media_settings)
{
    set_engine_setting(setting::max_ring_duration, str("60"));
    set_engine_setting(setting::tos_rtp, str("ef"));
    set_engine_setting(setting::symmetrical_rtp, str("TRUE"));
    set_engine_setting(setting::packet_size, str("30"));
    set_engine_setting(setting::rtcp_loss_rle, str("true"));
    set_engine_setting(setting::rtcp_dup_rle, str("True"));  // exact case only
    call_port& port = new_port(str("settings"));
    EXPECT_EQ(port.invite_timeout, 92);
    EXPECT_EQ(port.tos, "ef");
    EXPECT_EQ(port.port_begin, 30000);
    EXPECT_EQ(port.port_end, 40000);
    EXPECT_TRUE(port.symmetric_rtp);
    EXPECT_EQ(port.packet_size, 30);
    EXPECT_TRUE(port.xr_loss_rle);
    EXPECT_FALSE(port.xr_dup_rle);
    EXPECT_FALSE(port.xr_voip_metrics);
    for (setting which : {setting::max_ring_duration, setting::tos_rtp, setting::symmetrical_rtp, setting::packet_size,
                          setting::rtcp_loss_rle, setting::rtcp_dup_rle})
        set_engine_setting(which, str());
}

TEST_F(port_setup_test, the_audit_period_is_ten_seconds_at_least)
{
    const struct {
        const char* setting;
        int seconds;
    } cases[] = {{"5", 10}, {"30", 30}, {"", 10}, {"-3", 10}, {"10", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        set_engine_setting(setting::timeout_connected, str(c.setting));
        call_port& port = new_port(str("audit"));
        EXPECT_EQ(port.rtp_timeout, c.seconds);
        EXPECT_TRUE(port.rtp_timer.pending());
        EXPECT_EQ(port.rtp_timer.remaining_seconds(), c.seconds);
        erase_call_port(port.index);
        EXPECT_FALSE(port.rtp_timer.pending());
    }
    set_engine_setting(setting::timeout_connected, str());
}

TEST_F(port_setup_test, conference_changes_rearm_the_audit_with_the_conference_period)
{
    set_engine_setting(setting::timeout_conference, str("60"));
    call_port& port = new_port(str("conference"));
    port.set_conference(0);  // unchanged: the connected period stays
    EXPECT_EQ(port.rtp_timeout, 10);
    port.set_conference(7);
    EXPECT_EQ(port.conference_id, 7);
    EXPECT_EQ(port.rtp_timeout, 60);
    EXPECT_EQ(port.rtp_timer.remaining_seconds(), 60);
    set_rtp_timeout(port, 20);
    port.set_conference(7);
    EXPECT_EQ(port.rtp_timeout, 20);
    port.set_conference(0);  // leaving re-arms too
    EXPECT_EQ(port.conference_id, 0);
    EXPECT_EQ(port.rtp_timeout, 60);
    set_engine_setting(setting::timeout_conference, str());
}

TEST_F(port_setup_test, duration_limit_arms_only_for_a_positive_time)
{
    call_port& port = new_port(str("duration"));
    set_max_call_duration(port, 0);
    EXPECT_FALSE(port.duration_timer.pending());
    set_max_call_duration(port, 3600);
    EXPECT_EQ(port.duration_timer.remaining_seconds(), 3600);
    EXPECT_EQ(port.duration_text, "Maximum call duration");
    set_max_call_duration(port, -5);
    EXPECT_EQ(port.duration_timer.remaining_seconds(), 3600);
}

TEST_F(port_setup_test, an_expired_audit_checks_the_ports_media_and_rearms_for_the_rest_of_the_period)
{
    call_port& port = new_port(str("expiring"));
    set_rtp_timeout(port, 0);
    // By the time the audit runs the period is a minute and RTP came just
    // now: the audit keeps the call and looks again once the period since
    // that packet has passed.
    port.rtp_timeout = 60;
    port.last_rtp_time = rtimestamp::now();
    sip_thread_queue.next();
    ASSERT_TRUE(port.rtp_timer.pending());
    EXPECT_GT(port.rtp_timer.remaining_seconds(), 50);
    EXPECT_LE(port.rtp_timer.remaining_seconds(), 60);
    EXPECT_FALSE(port.empty());
}

TEST_F(port_setup_test, a_reused_port_keeps_nothing_of_the_previous_call)
{
    call_port& other = new_port(str("other"));
    call_port& port = new_port(str("previous"));
    const int slot = port.index;
    port.destinations = {other.index};
    port.listeners = {other.index};
    other.destinations = {slot};
    port.attach_obuf(other.index, obuf_kind::relay);
    port.insert_frame(other.index, obuf_kind::relay, 0, 0, str("previous caller"));
    port.push_received(str("previous caller"));
    port.sip_log = "INVITE ...";
    port.disconnected = true;
    port.state_code = 486;
    port.rx_packets = 99;
    port.send_codec = 3;
    port.webrtc = true;
    port.peer_supports[2] = true;
    // The coders hold audio of the previous caller: decoded GSM not yet
    // handed out, and samples waiting to fill a GSM frame.
    str tone;
    for (int i = 0; i < 480; i++) {
        const int16_t sample = int16_t(8000 * ((i / 8) % 2 ? 1 : -1));
        tone.append(reinterpret_cast<const char*>(&sample), 2);
    }
    codec coder;
    const str frames = coder.encode(codec_id::gsm, tone);
    ASSERT_EQ(frames.length(), 99);
    ASSERT_EQ(port.rx_codec.decode(codec_id::gsm, frames, false).length(), 160);
    ASSERT_TRUE(port.tx_codec.encode(codec_id::gsm, tone.midstr(0, 160)).empty());

    port.init(str("next"));
    EXPECT_TRUE(port.rx_codec.decode(codec_id::gsm, str(), false).empty());
    EXPECT_TRUE(port.tx_codec.encode(codec_id::gsm, tone.midstr(0, 160)).empty());
    EXPECT_EQ(port.preferred_codecs, codec_preference);
    EXPECT_EQ(port.call_id, "next");
    EXPECT_TRUE(port.destinations.empty());
    EXPECT_TRUE(port.listeners.empty());
    EXPECT_TRUE(port.obuf[0].is_free());
    for (const str& frame : port.obuf[0].frames) EXPECT_TRUE(frame.empty());
    EXPECT_EQ(port.rec_size(), 0);
    EXPECT_TRUE(port.sip_log.empty());
    EXPECT_FALSE(port.disconnected);
    EXPECT_EQ(port.state_code, 0);
    EXPECT_EQ(port.rx_packets, 0);
    EXPECT_EQ(port.send_codec, -1);
    EXPECT_FALSE(port.webrtc);
    EXPECT_FALSE(port.peer_supports[2]);
    // Only the port's own sets are emptied: the other port still sends here.
    EXPECT_EQ(other.destinations, std::set<int>{slot});
}

TEST_F(port_setup_test, clearing_frees_the_slot_and_unlinks_the_ports_around_it)
{
    call_port& sender = new_port(str("sender"));
    call_port& monitored = new_port(str("monitored"));
    call_port& port = new_port(str("cleared"));
    const int slot = port.index;
    allocate_ports(port);
    ASSERT_TRUE(port.rtp_socket4.open());
    sender.destinations = {slot};
    port.attach_obuf(sender.index, obuf_kind::relay);
    monitored.listeners = {slot};
    port.attach_obuf(monitored.index, obuf_kind::listen);
    set_max_call_duration(port, 100);
    port.ring_timer.callback(sip_thread_queue, rtimestamp::s2ticks(30), callback_argument());
    port.report_timer.callback(sip_thread_queue, rtimestamp::s2ticks(5), callback_argument());
    port.srtp_rx_key = "peer key";
    port.from.set_tag(str("f"));

    erase_call_port(slot);
    EXPECT_EQ(port.index, -1);
    EXPECT_EQ(port.rtp_port, 0);
    EXPECT_FALSE(port.rtp_socket4.open() || port.rtcp_socket4.open());
    EXPECT_TRUE(sender.destinations.empty());
    EXPECT_TRUE(monitored.listeners.empty());
    EXPECT_TRUE(port.obuf[0].is_free() && port.obuf[1].is_free());
    EXPECT_FALSE(port.rtp_timer.pending() || port.duration_timer.pending() || port.ring_timer.pending() ||
                 port.report_timer.pending());
    EXPECT_TRUE(port.srtp_tx_key.empty() && port.srtp_rx_key.empty() && port.ssrc.empty());
    EXPECT_TRUE(port.call_id.empty() && port.from.tag().empty());
    EXPECT_TRUE(port.local_sdp.m_lines.empty());

    // A free record is left alone.
    port.call_id = "untouched";
    port.clear();
    EXPECT_EQ(port.call_id, "untouched");
}

// The port's SIP messages reach its domain's log when it is cleared, and
// only when it has a domain.
TEST_F(port_setup_test, clearing_writes_the_messages_of_the_call_to_the_domain_log)
{
    logging_active = true;
    set_domain_log_length(5, -1);
    set_domain_log_level(5, log_category::SIP, str("7"));
    {
        mutex_guard guard(log_mutex);
        get_domain_log(5).entries.clear();
    }
    call_port& with_domain = new_port(str("logged"));
    with_domain.domain = 5;
    with_domain.sip_log = "Rx INVITE";
    const int slot = with_domain.index;
    erase_call_port(slot);
    call_port& without_domain = new_port(str("not logged"));
    without_domain.sip_log = "Rx INVITE";
    erase_call_port(without_domain.index);

    std::vector<str> texts;
    std::vector<str> tags;
    {
        mutex_guard guard(log_mutex);
        for (const auto& entry : get_domain_log(5).entries) {
            texts.push_back(entry.text);
            tags.push_back(entry.tag);
        }
    }
    set_domain_log_level(5, log_category::SIP, str("0"));
    logging_active = false;
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], str::sprintf("Messages in the call port %d", str::make_arg(slot)));
    EXPECT_EQ(tags[0], "Rx INVITE");
}

}  // namespace

namespace {

TEST_F(port_setup_test, a_heard_hang_up_tone_keeps_its_audit_until_the_next_call)
{
    using namespace sox_audio;
    // Seven bursts of North American busy tone after a pause.
    std::vector<segment> signal{silence(1040)};
    for (const segment& part : cadence(tones(480, {{480, -20}, {620, -20}}), 480, 7)) signal.push_back(part);
    const std::string bytes = render(signal);
    ASSERT_FALSE(bytes.empty());

    // The installation's defaults: tone gain, silence threshold, cadence count.
    set_engine_setting(setting::tone_gain, str("256"));
    set_engine_setting(setting::tone_thres, str("50"));
    set_engine_setting(setting::tone_repeat, str("5"));
    forget_tone_gain();
    call_port& port = new_port(str("busy"));
    for (size_t at = 0; at + 160 <= bytes.size() && !port.tones.disconnected(); at += 160) {
        port.tones.feed(str(bytes.data() + at, 160));
    }
    ASSERT_TRUE(port.tones.disconnected());
    const int armed = port.rtp_timeout;
    set_rtp_timeout(port, armed + 50);
    EXPECT_EQ(port.rtp_timeout, armed);

    port.init(str("next"));
    EXPECT_FALSE(port.tones.disconnected());
    set_rtp_timeout(port, armed + 50);
    EXPECT_EQ(port.rtp_timeout, armed + 50);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
