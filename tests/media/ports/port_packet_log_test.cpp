// The SIP message log of a port: the entry's header line, the 64 KiB bound
// and its cut marker, the collection switch, messages kept as they came and
// shown without their secrets by every face, and the transport's packet log
// reaching the port of a slot.
#include "media/ports/port_packet_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/ports/rtp_capture.h"
#include "runtime/locale/timezone.h"
#include "runtime/net/ip_port.h"
#include "sip/transport/sip_packet_log.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<str>& writes = *new std::vector<str>;

bool record_write(const str&, const str& bytes, bool, bool)
{
    writes.push_back(bytes);
    return true;
}

// 3 February 2016, 09:05:03 UTC.
atimestamp fixed_clock()
{
    return atimestamp(1454490303u);
}

class port_packet_log_test : public port_table_test {
protected:
    void SetUp() override
    {
        port_table_test::SetUp();
        load_timezones();  // GMT at least
        port_log_clock = fixed_clock;
    }
    void TearDown() override
    {
        port_log_clock = atimestamp::now;
        set_registry_value(setting::sip_log_collection, str());
        port_table_test::TearDown();
    }
};

TEST_F(port_packet_log_test, an_entry_is_a_header_line_then_the_message)
{
    call_port& port = new_port(str("log"));
    const str invite(static_cast<unsigned char>('x'), 500);
    port.add_sip_log(invite, str("Rx"), str("udp:192.0.2.1:5060"), true);
    EXPECT_EQ(port.sip_log, str("2016/2/3 09:05:03 Rx: udp:192.0.2.1:5060 (500 bytes)\r\n") + invite);
    port.add_sip_log(str("BYE"), str("Tx"), str("tls:[2001:db8::1]:5061"), true);
    const str second("2016/2/3 09:05:03 Tx: tls:[2001:db8::1]:5061 (3 bytes)\r\nBYE");
    EXPECT_EQ(port.sip_log.rightstr(second.length()), second);
}

TEST_F(port_packet_log_test, the_log_stops_at_its_limit_with_one_cut_marker)
{
    call_port& port = new_port(str("long"));
    port.sip_log = str(static_cast<unsigned char>('.'), sip_log_limit - 6);
    const str message(static_cast<unsigned char>('m'), 300);
    port.add_sip_log(message, str("Rx"), str("udp:127.0.0.1:5060"), true);
    EXPECT_EQ(port.sip_log.rightstr(300), message);  // the crossing entry is whole
    const int crossed = port.sip_log.length();
    port.add_sip_log(message, str("Rx"), str("udp:127.0.0.1:5060"), true);
    EXPECT_EQ(port.sip_log.length(), crossed + 7);
    EXPECT_EQ(port.sip_log.rightstr(7), "[...]\r\n");
    port.add_sip_log(message, str("Rx"), str("udp:127.0.0.1:5060"), true);
    EXPECT_EQ(port.sip_log.length(), crossed + 7);
}

TEST_F(port_packet_log_test, an_empty_message_leaves_only_the_cut_marker)
{
    call_port& port = new_port(str("empty"));
    port.add_sip_log(str(), str("Rx"), str("udp:127.0.0.1:5060"), true);
    port.add_sip_log(str(), str("Rx"), str("udp:127.0.0.1:5060"), true);
    EXPECT_EQ(port.sip_log, "[...]\r\n");
}

TEST_F(port_packet_log_test, collection_off_keeps_the_log_empty)
{
    set_registry_value(setting::sip_log_collection, str("false"));
    call_port& port = new_port(str("off"));
    port.add_sip_log(str("INVITE"), str("Rx"), str("udp:127.0.0.1:5060"), true);
    EXPECT_TRUE(port.sip_log.empty());
    set_registry_value(setting::sip_log_collection, str("False"));  // only exactly "false"
    port.add_sip_log(str("INVITE"), str("Rx"), str("udp:127.0.0.1:5060"), true);
    EXPECT_FALSE(port.sip_log.empty());
}

// A message with every kind of secret the log hides: Digest credentials, an
// SDES key and (in its own message) a keyed digit.
const char* const secret_invite =
    "INVITE sip:a@b SIP/2.0\r\nAuthorization: Digest username=\"a\", response=\"0123abcd\"\r\n"
    "Content-Length: 0\r\n\r\nv=0\r\nm=audio 4000 RTP/SAVP 0\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";
const char* const secret_info =
    "INFO sip:a@b SIP/2.0\r\nContent-Type: application/dtmf-relay\r\n\r\nSignal=7\r\nDuration=160\r\n";
const char* const secrets[] = {"0123abcd", "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", "Signal=7"};

void expect_no_secret(const std::string& shown)
{
    for (const char* secret : secrets) EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
}

TEST_F(port_packet_log_test, the_log_keeps_messages_as_they_came_and_shows_them_without_secrets)
{
    call_port& port = new_port(str("secret"));
    const str invite(secret_invite);
    const str info(secret_info);
    port.add_sip_log(invite, str("Rx"), str("udp:127.0.0.1:5060"), true);
    port.add_sip_log(info, str("Rx"), str("udp:127.0.0.1:5060"), true);
    // Kept whole, each under a header that counts its bytes as they came.
    EXPECT_EQ(port.sip_log, str::sprintf("2016/2/3 09:05:03 Rx: udp:127.0.0.1:5060 (%d bytes)\r\n",
                                         str::make_arg(invite.length())) +
                                invite +
                                str::sprintf("2016/2/3 09:05:03 Rx: udp:127.0.0.1:5060 (%d bytes)\r\n",
                                             str::make_arg(info.length())) +
                                info);
    // Shown as the log showed it when it kept messages hidden: each with its
    // secrets hidden, its header counting the bytes shown.
    const str hidden_invite = hide_sip_secrets(invite);
    const str hidden_info = hide_sip_secrets(info);
    EXPECT_EQ(shown_sip_log(port.sip_log),
              str::sprintf("2016/2/3 09:05:03 Rx: udp:127.0.0.1:5060 (%d bytes)\r\n",
                           str::make_arg(hidden_invite.length())) +
                  hidden_invite +
                  str::sprintf("2016/2/3 09:05:03 Rx: udp:127.0.0.1:5060 (%d bytes)\r\n",
                               str::make_arg(hidden_info.length())) +
                  hidden_info);
    expect_no_secret(text_of(shown_sip_log(port.sip_log)));
    EXPECT_NE(text_of(shown_sip_log(port.sip_log)).find("Authorization: ***"), std::string::npos);
}

TEST_F(port_packet_log_test, a_shown_log_escapes_control_bytes_and_keeps_its_cut_marker)
{
    call_port& port = new_port(str("shown"));
    port.add_sip_log(str("MESSAGE\x01 x\r\n"), str("Rx"), str("udp:127.0.0.1:5060"), true);
    port.sip_log += str("[...]\r\n");
    const std::string shown = text_of(shown_sip_log(port.sip_log));
    EXPECT_EQ(shown.find('\x01'), std::string::npos);
    EXPECT_EQ(shown.rfind("[...]\r\n"), shown.size() - 7);
    // A log set by hand, not made of entries, is shown as one text, hidden.
    EXPECT_EQ(text_of(shown_sip_log(str(secret_invite))), text_of(hide_sip_secrets(str(secret_invite))));
    EXPECT_EQ(shown_sip_log(str()), str());
}

TEST_F(port_packet_log_test, no_face_of_a_port_shows_a_secret_of_its_messages)
{
    // The transport hands a call's messages over as they went on the wire;
    // the PACKETS line and the capture file show them without secrets.
    set_registry_value(setting::log_sip_dialog, str("true"));
    system_log_capture log({log_category::PACKETS});
    writes.clear();
    capture_write = record_write;
    call_port& port = new_port(str("faces"));
    for (const char* message : {secret_invite, secret_info})
        port_packet_log(port.index, str(message), str("Rx"), str("udp:127.0.0.1:5060"),
                        ip_port(str(127, 0, 0, 1), 5060), ip_port(str(127, 0, 0, 1), 5062));
    port.capture.set_file(str("faces.pcap"));
    port.capture.flush(true);
    capture_write = write_capture_file;
    set_registry_value(setting::log_sip_dialog, str());

    int packet_lines = 0;
    for (const auto& entry : log.entries()) {
        if (text_of(entry.text).rfind("SIP Rx udp:127.0.0.1:5060:", 0) != 0) continue;
        packet_lines++;
        expect_no_secret(text_of(entry.tag));
    }
    EXPECT_EQ(packet_lines, 2);
    ASSERT_EQ(writes.size(), 1u);
    const std::string file = text_of(writes[0]);
    expect_no_secret(file);
    EXPECT_NE(file.find("Authorization: ***"), std::string::npos);
    EXPECT_NE(file.find("INFO sip:a@b"), std::string::npos);
    // What the port keeps is the messages themselves.
    EXPECT_NE(text_of(port.sip_log).find(secret_invite), std::string::npos);
    expect_no_secret(text_of(shown_sip_log(port.sip_log)));
}

TEST_F(port_packet_log_test, the_packet_log_of_a_slot_reaches_its_port_only_while_in_use)
{
    call_port& port = new_port(str("packets"));
    const int slot = port.index;
    port_packet_log(slot, str("SIP/2.0 200 OK\r\n\r\n"), str("Tx"), str("udp:127.0.0.1:5062"), ip_port(), ip_port());
    EXPECT_GE(port.sip_log.find(" Tx: udp:127.0.0.1:5062 (18 bytes)\r\nSIP/2.0 200 OK"), 0);
    erase_call_port(slot);
    port_packet_log(slot, str("late"), str("Rx"), str("udp:127.0.0.1:5062"), ip_port(), ip_port());
    EXPECT_TRUE(port.sip_log.empty());
    port_packet_log(-1, str("nowhere"), str("Rx"), str("udp:127.0.0.1:5062"), ip_port(), ip_port());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
