// The per-leg commands through the engine's dispatcher, as the control half
// writes them: the policy that lets a held INVITE in or refuses it, the
// leg's state with its play list and end, codecs, credentials, and the
// keys that name no port.
#include "engine/dialogs/dialog_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/pattern/quoted_string.h"
#include "crypto/digest_response.h"
#include "sip/registration/caller_nonces.h"
#include "sip/registration/trunk.h"
#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/sip/legs/leg_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace dialog_test;

class dialog_commands_test : public leg_sdp_test {
protected:
    void TearDown() override
    {
        set_engine_setting(setting::allow_empty_passwords, str());
        leg_sdp_test::TearDown();
    }

    // An incoming leg whose INVITE waits for the policy.
    call_port& held_invite(const char* call_id) REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str(call_id));
        port.incoming = true;
        sip_message invite = peer_invite(str(call_id));
        port.handle_request(invite);
        EXPECT_EQ(port.queued_requests.size(), 1u);
        clear_ctrl_queue();
        return port;
    }

    // The statuses the leg answered with, 100 left out.
    static std::vector<int> answers(const char* call_id) REQUIRES(srv_run_mutex)
    {
        std::vector<int> statuses;
        for (const sip_message& response : sent_of_kind(str(call_id), false))
            if (response.status != 100) statuses.push_back(response.status);
        return statuses;
    }

    call_id_keys keys;
};

// What a policy does with the held INVITE: only "Found" "true" may admit,
// and then only as the credentials and the empty-password setting allow.
// Whatever is refused is challenged first, as an account is, under the
// realm of the caller's From, so the caller cannot tell a missing account
// from an existing one; a caller that does not pass keeps nothing: its leg
// ends with the answer, and no media socket was ever bound for it.
TEST_F(dialog_commands_test, the_policy_admits_or_challenges_the_held_invite)
{
    const struct {
        const char* found;
        const char* password;
        const char* allow_empty;
        int answer;  // 0: admitted, the control half is asked for the state
    } cases[] = {
        {"true", "", "true", 0},
        {"true", "", "false", 401},
        {"true", "secret", "true", 401},
        {"false", "", "true", 401},
        {"", "", "true", 401},
        {"TRUE", "", "true", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.found) + "/" + c.password + "/" + c.allow_empty);
        set_engine_setting(setting::allow_empty_passwords, str(c.allow_empty));
        call_port& port = held_invite("policy@test");
        const int slot = port.index;
        EXPECT_EQ(port.rtp_port, 0) << "no socket while the caller is unchecked";
        send_command("SetDialogPolicy", element("CallID", std::to_string(slot)) + element("Found", c.found) +
                                            element("Realm", "pbx.test") + element("Username", "40") +
                                            element("Password", c.password) + element("Domain", "3"));
        const std::vector<std::string> posted = posted_summary();
        if (c.answer == 0) {
            EXPECT_TRUE(port.policy_set);
            EXPECT_TRUE(port.queued_requests.empty());
            EXPECT_EQ(port.domain, 3);
            EXPECT_TRUE(port.caller_authenticated);
            EXPECT_TRUE(answers("policy@test").empty());
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0], "GetDialogState " + std::to_string(slot));
            erase_call_port(slot);
        } else {
            EXPECT_EQ(answers("policy@test"), std::vector<int>{c.answer});
            const std::vector<sip_message> sent = sent_of_kind(str("policy@test"), false);
            ASSERT_FALSE(sent.empty());
            const str challenge = sent.back().get_other_header("WWW-Authenticate", "");
            EXPECT_EQ(text_of(get_list_parameter(challenge.words_from(1, str(" ")), str("realm"), ',')),
                      std::string(c.found) == "true" ? "pbx.test" : "127.0.0.1");
            EXPECT_TRUE(port.empty()) << "the leg ends with its challenge";
            EXPECT_EQ(first_port_of(str("policy@test")), -1);
            EXPECT_EQ(posted, std::vector<std::string>{"DialogEND " + std::to_string(slot)});
        }
        clear_pending_packets();
        clear_ctrl_queue();
    }
}

// The challenge's nonce outlives the leg it ended: the next INVITE of the
// caller, on a new leg, proves its credentials with it.
TEST_F(dialog_commands_test, an_answered_challenge_admits_the_next_invite)
{
    clear_caller_nonces();
    call_port& first = held_invite("nonce@test");
    send_command("SetDialogPolicy", element("CallID", std::to_string(first.index)) + element("Found", "true") +
                                        element("Realm", "pbx.test") + element("Username", "40") +
                                        element("Password", "secret"));
    const std::vector<sip_message> sent = sent_of_kind(str("nonce@test"), false);
    ASSERT_FALSE(sent.empty());
    const sip_message& challenge = sent.back();
    ASSERT_EQ(challenge.status, 401);
    const str offered = challenge.get_other_header(str("WWW-Authenticate"), str());
    const str nonce = get_list_parameter(offered.words_from(1, str(" ")), str("nonce"), ',');
    ASSERT_FALSE(nonce.empty());
    clear_pending_packets();
    clear_ctrl_queue();

    call_port& second = new_port(str("nonce@test"));
    second.incoming = true;
    sip_message invite = peer_invite(str("nonce@test"));
    invite.cseq = 2;
    const str uri = invite.request_uri.serialize();
    const str response = digest_response(nonce, str("40"), str("pbx.test"), str("secret"), str("INVITE"), uri,
                                         str("auth"), str("00000001"), str("c0ffee"));
    invite.add_other_header(
        str("Authorization"),
        str::sprintf("Digest username=\"40\",realm=\"pbx.test\",nonce=\"%s\",uri=\"%s\",response=\"%s\","
                     "algorithm=MD5,qop=auth,nc=00000001,cnonce=\"c0ffee\"",
                     str::make_arg(nonce), str::make_arg(uri), str::make_arg(response)));
    second.handle_request(invite);
    clear_ctrl_queue();
    send_command("SetDialogPolicy", element("CallID", std::to_string(second.index)) + element("Found", "true") +
                                        element("Realm", "pbx.test") + element("Username", "40") +
                                        element("Password", "secret"));
    EXPECT_TRUE(second.caller_authenticated);
    EXPECT_EQ(posted_summary(), std::vector<std::string>{"GetDialogState " + std::to_string(second.index)});
    erase_call_port(second.index);
}

// A trunk that the request's domain alone named must prove its own
// credentials; one its source proved is let in unchallenged.
TEST_F(dialog_commands_test, a_trunk_named_by_domain_alone_is_challenged_with_its_credentials)
{
    set_engine_setting(setting::allow_empty_passwords, str("true"));
    trunk& carrier = srvtrunks[str("carrier")];
    carrier.name = str("carrier");
    carrier.username = str("pbx-account");
    carrier.password = str("trunk-secret");
    const struct {
        const char* name;
        const char* trunk;
        bool proven;
        int answer;
    } cases[] = {
        {"by address", "carrier", true, 0},
        {"by domain alone", "carrier", false, 401},
        {"by domain alone, trunk gone", "gone", false, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = held_invite("trunk@test");
        const int slot = port.index;
        port.trunk_name = str(c.trunk);
        port.trunk_proven = c.proven;
        send_command("SetDialogPolicy",
                     element("CallID", std::to_string(slot)) + element("Found", "true") + element("Trunk", "true"));
        if (c.answer == 0) {
            EXPECT_TRUE(answers("trunk@test").empty());
            EXPECT_EQ(posted_summary(), std::vector<std::string>{"GetDialogState " + std::to_string(slot)});
            erase_call_port(slot);
        } else {
            EXPECT_EQ(answers("trunk@test"), std::vector<int>{c.answer});
            EXPECT_TRUE(port.empty());
        }
        clear_pending_packets();
        clear_ctrl_queue();
    }
    delete_trunk(str("carrier"));
}

// The values of a policy land on the port: flags in any case, the trunk
// kept only when the policy says so, a source outside the trusted list
// refused whatever else.
TEST_F(dialog_commands_test, policy_values_reach_the_port)
{
    set_engine_setting(setting::allow_empty_passwords, str("true"));
    call_port& port = held_invite("values@test");
    port.trunk_name = "7";
    port.trunk_proven = true;
    send_command("SetDialogPolicy",
                 element("CallID", "values@test") + element("Found", "true") + element("Trusted", "127.0.0.0/8") +
                     element("Trunk", "True") + element("ChallengeCancel", "tRUE") + element("ChallengeBye", "yes") +
                     element("ChallengeOther", "true") + element("Duration", "30"));
    EXPECT_EQ(text_of(port.trusted), "127.0.0.0/8");
    EXPECT_EQ(text_of(port.trunk_name), "7");
    EXPECT_TRUE(port.challenge_cancel);
    EXPECT_FALSE(port.challenge_bye);
    EXPECT_TRUE(port.challenge_other);
    EXPECT_EQ(text_of(port.duration_text), "Maximum call duration");
    EXPECT_TRUE(answers("values@test").empty());
    erase_call_port(port.index);
    clear_pending_packets();

    // The INVITE came from 127.0.0.1, outside this list.
    call_port& outside = held_invite("outside@test");
    send_command("SetDialogPolicy", element("CallID", std::to_string(outside.index)) + element("Found", "true") +
                                        element("Trusted", "10.0.0.0/8"));
    EXPECT_EQ(answers("outside@test"), std::vector<int>{401}) << "challenged as a wrong password would be";
    EXPECT_TRUE(outside.empty());

    call_port& other = held_invite("other@test");
    other.trunk_name = "7";
    send_command("SetDialogPolicy", element("CallID", std::to_string(other.index)) + element("Found", "true"));
    EXPECT_EQ(text_of(other.trunk_name), "");
}

// SetDialogState for keys without a port: a leg the control half still
// holds hears that it is gone when it asked for an end; nothing else.
TEST_F(dialog_commands_test, state_for_a_key_without_a_port)
{
    const struct {
        const char* key;
        const char* code;
        std::vector<std::string> posted;
        const char* log;
    } cases[] = {
        {"gone@test", "486", {"DialogHangup gone@test nomedia"}, "Cannot terminate non-existing call port (call-id=gone@test)"},
        {"gone@test", "302", {}, nullptr},
        {"gone@test", "180", {}, "Not setting dialog state of non-existing call port (call-id=gone@test)"},
        {"600", "603", {"DialogHangup 600 nomedia"}, "Cannot terminate non-existing call port (call-id=600)"},
        // The key goes back escaped: no text of the control half's can
        // open an element of the engine's message.
        {"a&amp;&lt;b&gt;", "480", {"DialogHangup a&amp;&lt;b&gt; nomedia"}, "Cannot terminate non-existing call port (call-id=a&<b>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.code);
        system_log_capture log;
        send_command("SetDialogState", element("CallID", c.key) + element("StateCode", c.code));
        EXPECT_EQ(posted_summary(), c.posted);
        if (c.log != nullptr) {
            EXPECT_EQ(log.level_of(c.log), 5);
        }
        if (!c.posted.empty()) {
            EXPECT_EQ(posted_messages()[0].find("<Report>"), std::string::npos);
        }
        clear_ctrl_queue();
    }
}

// A port without SIP (a paging stream, a StartDialog without URI) ends on
// any code above 299, with DialogHangup before DialogEND.
TEST_F(dialog_commands_test, state_ends_a_port_without_sip_above_299)
{
    for (const char* code : {"200", "299", "300", "404"}) {
        SCOPED_TRACE(code);
        call_port& port = new_port(str("media-only@test"));
        const int slot = port.index;
        send_command("SetDialogState", element("CallID", std::to_string(slot)) + element("StateCode", code));
        if (std::atoi(code) > 299) {
            EXPECT_EQ(posted_summary(), (std::vector<std::string>{"DialogHangup " + std::to_string(slot) + " bye",
                                                                  "DialogEND " + std::to_string(slot)}));
            EXPECT_TRUE(call_ports()[slot].empty());
        } else {
            EXPECT_TRUE(posted_summary().empty());
            EXPECT_FALSE(call_ports()[slot].empty());
            erase_call_port(slot);
        }
        clear_ctrl_queue();
    }
}

// The state of a SIP leg: play list, conference, presentation and limits
// are applied even when the state code itself is refused.
TEST_F(dialog_commands_test, state_sets_the_leg_and_keeps_what_is_not_given)
{
    call_port& port = held_invite("state@test");
    // The peer's route set, as the router leaves it on an incoming leg.
    port.route_sets[str()];
    ASSERT_TRUE(port.is_sip());
    port.policy_set = true;
    port.state_code = 486;
    port.ring_180 = true;
    port.picture = "http://pbx.test/a.png";
    const std::string key = element("CallID", "state@test");
    send_command("SetDialogState", key + element("PlayFile", "audio/a.wav audio/b.wav") + element("PlayLoop", "TRUE") +
                                       element("PlayAlert", "true") + element("ConfDest", "12") +
                                       element("Cache", "true") + element("StateCode", "200") +
                                       element("Moderator", "true"));
    EXPECT_TRUE(port.dialog_state_set);
    EXPECT_EQ(port.get_state_code(), 486);
    EXPECT_EQ(text_of(port.play_list_text), "audio/a.wav audio/b.wav");
    // The first file is playing; the second waits.
    EXPECT_EQ(text_of(port.player.file), "audio/a.wav");
    EXPECT_EQ(port.play_list.size(), 1u);
    EXPECT_TRUE(port.play_loop && port.play_alert && port.play_cache && port.conf_moderator);
    EXPECT_EQ(port.conference_id, 12);
    // Ring180 and Picture absent: kept.
    EXPECT_TRUE(port.ring_180);
    EXPECT_EQ(text_of(port.picture), "http://pbx.test/a.png");
    // Duration absent: the 600 s limit is armed from now.
    EXPECT_EQ(text_of(port.duration_text), "Maximum call duration");

    send_command("SetDialogState", key + element("ConfDest", "") + element("Ring180", "false") +
                                       element("Picture", "http://pbx.test/b.png"));
    EXPECT_EQ(port.conference_id, 0);
    EXPECT_TRUE(port.play_list_text.empty());
    EXPECT_FALSE(port.ring_180);
    EXPECT_FALSE(port.play_loop || port.conf_moderator);
    EXPECT_EQ(text_of(port.picture), "http://pbx.test/b.png");
}

// Codecs, caller ID and credentials reach the port the key names; a key
// that names no port changes nothing.
TEST_F(dialog_commands_test, codecs_and_credentials_reach_the_named_port)
{
    call_port& port = new_port(str("creds@test"));
    send_command("SetDialogCredentials",
                 element("CallID", "creds@test") + element("Username", "41") + element("Password", "p&amp;w"));
    EXPECT_EQ(text_of(port.auth_user), "41");
    EXPECT_EQ(text_of(port.auth_password), "p&w");
    EXPECT_EQ(text_of(port.password), "p&w");

    send_command("SetCodecs", element("CallID", std::to_string(port.index)) + element("Codec", "PCMA") +
                                  element("CodecLock", "True") + element("DtmfMode", "inband"));
    EXPECT_TRUE(port.codec_lock);
    EXPECT_EQ(text_of(port.dtmf_mode), "inband");
    ASSERT_FALSE(port.preferred_codecs.empty());
    EXPECT_EQ(port.preferred_codecs[0], codec_id::pcma);

    for (const char* key : {"nobody@test", "512", "-1"}) {
        send_command("SetDialogCredentials", element("CallID", key) + element("Username", "x"));
        send_command("SetCodecs", element("CallID", key) + element("Codec", "PCMU") + element("CodecLock", "false"));
    }
    EXPECT_EQ(text_of(port.auth_user), "41");
    EXPECT_TRUE(port.codec_lock);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
