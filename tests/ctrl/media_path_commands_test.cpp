// The media path commands as the engine receives them, and the capture name
// made from the local date and time.
#include "ctrl/media_path_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/locale/timezone.h"
#include "tests/ctrl/ctrl_rows.h"
#include "tests/support/link_test_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class media_path_commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        set_registry_value(setting::timezone, "");
    }
};

TEST_F(media_path_commands, commands_in_order_and_escaped)
{
    mutex_guard control(ctrl_run_mutex);
    send_set_pcap(str("1&2"), false);
    send_delete_call_port(26, str("ended@x"));
    send_call_mute(str("<4>"), true);
    send_conf_mute(str("8000"), false);
    send_play_conference_announcement(str(""), str("8000"), str("$m/dingdong.wav  rec/name.wav"));
    send_change_rtp_dest(str("4"), str("5"));
    send_clear_rtp_dest(str("4"));
    send_connect_calls(str("7"), str("3"));
    send_set_moh_file(str("7"), str("file:jazz.wav"), 65536, 4);
    send_set_moh_file(str("7"), str(), 0, -512);
    send_set_listener(str("7"), str(), str("9"));
    const char* expected[] = {
        "<sns:SetPcap><CallID>1&amp;2</CallID></sns:SetPcap>",
        "<sns:DeleteCallPort><Index>26</Index><SIP-ID>ended@x</SIP-ID></sns:DeleteCallPort>",
        "<sns:CallMute><CallID>&lt;4&gt;</CallID><Mute>true</Mute></sns:CallMute>",
        "<sns:ConfMute><Conference>8000</Conference><Mute>false</Mute></sns:ConfMute>",
        "<sns:PlayConferenceAnnoucement><Conference>8000</Conference>"
        "<Name>audio_moh/dingdong.wav rec/name.wav</Name></sns:PlayConferenceAnnoucement>",
        "<sns:ChangeRTPDest><CallID>4</CallID><Add>5</Add></sns:ChangeRTPDest>",
        "<sns:ClearRTPDest><CallID>4</CallID></sns:ClearRTPDest>",
        "<sns:ConnectCalls><CallID>7</CallID><CallID>3</CallID></sns:ConnectCalls>",
        // A file source plays from the hold-music folder; none stops it.
        "<sns:SetMohFile><CallID>7</CallID><MOHFile>audio_moh/jazz.wav</MOHFile>"
        "<MOHDestination>65536</MOHDestination><MOHDelta>4</MOHDelta></sns:SetMohFile>",
        "<sns:SetMohFile><CallID>7</CallID><MOHFile></MOHFile>"
        "<MOHDestination>0</MOHDestination><MOHDelta>-512</MOHDelta></sns:SetMohFile>",
        "<sns:SetListener><CallID>7</CallID><Sub>9</Sub></sns:SetListener>",
    };
    ASSERT_EQ(srv_queue_size(), 11);
    for (int i = 0; i < 11; i++) EXPECT_EQ(queued_command(i), expected[i]);
}

// A key that names a leg goes with the leg's SIP Call-ID, its proof; one
// that names none goes without (and a list of keys with one proof a key,
// in its order, as soon as one of them has one).
TEST_F(media_path_commands, commands_naming_a_leg_carry_its_call_id)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = add_call_object(0, "");
    add_leg(call, "7", "connected", true, "seven@x");
    add_leg(call, "3", "connected", false, "three@x");
    send_connect_calls(str("7"), str("3"));
    send_connect_calls(str("7"), str("99"));
    send_connect_calls(str("98"), str("99"));
    send_change_rtp_dest(str("7"), str("3"));
    send_set_listener(str("99"), str("7"), str());
    send_call_mute(str("3"), true);
    const char* expected[] = {
        "<sns:ConnectCalls><CallID>7</CallID><CallID>3</CallID><SIP-ID>seven@x</SIP-ID><SIP-ID>three@x</SIP-ID>"
        "</sns:ConnectCalls>",
        "<sns:ConnectCalls><CallID>7</CallID><CallID>99</CallID><SIP-ID>seven@x</SIP-ID><SIP-ID></SIP-ID>"
        "</sns:ConnectCalls>",
        "<sns:ConnectCalls><CallID>98</CallID><CallID>99</CallID></sns:ConnectCalls>",
        "<sns:ChangeRTPDest><CallID>7</CallID><Add>3</Add><SIP-ID>seven@x</SIP-ID><AddSIP-ID>three@x</AddSIP-ID>"
        "</sns:ChangeRTPDest>",
        "<sns:SetListener><CallID>99</CallID><Add>7</Add><AddSIP-ID>seven@x</AddSIP-ID></sns:SetListener>",
        "<sns:CallMute><CallID>3</CallID><Mute>true</Mute><SIP-ID>three@x</SIP-ID></sns:CallMute>",
    };
    ASSERT_EQ(srv_queue_size(), 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(queued_command(i), expected[i]);
}

TEST(hold_music_source, file_sources_are_normalised)
{
    struct source_case {
        const char* source;
        const char* normalised;
    };
    for (const source_case& c : {source_case{"file:jazz.wav", "$m/jazz.wav"},
                                 source_case{"::file::/jazz.wav/", "$m//jazz.wav/"},
                                 source_case{"file:music/jazz.wav", "music/jazz.wav"},
                                 source_case{"file:$m/jazz.wav", "$m/jazz.wav"},
                                 source_case{"FILE:jazz.wav", "FILE:jazz.wav"},
                                 source_case{"rtp:40000", "rtp:40000"},
                                 source_case{"jazz.wav", "jazz.wav"},
                                 source_case{"", ""}}) {
        EXPECT_EQ(text_of(normalised_moh_source(str(c.source))), c.normalised) << c.source;
    }
}

TEST_F(media_path_commands, capture_named_by_the_local_minute)
{
    // Without a zone file only GMT exists, as at a start without one.
    load_timezones();
    set_registry_value(setting::timezone, "GMT");
    // 2027-03-03 09:05:59 UTC: month, day, hour and minute zero-filled.
    EXPECT_EQ(text_of(pcap_folder_and_minute(1804064759)), "pcap/20270303/0905");
    mutex_guard control(ctrl_run_mutex);
    send_set_pcap(str("26"), true);
    const std::string command = queued_command(0);
    EXPECT_EQ(command.rfind("<sns:SetPcap><CallID>26</CallID><Pcap>pcap/", 0), 0u) << command;
    EXPECT_EQ(command.size(), std::string("<sns:SetPcap><CallID>26</CallID><Pcap>pcap/YYYYMMDD/HHMM</Pcap></sns:SetPcap>").size());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
