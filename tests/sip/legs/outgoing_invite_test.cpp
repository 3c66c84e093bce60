// The leg's own INVITE: what binding to a trunk (or to none) sets, the
// Contact without a connection, the headers of the INVITE and the ring
// timer with the transaction time-out of the first INVITE.
#include "sip/legs/outgoing_invite.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/sip/legs/outgoing_leg_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace outgoing_leg_test;

class outgoing_invite_test : public leg_fixture {
protected:
    void SetUp() override
    {
        set_engine_setting(setting::port_begin, str("30000"));
        set_engine_setting(setting::port_end, str("31000"));
        set_engine_setting(setting::symmetrical_rtp, str("true"));
        set_engine_setting(setting::max_ring_duration, str("60"));
    }
    void TearDown() override
    {
        leg_fixture::TearDown();
        for (setting which :
             {setting::port_begin, setting::port_end, setting::symmetrical_rtp, setting::max_ring_duration})
            set_engine_setting(which, str());
    }
    static std::string header(const sip_message& message, const char* name)
    {
        return text_of(message.get_other_header(str(name), str()));
    }
};

TEST_F(outgoing_invite_test, binding_to_a_trunk_takes_its_media_options)
{
    mutex_guard engine(srv_run_mutex);
    trunk& carrier = srvtrunks[str("carrier")];
    carrier.name = "carrier";
    carrier.rfc_rtp = true;
    carrier.behind_nat = true;
    carrier.rtcp_xr = false;
    carrier.analog = true;
    carrier.dtmf = true;
    carrier.rtp_begin = 50000;
    carrier.rtp_end = 0;

    call_port& port = prepare("bind");
    EXPECT_EQ(port.invite_timeout, 92);
    EXPECT_EQ(port.port_begin, 30000);
    EXPECT_EQ(port.port_end, 31000);
    EXPECT_TRUE(port.symmetric_rtp);
    EXPECT_TRUE(port.offer_rtcp_xr);

    port.set_trunk(str("carrier"));
    EXPECT_EQ(text_of(port.trunk_name), "carrier");
    EXPECT_FALSE(port.symmetric_rtp);
    EXPECT_TRUE(port.route_via_proxy);
    EXPECT_FALSE(port.offer_rtcp_xr);
    EXPECT_TRUE(port.analog_trunk);
    EXPECT_TRUE(port.trunk_dtmf);
    // A range end of 0 is taken from the settings.
    EXPECT_EQ(port.port_begin, 50000);
    EXPECT_EQ(port.port_end, 31000);

    // A trunk the engine does not know changes nothing but the name.
    port.port_begin = 1;
    port.set_trunk(str("unknown"));
    EXPECT_EQ(text_of(port.trunk_name), "unknown");
    EXPECT_EQ(port.port_begin, 1);
    EXPECT_TRUE(port.analog_trunk);

    // Back to no trunk: the settings again, and the long first time-out.
    port.invite_timeout = 0;
    port.set_trunk(str());
    EXPECT_EQ(port.invite_timeout, 92);
    EXPECT_EQ(port.port_begin, 30000);
    EXPECT_FALSE(port.analog_trunk);
    EXPECT_TRUE(port.symmetric_rtp);
}

TEST_F(outgoing_invite_test, every_binding_leaves_a_contact_for_the_address_the_request_leaves_by)
{
    mutex_guard engine(srv_run_mutex);
    srvtrunks[str("carrier")].name = "carrier";
    // The loopback leg names the trunk "0", which the engine does not know.
    for (const char* name : {"", "lo", "carrier", "0", "unknown"}) {
        SCOPED_TRACE(name);
        call_port& port = prepare((std::string("contact-") + name).c_str());
        port.contact_uri.clear();
        port.set_trunk(str(name));
        EXPECT_EQ(text_of(port.contact_uri.serialize()), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
        sip_message invite(str("INVITE"), port.from, port.to, port.call_id, str("INVITE"));
        port.set_request_contact(invite, str("100"));
        ASSERT_EQ(invite.contacts.size(), 1u);
        EXPECT_EQ(text_of(invite.contacts.front().name_addr()),
                  "<sip:100@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
    }
}

TEST_F(outgoing_invite_test, the_invite_carries_the_leg_headers_and_arms_the_ring_timer_once)
{
    mutex_guard engine(srv_run_mutex);
    call_port& port = prepare("invite");
    port.set_initial_route(name_addrs("<sip:bob@192.0.2.9>"), str(), str());
    port.set_diversion(str("<sip:200@pbx.test>;reason=unconditional"));
    port.set_related(str("other-call@pbx.test"));
    port.set_picture(str("http://pbx.test/alice.jpg"));
    port.secure = true;
    port.send_invite();

    const sip_message& invite = port.invite_request;
    ASSERT_EQ(text_of(invite.method), "INVITE");
    const char* const names[] = {"Supported", "Allow-Events", "Allow", "Accept", "User-Agent",
                                 "Diversion", "In-Reply-To", "Call-Info"};
    ASSERT_EQ(invite.other_headers.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); i++) EXPECT_EQ(text_of(invite.other_headers[i].name), names[i]);
    EXPECT_EQ(header(invite, "Supported"), "100rel, replaces, norefersub");
    EXPECT_EQ(header(invite, "Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    EXPECT_EQ(header(invite, "Call-Info"), "<http://pbx.test/alice.jpg>;purpose=icon");
    EXPECT_EQ(text_of(invite.content_type), "application/sdp");
    EXPECT_EQ(invite.sdps.size(), 1u);
    EXPECT_TRUE(invite.require_secure);
    EXPECT_EQ(invite.timeout_seconds, 92u);
    sip_uri target = invite.request_uri;
    EXPECT_EQ(text_of(target.serialize()), "sip:bob@192.0.2.9");
    EXPECT_TRUE(port.invite_pending);
    EXPECT_TRUE(port.invite_sent);
    EXPECT_EQ(port.invite_timeout, 0);
    EXPECT_EQ(port.ring_timer.remaining_seconds(), 60);

    // A later INVITE keeps the running ring limit and takes the default
    // transaction time-out.
    port.ring_timer.clear();
    port.send_invite();
    EXPECT_EQ(port.invite_request.timeout_seconds, 0u);
    EXPECT_FALSE(port.ring_timer.pending());
}

TEST_F(outgoing_invite_test, a_trunk_gets_diversion_only_when_it_accepts_redirects)
{
    mutex_guard engine(srv_run_mutex);
    srvtrunks[str("carrier")].name = "carrier";
    for (bool accept : {false, true}) {
        call_port& port = prepare(accept ? "diversion-accepted" : "diversion-refused");
        port.set_trunk(str("carrier"));
        port.set_initial_route(name_addrs("<sip:bob@192.0.2.9>"), str(), str());
        port.set_diversion(str("<sip:200@pbx.test>"));
        port.accept_redirect = accept;
        port.send_invite();
        EXPECT_EQ(header(port.invite_request, "Diversion"), accept ? "<sip:200@pbx.test>" : "") << accept;
    }
}

TEST_F(outgoing_invite_test, without_a_ring_limit_no_timer_runs_and_the_invite_lives_32_seconds)
{
    for (const char* limit : {"0", "none"}) {
        set_engine_setting(setting::max_ring_duration, str(limit));
        mutex_guard engine(srv_run_mutex);
        call_port& port = prepare(std::string("unlimited-") + limit);
        port.set_initial_route(name_addrs("<sip:bob@192.0.2.9>"), str(), str());
        port.send_invite();
        EXPECT_FALSE(port.ring_timer.pending()) << limit;
        EXPECT_EQ(port.invite_request.timeout_seconds, 32u) << limit;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
