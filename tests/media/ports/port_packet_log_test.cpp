// The SIP message log of a port: the entry's header line, the 64 KiB bound
// and its cut marker, the collection switch, hidden credentials, and the
// transport's packet log reaching the port of a slot.
#include "media/ports/port_packet_log.h"

#include <gtest/gtest.h>

#include "runtime/locale/timezone.h"
#include "runtime/net/ip_port.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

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

TEST_F(port_packet_log_test, credentials_and_keys_never_enter_the_log)
{
    call_port& port = new_port(str("secret"));
    const str message("INVITE sip:a@b SIP/2.0\r\nAuthorization: Digest username=\"a\", response=\"0123abcd\"\r\n"
                      "Content-Length: 0\r\n\r\nv=0\r\nm=audio 4000 RTP/SAVP 0\r\n"
                      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n");
    port.add_sip_log(message, str("Rx"), str("udp:127.0.0.1:5060"), true);
    EXPECT_LT(port.sip_log.find("0123abcd"), 0);
    EXPECT_LT(port.sip_log.find("WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"), 0);
    EXPECT_GE(port.sip_log.find("***"), 0);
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
