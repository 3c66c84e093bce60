// The port's own description and its codec list: the audio section written
// from codecs, key, packet time, XR wishes and the peer's direction; the
// available list from the preference, the partner leg's peer and the own
// peer; and the preference the commands set.
#include <gtest/gtest.h>

#include <vector>

#include "media/codecs/codec_table.h"
#include "media/ports/call_ports.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class port_sdp_test : public port_table_test {
protected:
    void SetUp() override
    {
        port_table_test::SetUp();
        clear_codec_table();
        init_codec_names();
    }
    void TearDown() override
    {
        set_engine_setting(setting::packet_size, str());
        set_engine_setting(setting::always_send_ptime, str());
        port_table_test::TearDown();
    }

    static void no_xr(call_port& port)
    {
        port.xr_loss_rle = port.xr_dup_rle = port.xr_rcpt_times = false;
        port.xr_rcvr_rtt = port.xr_stat_summary = port.xr_voip_metrics = false;
    }
    static const m_line& audio(const call_port& port) { return port.local_sdp.m_lines.front(); }
};

std::vector<str> texts(std::initializer_list<const char*> items)
{
    std::vector<str> result;
    for (const char* item : items) result.push_back(str(item));
    return result;
}

TEST_F(port_sdp_test, the_audio_section_lists_codecs_ptime_xr_and_direction_in_order)
{
    call_port& port = new_port(str("sdp"));
    port.srtp_tx_key.clear();
    port.codecs = {codec_id::pcmu, codec_id::pcma, codec_id::g729, codec_id::telephone_event};
    set_engine_setting(setting::always_send_ptime, str("true"));
    set_engine_setting(setting::packet_size, str("20"));
    no_xr(port);
    port.xr_voip_metrics = true;
    port.update_local_sdp();
    EXPECT_EQ(audio(port).formats, texts({"0", "8", "18", "101"}));
    EXPECT_EQ(audio(port).lines, texts({"a=rtpmap:0 PCMU/8000", "a=rtpmap:8 PCMA/8000", "a=rtpmap:18 G729/8000",
                                        "a=fmtp:18 annexb=no", "a=rtpmap:101 telephone-event/8000",
                                        "a=fmtp:101 0-16", "a=ptime:20", "a=rtcp-xr:voip-metrics", "a=sendrecv"}));

    // The peer's payload types win over the static ones; a codec without
    // any payload type (L16) is left out; the peer's ptime is echoed even
    // when the setting does not ask for one; no XR line without the trunk
    // option.
    port.codecs = {codec_id::l16, codec_id::g726_32, codec_id::pcmu};
    port.payload_map.add(100, codec_id::pcmu);
    port.remote_ptime = "30";
    set_engine_setting(setting::always_send_ptime, str("false"));
    port.offer_rtcp_xr = false;
    port.update_local_sdp();
    EXPECT_EQ(audio(port).formats, texts({"96", "100"}));
    EXPECT_EQ(audio(port).lines,
              texts({"a=rtpmap:96 G726-32/8000", "a=rtpmap:100 PCMU/8000", "a=ptime:30", "a=sendrecv"}));

    port.offer_rtcp_xr = true;
    for (bool* flag : {&port.xr_loss_rle, &port.xr_dup_rle, &port.xr_rcpt_times, &port.xr_rcvr_rtt,
                       &port.xr_stat_summary, &port.xr_voip_metrics}) {
        *flag = true;
    }
    port.codecs.clear();
    port.update_local_sdp();
    EXPECT_TRUE(audio(port).formats.empty());
    EXPECT_EQ(audio(port).lines, texts({"a=ptime:30",
                                        "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all "
                                        "stat-summary=loss,dup,jitt voip-metrics",
                                        "a=sendrecv"}));
}

TEST_F(port_sdp_test, our_direction_answers_the_peers)
{
    const struct {
        const char* peer;
        const char* ours;
    } cases[] = {{"a=sendonly", "a=recvonly"}, {"a=recvonly", "a=sendonly"}, {"a=inactive", "a=inactive"},
                 {"a=sendrecv", "a=sendrecv"}, {"", "a=sendrecv"}};
    call_port& port = new_port(str("direction"));
    no_xr(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        port.remote_sdp = sdp(str("v=0\r\nc=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\n") + str(c.peer) +
                              str("\r\n"));
        port.update_local_sdp();
        EXPECT_EQ(audio(port).lines.back(), c.ours);
    }
}

TEST_F(port_sdp_test, the_key_goes_first_and_only_the_first_crypto_line_is_renewed)
{
    call_port& port = new_port(str("crypto"));
    no_xr(port);
    port.profile = "RTP/SAVP";
    port.codecs = {codec_id::pcmu};
    m_line image;
    image.media = "image";
    image.port = "5000";
    image.protocol = "udptl";
    image.formats = texts({"t38"});
    image.lines = texts({"a=T38FaxVersion:0", "a=crypto:9 untouched"});
    port.local_sdp.m_lines.push_back(image);
    port.update_local_sdp();

    const str first = audio(port).lines.front();
    const str prefix("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:");
    ASSERT_EQ(first.leftstr(prefix.length()), prefix);
    EXPECT_EQ(first.length() - prefix.length(), 40);
    EXPECT_EQ(audio(port).protocol, "RTP/SAVP");

    // A second crypto line stays; only the first gets the new key.
    port.local_sdp.m_lines.front().lines.push_back(str("a=crypto:2 second"));
    port.srtp_tx_key = str(char(1), 30);
    port.update_crypto_attribute();
    EXPECT_EQ(audio(port).lines.front(), prefix + str("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"));
    EXPECT_EQ(audio(port).lines.back(), "a=crypto:2 second");
    EXPECT_EQ(port.local_sdp.m_lines.back().lines, image.lines);
    EXPECT_EQ(port.local_sdp.m_lines.back().formats, image.formats);
}

TEST_F(port_sdp_test, the_partner_peers_codecs_come_first_and_telephone_event_last)
{
    const std::vector<int> preference = {codec_id::pcmu, codec_id::pcma, codec_id::g729, codec_id::telephone_event};
    call_port& port = new_port(str("mine"));
    call_port& partner = new_port(str("partner"));
    port.preferred_codecs = preference;
    partner.payload_map.add(18, codec_id::g729);
    partner.payload_map.add(101, codec_id::telephone_event);
    port.payload_map.add(8, codec_id::pcma);
    port.payload_map.add(0, codec_id::pcmu);

    const struct {
        const char* name;
        int hint;
        int own_state;
        int partner_state;
        std::vector<int> expected;
    } cases[] = {
        {"partner first", partner.index, 1, 1,
         {codec_id::g729, codec_id::pcmu, codec_id::pcma, codec_id::telephone_event}},
        {"no partner", -1, 1, 1, {codec_id::pcmu, codec_id::pcma}},
        {"partner's offer unanswered", partner.index, 1, 3, {codec_id::pcmu, codec_id::pcma}},
        {"nothing exchanged yet", -1, 0, 0, {codec_id::pcmu, codec_id::pcma, codec_id::g729, codec_id::telephone_event}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.codec_hint = c.hint;
        port.offer_state = c.own_state;
        partner.offer_state = c.partner_state;
        port.update_codec_list();
        EXPECT_EQ(port.codecs, c.expected);
    }

    system_log_capture log({log_category::MEDIA});
    port.codec_hint = -1;
    port.offer_state = 0;
    port.preferred_codecs = {codec_id::telephone_event, codec_id::telephone_event};
    port.update_codec_list();
    EXPECT_TRUE(port.codecs.empty());
    EXPECT_EQ(log.level_of("Port " + std::to_string(port.index) +
                           ": Update codecs preference size 2, available codecs list is empty"),
              3);
}

TEST_F(port_sdp_test, a_preference_of_names_adds_telephone_event_and_keeps_lock_and_mode)
{
    call_port& port = new_port(str("preference"));
    system_log_capture log({log_category::MEDIA});
    port.set_codec_preference(str("g729 ulaw"), true, str("true"));
    EXPECT_EQ(port.preferred_codecs, (std::vector<int>{codec_id::g729, codec_id::pcmu, codec_id::telephone_event}));
    EXPECT_TRUE(port.codec_lock);
    EXPECT_EQ(port.dtmf_mode, "true");
    EXPECT_TRUE(log.has("Port " + std::to_string(port.index) + ": Set codecs to g729 ulaw preference count 3"));

    // An unknown payload type is dropped; text after a line break ends the
    // list instead of looping.
    port.set_codec_preference(str("77 pcma\r\nulaw"), false, str());
    EXPECT_EQ(port.preferred_codecs, (std::vector<int>{codec_id::pcma, codec_id::telephone_event}));

    const std::vector<int> installation = codec_preference;
    codec_preference = {codec_id::pcma, codec_id::telephone_event};
    port.set_codec_preference(str(), false, str("false"));
    EXPECT_EQ(port.preferred_codecs, codec_preference);
    EXPECT_FALSE(port.codec_lock);
    codec_preference = installation;
}

std::vector<int>& reoffered()
{
    static std::vector<int> slots;
    return slots;
}

// After a transfer the leg that can take a new offer is re-offered: the
// other side of a trunk, the leg whose own answer went out, a trunk pair
// only when the installation allows it.
TEST_F(port_sdp_test, a_reinvite_reoffers_the_leg_that_can_take_it)
{
    call_port& port = new_port(str("named"));
    call_port& other = new_port(str("other"));
    port.destinations.insert(other.index);
    port.preferred_codecs = other.preferred_codecs = {codec_id::pcmu, codec_id::telephone_event};
    for (call_port* leg : {&port, &other}) {
        leg->payload_map.add(0, codec_id::pcmu);
        leg->payload_map.add(101, codec_id::telephone_event);
    }
    const auto saved = call_port_hooks.send_codec_update;
    call_port_hooks.send_codec_update = [](int slot) { reoffered().push_back(slot); };
    struct reinvite_case {
        const char* name;
        const char* port_trunk;
        const char* other_trunk;
        int port_state;
        int other_state;
        const char* trunk_reinvite;
        int target;  // 0 this port, 1 the other, -1 none
        const char* line;
    };
    const reinvite_case cases[] = {
        {"this leg on a trunk", "t1", "", 2, 2, "false", 1, "Performing Re-INVITE"},
        {"the other leg on a trunk", "", "t1", 2, 2, "false", 0, "Performing Re-INVITE"},
        {"our answer went out here", "", "", 5, 2, "false", 1, "Performing Re-INVITE"},
        {"our answer went out there", "", "", 2, 4, "false", 0, "Performing Re-INVITE"},
        {"no answer of ours", "", "", 2, 2, "false", -1, "Cannot perform Re-INVITE"},
        {"two trunks", "t1", "t2", 2, 2, "false", -1, "Cannot perform Re-INVITE"},
        {"two trunks allowed", "t1", "t2", 2, 2, "true", 0, "Performing Re-INVITE"},
        {"offer pending without UPDATE", "t1", "", 2, 3, "false", -1,
         "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"},
    };
    for (const reinvite_case& c : cases) {
        SCOPED_TRACE(c.name);
        system_log_capture log({log_category::SIP});
        reoffered().clear();
        port.trunk_name = c.port_trunk;
        other.trunk_name = c.other_trunk;
        port.offer_state = c.port_state;
        other.offer_state = c.other_state;
        set_engine_setting(setting::trunk_reinvite, str(c.trunk_reinvite));
        for (call_port* leg : {&port, &other}) leg->local_sdp.session_version = "199";
        port.reinvite();
        EXPECT_TRUE(log.has(c.line));
        if (c.target < 0) {
            EXPECT_TRUE(reoffered().empty());
            continue;
        }
        call_port& target = c.target == 0 ? port : other;
        EXPECT_EQ(reoffered(), std::vector<int>{target.index});
        EXPECT_EQ(target.local_sdp.session_version, "200");
        EXPECT_EQ(target.codecs, (std::vector<int>{codec_id::pcmu, codec_id::telephone_event}));
    }
    set_engine_setting(setting::trunk_reinvite, str());

    // Only answered legs with exactly one partner can be re-offered.
    port.state_code = other.state_code = 200;
    EXPECT_TRUE(port.can_reinvite());
    other.state_code = 180;
    EXPECT_FALSE(port.can_reinvite());
    port.destinations.insert(other.index + 1);
    EXPECT_FALSE(port.can_reinvite());
    system_log_capture log({log_category::SIP});
    port.reinvite();
    EXPECT_TRUE(log.has("Re-INVITE is not possible because there is no other side"));
    port.update_codec_hint();
    EXPECT_EQ(port.codec_hint, -1);
    port.destinations.erase(other.index + 1);
    port.update_codec_hint();
    EXPECT_EQ(port.codec_hint, other.index);
    port.destinations.clear();
    call_port_hooks.send_codec_update = saved;
}

TEST_F(port_sdp_test, the_codec_hint_takes_only_slots)
{
    call_port& port = new_port(str("hint"));
    port.set_codec_hint(7);
    for (int bad : {512, -1}) port.set_codec_hint(bad);
    EXPECT_EQ(port.codec_hint, 7);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
