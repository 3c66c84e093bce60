// The engine's trunk records: SetupTrunk's elements and defaults, the
// registration identity that a repeated SetupTrunk keeps, the browser
// trunk's line, the indexes and DeleteTrunk, all through the command
// dispatcher as the control half sends them.
#include "sip/registration/trunk.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/md5.h"
#include "engine/engine_commands.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/transaction/dialog_cseq.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/link_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class trunk_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_engine_setting(setting::port_begin, str("40000"));
        set_engine_setting(setting::port_end, str("41000"));
        set_engine_setting(setting::max_ring_duration, str("60"));
        mutex_guard engine(srv_run_mutex);
        clear();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        clear();
        set_engine_setting(setting::port_begin, str());
        set_engine_setting(setting::port_end, str());
        set_engine_setting(setting::max_ring_duration, str());
    }
    static void clear() REQUIRES(srv_run_mutex)
    {
        while (!srvtrunks.empty()) delete_trunk(str(srvtrunks.begin()->first));
        trunk_line_index.clear();
        trunk_callid_index.clear();
    }

    // Sends the command as the control half's link would deliver it.
    static void command(const std::string& name, const std::string& children) REQUIRES(srv_run_mutex)
    {
        const std::string text =
            "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><sns:" + name + ">" +
            children + "</sns:" + name + "></env:Body></env:Envelope>";
        morvek_soap_dispatch(value_of(text));
    }
    static trunk& record(const char* name) REQUIRES(srv_run_mutex)
    {
        trunk* found = find_srvtrunk(str(name));
        EXPECT_NE(found, nullptr) << name;
        static trunk none;
        return found ? *found : none;
    }
};

TEST_F(trunk_test, setup_trunk_takes_every_element_and_gives_the_defaults_of_missing_ones)
{
    mutex_guard engine(srv_run_mutex);
    command("SetupTrunk",
            "<Name>t1</Name><TrunkName>Carrier</TrunkName><Account>4711</Account><Registrar>sip.example.com:5070"
            "</Registrar><Password>pw</Password><Domains>a.example  b.example a.example </Domains>"
            "<DID>100 101</DID><RfcRtp>TRUE</RfcRtp><AnalogTrunk>True</AnalogTrunk><DTMF>true</DTMF>"
            "<RtcpXr>true</RtcpXr><BehindNat>true</BehindNat><Disabled>true</Disabled><SipPort>5062</SipPort>"
            "<Domain>3</Domain><OutboundProxy>sip:proxy.example.com:5080;lr</OutboundProxy>"
            "<CidUpdate>pai</CidUpdate><Keepalive>30</Keepalive><RequestTimeout>x</RequestTimeout>");
    const trunk& t = record("t1");
    EXPECT_EQ(text_of(t.trunk_name), "Carrier");
    EXPECT_EQ(text_of(t.registrar), "sip.example.com:5070");
    // No Username: the account authenticates.
    EXPECT_EQ(text_of(t.username), "4711");
    EXPECT_EQ(text_of(t.expires), "3600");
    EXPECT_EQ(text_of(t.fraction), "128");
    EXPECT_EQ(text_of(t.minimum), "10");
    EXPECT_EQ(t.domains, (std::set<str>{str("a.example"), str("b.example")}));
    EXPECT_EQ(t.dids, (std::set<str>{str("100"), str("101")}));
    EXPECT_TRUE(t.rfc_rtp && t.analog && t.dtmf && t.rtcp_xr && t.behind_nat && t.disabled);
    EXPECT_EQ(t.sip_port, 5062);
    EXPECT_EQ(t.domain, 3);
    EXPECT_EQ(text_of(t.outbound_proxy), "sip:proxy.example.com:5080;lr");
    EXPECT_EQ(text_of(t.cid_update), "pai");
    EXPECT_EQ(t.keepalive_interval, 30);
    // A time-out that is not a number: the longest ring and 32 seconds.
    EXPECT_EQ(t.request_timeout, 92);
    // Port range from the settings.
    EXPECT_EQ(t.rtp_begin, 40000);
    EXPECT_EQ(t.rtp_end, 41000);
    EXPECT_TRUE(t.prack);
    EXPECT_TRUE(t.use_uuid);
    EXPECT_FALSE(t.registered);
    EXPECT_EQ(srvtrunks.size(), 1u);
}

TEST_F(trunk_test, support_prack_and_use_uuid_read_their_values_the_other_way_round)
{
    mutex_guard engine(srv_run_mutex);
    struct prack_case {
        const char* element;
        bool prack;
    };
    for (const prack_case& c : {prack_case{"<SupportPrack>TRUE</SupportPrack>", false},
                                prack_case{"<SupportPrack>tRuE</SupportPrack>", false},
                                prack_case{"<SupportPrack>false</SupportPrack>", true},
                                prack_case{"<SupportPrack>yes</SupportPrack>", true}, prack_case{"", true}}) {
        command("SetupTrunk", std::string("<Name>p</Name>") + c.element);
        EXPECT_EQ(record("p").prack, c.prack) << c.element;
    }

    struct uuid_case {
        const char* element;
        bool use_uuid;
    };
    // Each step starts from what the step before left.
    for (const uuid_case& c : {uuid_case{"<UseUUID>true</UseUUID>", false}, uuid_case{"", false},
                               uuid_case{"<UseUUID>false</UseUUID>", true}, uuid_case{"<UseUUID></UseUUID>", true},
                               uuid_case{"<UseUUID>true</UseUUID>", false}}) {
        command("SetupTrunk", std::string("<Name>u</Name>") + c.element);
        EXPECT_EQ(record("u").use_uuid, c.use_uuid) << c.element;
    }
}

TEST_F(trunk_test, the_registration_identity_is_made_once_and_survives_a_second_setup)
{
    mutex_guard engine(srv_run_mutex);
    command("SetupTrunk", "<Name>reg</Name><Account>4711</Account><Expires>600</Expires>");
    trunk& t = record("reg");
    t.init_registration_ids();
    const str call_id = t.call_id, from_tag = t.from_tag, line_id = t.line_id;
    ASSERT_EQ(call_id.length(), 12);
    EXPECT_EQ(text_of(call_id.rightstr(4)), "@pbx");
    EXPECT_EQ(from_tag.length(), 16);
    EXPECT_EQ(text_of(line_id), text_of(md5_hex(str("reg")).leftstr(8)));
    EXPECT_EQ(text_of(trunk_line_index[line_id]), "reg");
    EXPECT_EQ(text_of(trunk_callid_index[call_id]), "reg");
    // The REGISTER dialog numbers from its own counter.
    EXPECT_NE(get_dialog_cseq(str("REGISTER"), call_id, from_tag), 0u);

    command("SetupTrunk", "<Name>reg</Name><Account>4711</Account>");
    t.init_registration_ids();
    EXPECT_EQ(t.call_id, call_id);
    EXPECT_EQ(t.from_tag, from_tag);
    EXPECT_EQ(t.line_id, line_id);
    EXPECT_EQ(text_of(t.expires), "3600");

    EXPECT_TRUE(set_trunk_state(str("reg"), 4));
    EXPECT_EQ(t.state, 4);
    EXPECT_FALSE(set_trunk_state(str("none"), 4));

    command("DeleteTrunk", "<Name>reg</Name>");
    EXPECT_EQ(find_srvtrunk(str("reg")), nullptr);
    EXPECT_TRUE(trunk_line_index.empty());
    EXPECT_TRUE(trunk_callid_index.empty());
    EXPECT_EQ(get_dialog_cseq(str("REGISTER"), call_id, from_tag), 0u);
    // A name that is not there changes nothing.
    command("DeleteTrunk", "<Name>reg</Name>");
    EXPECT_TRUE(srvtrunks.empty());
}

TEST_F(trunk_test, a_browser_trunk_takes_its_line_from_its_uuid_and_starts_nothing)
{
    mutex_guard engine(srv_run_mutex);
    const trunk_setup_command fields =
        read_link_command<trunk_setup_command>(str("<Name>web</Name><Type>wrtc</Type><Account>1</Account><UUID>abc</UUID>"));
    EXPECT_EQ(setup_trunk(fields), trunk_start::none);
    const str line = md5_hex(str("abc")).leftstr(8);
    EXPECT_EQ(record("web").line_id, line);
    EXPECT_EQ(text_of(trunk_line_index[line]), "web");
    EXPECT_TRUE(record("web").call_id.empty());

    // A new UUID moves the line; the old one no longer leads here.
    EXPECT_EQ(setup_trunk(read_link_command<trunk_setup_command>(str("<Name>web</Name><Type>wrtc</Type><UUID>def</UUID>"))), trunk_start::none);
    EXPECT_EQ(trunk_line_index.count(line), 0u);
    EXPECT_EQ(text_of(trunk_line_index[md5_hex(str("def")).leftstr(8)]), "web");

    EXPECT_EQ(setup_trunk(read_link_command<trunk_setup_command>(str("<Name>plain</Name>"))), trunk_start::discovery);
    EXPECT_EQ(setup_trunk(read_link_command<trunk_setup_command>(str("<Name>acc</Name><Account>9</Account>"))), trunk_start::registration);
    EXPECT_EQ(reregister_trunk(str("plain")), trunk_start::discovery);
    EXPECT_EQ(reregister_trunk(str("missing")), trunk_start::none);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
