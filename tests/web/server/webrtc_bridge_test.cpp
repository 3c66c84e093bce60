// The browser phone's SIP texts: what each step writes into the Via, the
// Contact and the CSeq, how the answers to the far end's requests follow
// those requests, and which browser texts are refused before anything is
// written. Texts are parsed back with the SIP message model.
#include "web/server/webrtc_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ctrl/dtls_relay.h"
#include "runtime/sync/mutex.h"
#include "web/server/connection.h"
#include "server/message_link.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_message.h"
#include "tests/support/link_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const browser_peer v4{str("192.0.2.5"), str("51000")};
const browser_peer v6{str("[2001:db8::5]"), str("51000")};

const std::string browser_sdp =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\n"
    "a=fingerprint:sha-256 AB:CD:EF\r\na=sendrecv\r\n";

// The INVITE the engine offers to the browser, with two Via lines, as the
// relay takes it from the link.
const std::string offered_invite =
    "INVITE sip:40@192.0.2.5:51000;transport=tls;line=ab12cd34 SIP/2.0\r\n"
    "Via: SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-engine1;rport\r\n"
    "v: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-proxy\r\n"
    "From: \"Bob\" <sip:41@pbx.example.test>;tag=far\r\nTo: <sip:40@pbx.example.test>\r\n"
    "Call-ID: offered-1\r\nCSeq: 102 INVITE\r\nContent-Length: 0\r\n\r\n";

std::string line_of(const std::string& text, const std::string& name)
{
    const std::regex pattern("(^|\r\n)" + name + ": ([^\r]*)\r\n");
    std::smatch found;
    return std::regex_search(text, found, pattern) ? found[2].str() : std::string();
}

std::string start_line(const std::string& text)
{
    return text.substr(0, text.find("\r\n"));
}

// The browser's state once the engine offered it the INVITE above.
browser_connection offered()
{
    browser_connection browser;
    browser.line = str("ab12cd34");
    const sip_message invite(value_of(offered_invite));
    browser.call_id = invite.call_id;
    browser.from = invite.from.name_addr();
    browser.to = invite.to.name_addr();
    browser.invite_via = sip_text_via_lines(value_of(offered_invite));
    browser.invite_cseq = str("102 INVITE");
    return browser;
}

TEST(webrtc_bridge, every_message_names_the_browser_by_its_websocket_peer)
{
    struct message_case {
        const char* label;
        std::string (*text)(const browser_peer&);
        const char* via_transport;
        const char* contact;
    };
    const message_case cases[] = {
        {"register",
         [](const browser_peer& p) {
             browser_connection b;
             return text_of(browser_register_text(b, p, 3, str("101"), str("pbx.example.test"),
                                                  str("<sip:101@pbx.example.test>"), str("<sip:101@pbx.example.test>")));
         },
         "TLS", "<sip:101@%s;transport=tls;line="},
        {"invite",
         [](const browser_peer& p) {
             browser_connection b;
             return text_of(browser_invite_text(b, p, value_of(browser_sdp), str("101@pbx.example.test"),
                                                str("sip:41@pbx.example.test"), str("sip:41@pbx.example.test"), str()));
         },
         "UDP", "<sip:%s>"},
        {"bye",
         [](const browser_peer& p) {
             return text_of(browser_bye_text(offered(), p, str("sip:41@pbx.example.test"), str("ab12cd34"), true));
         },
         "UDP", "<sip:%s>"},
        {"info",
         [](const browser_peer& p) {
             return text_of(browser_info_text(offered(), p, str("sip:41@pbx.example.test"), str("x"), str("5")));
         },
         "UDP", "<sip:%s>"},
        {"cancel",
         [](const browser_peer& p) {
             browser_connection b;
             browser_invite_text(b, p, value_of(browser_sdp), str("a@d"), str("sip:41@d"), str("sip:41@d"), str());
             return text_of(browser_cancel_text(b, p));
         },
         "TLS", "<sip:%s>"},
    };
    for (const browser_peer& peer : {v4, v6}) {
        const std::string at = text_of(peer.address) + ":" + text_of(peer.port);
        for (const message_case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " " + at);
            const std::string text = c.text(peer);
            const std::string via = line_of(text, "Via");
            EXPECT_EQ(via.rfind(std::string("SIP/2.0/") + c.via_transport + " " + at + ";branch=z9hG4bK-", 0), 0u)
                << via;
            // The Contact is the browser's address and port, with the user,
            // line and browser mark for a registration.
            std::string contact = c.contact;
            contact.replace(contact.find("%s"), 2, at);
            const std::string written = line_of(text, "Contact");
            if (contact.find("line=") == std::string::npos) {
                EXPECT_EQ(written, contact);
            } else {
                EXPECT_EQ(written.substr(0, contact.find("line=") + 5), contact.substr(0, contact.find("line=") + 5));
                EXPECT_TRUE(std::regex_search(written, std::regex(";line=[0-9a-z]{8};wrtc=true>$"))) << written;
            }
        }
    }
}

TEST(webrtc_bridge, each_registration_takes_its_own_call_id_and_a_new_line_code)
{
    browser_connection browser;
    const str from("<sip:101@pbx.example.test>");
    const std::string first = text_of(browser_register_text(browser, v4, 3, str("101"), str("pbx.example.test"), from, from));
    const std::string first_line = text_of(browser.line);
    const std::string first_call_id = text_of(browser.reg_call_id);
    EXPECT_TRUE(std::regex_match(first_call_id, std::regex("3-101-[0-9a-z]{16}"))) << first_call_id;
    EXPECT_EQ(line_of(first, "Call-ID"), first_call_id);
    // Another tab of the same account: its own Call-ID, so that ending one
    // registration leaves the other's.
    browser_connection other_tab;
    browser_register_text(other_tab, v4, 3, str("101"), str("pbx.example.test"), from, from);
    EXPECT_NE(text_of(other_tab.reg_call_id), first_call_id);
    EXPECT_EQ(start_line(first), "REGISTER sip:pbx.example.test SIP/2.0");
    EXPECT_EQ(line_of(first, "Expires"), "3600");
    EXPECT_TRUE(std::regex_match(first_line, std::regex("[0-9a-z]{8}")));
    browser_register_text(browser, v4, 3, str("101"), str("pbx.example.test"), from, from);
    EXPECT_NE(text_of(browser.line), first_line);
}

TEST(webrtc_bridge, each_invite_starts_a_new_call_and_carries_the_sdp_byte_for_byte)
{
    browser_connection browser;
    const str target("sip:41@pbx.example.test");
    const std::string plain =
        text_of(browser_invite_text(browser, v4, value_of(browser_sdp), str("101@pbx.example.test"), target, target, str()));
    EXPECT_EQ(start_line(plain), "INVITE sip:41@pbx.example.test SIP/2.0");
    EXPECT_EQ(plain.substr(plain.find("\r\n\r\n") + 4), browser_sdp);
    EXPECT_EQ(line_of(plain, "Content-Length"), std::to_string(browser_sdp.size()));
    EXPECT_EQ(line_of(plain, "Local-Ice-Ufrag"), text_of(browser.ice.ufrag));
    EXPECT_EQ(browser.ice.ufrag.length(), 16);
    EXPECT_EQ(browser.ice.pwd.length(), 24);
    const sip_message parsed(value_of(plain));
    EXPECT_EQ(parsed.call_id, browser.call_id);
    EXPECT_FALSE(parsed.from.tag().empty());

    const browser_connection first = browser;
    const std::string with_line =
        text_of(browser_invite_text(browser, v4, value_of(browser_sdp), str("101@pbx.example.test"), target, target,
                                    str("ab12cd34")));
    EXPECT_EQ(start_line(with_line), "INVITE sip:41@pbx.example.test;line=ab12cd34 SIP/2.0");
    EXPECT_NE(browser.call_id, first.call_id);
    EXPECT_NE(browser.ice.ufrag, first.ice.ufrag);
    EXPECT_NE(browser.ice.pwd, first.ice.pwd);
    EXPECT_NE(browser.branch, first.branch);
}

// The engine matches an answer to its transaction by the top Via's branch
// and the CSeq: the browser's answers carry back the Via lines and CSeq of
// the INVITE offered, the answers to the far end's CANCEL and BYE those of
// that request. The To tag is drawn once, by the first answer, and kept.
TEST(webrtc_bridge, answers_carry_the_via_and_cseq_of_the_request_and_keep_one_to_tag)
{
    browser_connection browser = offered();
    const std::string engine_vias =
        "Via: SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-engine1;rport\r\nv: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-proxy\r\n";
    EXPECT_EQ(text_of(browser.invite_via), engine_vias);

    const std::string ringing = text_of(browser_ringing_text(browser, v4, str("40")));
    const std::string again = text_of(browser_ringing_text(browser, v4, str("40")));
    const std::string answer = text_of(browser_answer_text(browser, v4, str("40"), value_of(browser_sdp)));
    std::string to_tag;
    for (const std::string& text : {ringing, again, answer}) {
        const std::string head = text.substr(text.find("\r\n") + 2);
        EXPECT_EQ(head.substr(0, engine_vias.size()), engine_vias);
        EXPECT_EQ(line_of(text, "CSeq"), "102 INVITE");
        const sip_message parsed(value_of(text));
        EXPECT_EQ(parsed.from.tag(), "far");
        EXPECT_FALSE(parsed.to.tag().empty());
        if (to_tag.empty()) to_tag = text_of(parsed.to.tag());
        EXPECT_EQ(text_of(parsed.to.tag()), to_tag);
        EXPECT_EQ(std::regex_search(text, std::regex(";tag=[^;\r]*;tag=")), false) << text;
    }
    EXPECT_EQ(start_line(answer), "SIP/2.0 200 Ok");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), browser_sdp);

    // The far end's CANCEL: its 200 carries the CANCEL's Via and CSeq, the
    // 487 those of the INVITE.
    const std::string cancel = "CANCEL sip:40@x SIP/2.0\r\nVia: SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-engine1\r\n"
                               "CSeq: 102 CANCEL\r\nCall-ID: offered-1\r\n\r\n";
    browser.request_via = sip_text_via_lines(value_of(cancel));
    browser.request_cseq = str("102 CANCEL");
    const std::string cancel_ok = text_of(browser_cancel_ok_text(browser, v4));
    const std::string terminated = text_of(browser_request_terminated_text(browser, v4));
    EXPECT_EQ(line_of(cancel_ok, "CSeq"), "102 CANCEL");
    EXPECT_EQ(line_of(cancel_ok, "Via"), "SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-engine1");
    EXPECT_EQ(start_line(terminated), "SIP/2.0 487 Request Terminated");
    EXPECT_EQ(line_of(terminated, "CSeq"), "102 INVITE");
    EXPECT_EQ(text_of(sip_message(value_of(terminated)).to.tag()), to_tag);

    const std::string bye = "BYE sip:40@x SIP/2.0\r\nVia: SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-bye7\r\n"
                            "CSeq: 103 BYE\r\nCall-ID: offered-1\r\n\r\n";
    browser.request_via = sip_text_via_lines(value_of(bye));
    browser.request_cseq = str("103 BYE");
    const std::string bye_ok = text_of(browser_bye_ok_text(browser, v4));
    EXPECT_EQ(line_of(bye_ok, "Via"), "SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-bye7");
    EXPECT_EQ(line_of(bye_ok, "CSeq"), "103 BYE");
}

// The far end's requests inside the call that the browser answers without
// its page: each answer carries the request's Via lines, From, To and CSeq
// back; a new offer gets the browser's current session with the answering
// direction, a REFER is declined, and nothing waiting gives nothing.
TEST(webrtc_bridge, the_far_ends_requests_in_the_call_are_answered_with_the_current_session)
{
    const std::string vias = "Via: SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-re1;rport\r\n";
    struct request_case {
        const char* cseq;
        const char* direction;  // the answer's, kept by the relay; empty: no offer
        const char* status;
        const char* body_direction;  // in the answer's SDP; empty: no body
        const char* origin;          // the answer's o= line
    } cases[] = {
        {"7 INVITE", "recvonly", "SIP/2.0 200 Ok", "a=recvonly", "o=- 1 3 IN IP4 127.0.0.1"},
        // The far end takes the call back: the direction returns, the
        // version counts on from the session last sent.
        {"8 INVITE", "sendrecv", "SIP/2.0 200 Ok", "a=sendrecv", "o=- 1 4 IN IP4 127.0.0.1"},
        // The same session again: unchanged, so is its version.
        {"9 UPDATE", "sendrecv", "SIP/2.0 200 Ok", "a=sendrecv", "o=- 1 4 IN IP4 127.0.0.1"},
        {"10 UPDATE", "inactive", "SIP/2.0 200 Ok", "a=inactive", "o=- 1 5 IN IP4 127.0.0.1"},
        // An offerless re-INVITE gets the session as it stands as the offer.
        {"11 INVITE", "", "SIP/2.0 200 Ok", "a=inactive", "o=- 1 5 IN IP4 127.0.0.1"},
        {"12 UPDATE", "", "SIP/2.0 200 Ok", "", ""},
        {"1 PRACK", "", "SIP/2.0 200 Ok", "", ""},
        {"13 REFER", "", "SIP/2.0 603 Decline", "", ""},
    };
    browser_connection browser = offered();
    browser.ice = ice_credentials{str("our-ufrag"), str("our-pwd")};
    browser.sdp = value_of(browser_sdp);
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.cseq);
        browser.dialog_via = value_of(vias);
        browser.dialog_from = str("<sip:41@pbx.example.test>;tag=far");
        browser.dialog_to = str("<sip:40@pbx.example.test>;tag=near");
        browser.dialog_cseq = str(c.cseq);
        browser.answer_direction = str(c.direction);
        browser.dialog_offer = std::string(c.direction).empty()
                                   ? str()
                                   : str("v=0\r\nm=audio 4000 RTP/AVP 0\r\na=sendonly\r\n");
        const std::string text = text_of(browser_dialog_answer_text(browser, v4));
        EXPECT_EQ(start_line(text), c.status);
        EXPECT_EQ(text.substr(text.find("\r\n") + 2, vias.size()), vias);
        EXPECT_EQ(line_of(text, "CSeq"), c.cseq);
        EXPECT_EQ(line_of(text, "Call-ID"), "offered-1");
        const sip_message parsed(value_of(text));
        EXPECT_EQ(parsed.from.tag(), "far");
        EXPECT_EQ(parsed.to.tag(), "near");
        const std::string body = text.substr(text.find("\r\n\r\n") + 4);
        EXPECT_EQ(line_of(text, "Content-Length"), std::to_string(body.size()));
        if (std::string(c.body_direction).empty()) {
            EXPECT_EQ(body, "");
            continue;
        }
        // The engine takes our ICE texts again with every description.
        EXPECT_EQ(line_of(text, "Local-Ice-Ufrag"), "our-ufrag");
        EXPECT_EQ(line_of(text, "Local-Ice-Pwd"), "our-pwd");
        EXPECT_NE(body.find("\r\n" + std::string(c.body_direction) + "\r\n"), std::string::npos) << body;
        EXPECT_NE(body.find(std::string(c.origin) + "\r\n"), std::string::npos) << body;
        EXPECT_NE(body.find("a=fingerprint:sha-256 AB:CD:EF\r\n"), std::string::npos) << body;
        EXPECT_EQ(text_of(browser.sdp), body);
    }

    // An offer that adds video: the answer refuses it, in a section of its
    // own, and counts the session's version on.
    browser.dialog_cseq = str("14 UPDATE");
    browser.answer_direction = str("sendrecv");
    browser.dialog_offer = str("v=0\r\nm=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\n");
    const std::string with_video = text_of(browser_dialog_answer_text(browser, v4));
    const std::string video_body = with_video.substr(with_video.find("\r\n\r\n") + 4);
    EXPECT_NE(video_body.find("a=sendrecv\r\nm=video 0 RTP/AVP 96\r\n"), std::string::npos) << video_body;
    EXPECT_NE(video_body.find("o=- 1 6 IN IP4 127.0.0.1\r\n"), std::string::npos) << video_body;

    // Nothing waits: nothing to answer. A call without a session of the
    // browser's cannot answer an offer.
    browser.dialog_cseq.clear();
    EXPECT_TRUE(browser_dialog_answer_text(browser, v4).empty());
    browser.dialog_cseq = str("14 INVITE");
    browser.answer_direction = str("sendrecv");
    browser.sdp.clear();
    EXPECT_EQ(start_line(text_of(browser_dialog_answer_text(browser, v4))), "SIP/2.0 488 Not Acceptable Here");
}

// The browser's own offer said actpass; as an answer it names the role it
// keeps. A session without a direction attribute gets one.
TEST(webrtc_bridge, a_session_with_a_direction_answers_as_the_dtls_client)
{
    const str offer("v=0\r\no=- 5 1 IN IP4 0.0.0.0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=setup:actpass\r\n"
                    "a=sendrecv\r\n");
    EXPECT_EQ(text_of(browser_session_with_direction(offer, str("sendonly"))),
              "v=0\r\no=- 5 2 IN IP4 0.0.0.0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=setup:active\r\na=sendonly\r\n");
    const str bare("v=0\r\no=- 5 1 IN IP4 0.0.0.0\r\nm=audio 9 RTP/AVP 0\r\n");
    EXPECT_EQ(text_of(browser_session_with_direction(bare, str("inactive"))),
              "v=0\r\no=- 5 2 IN IP4 0.0.0.0\r\nm=audio 9 RTP/AVP 0\r\na=inactive\r\n");
    EXPECT_EQ(browser_session_with_direction(bare, str()), bare);

    // An offer of more media than the browser has: each further section is
    // refused in the answer, which names as many as the offer.
    const str offer_with_video("v=0\r\nm=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96 97\r\n"
                               "m=image 4004 udptl t38\r\n");
    EXPECT_EQ(text_of(browser_session_for_offer(bare, offer_with_video)),
              "v=0\r\no=- 5 1 IN IP4 0.0.0.0\r\nm=audio 9 RTP/AVP 0\r\nm=video 0 RTP/AVP 96\r\n"
              "m=image 0 udptl t38\r\n");
    EXPECT_EQ(browser_session_for_offer(bare, str("v=0\r\nm=audio 4000 RTP/AVP 0\r\n")), bare);
}

TEST(webrtc_bridge, the_browsers_cancel_repeats_its_invites_target_and_branch)
{
    browser_connection browser;
    const std::string invite = text_of(browser_invite_text(browser, v4, value_of(browser_sdp), str("a@d"),
                                                           str("sip:41@d"), str("sip:41@d"), str("ab12cd34")));
    const std::string cancel = text_of(browser_cancel_text(browser, v4));
    EXPECT_EQ(start_line(cancel), "CANCEL sip:41@d;line=ab12cd34 SIP/2.0");
    EXPECT_EQ(line_of(cancel, "Via"), line_of(invite, "Via").replace(8, 3, "TLS"));
    EXPECT_EQ(line_of(cancel, "CSeq"), "1 CANCEL");
    EXPECT_EQ(line_of(cancel, "From"), line_of(invite, "From"));
}

TEST(webrtc_bridge, bye_and_info_address_the_uri_and_swap_parties_for_the_called_browser)
{
    const browser_connection browser = offered();
    const std::string as_caller = text_of(browser_bye_text(browser, v4, browser.to, str("ab12cd34"), true));
    const std::string as_called = text_of(browser_bye_text(browser, v4, browser.to, str("ab12cd34"), false));
    // A target kept as a header value is reduced to its URI.
    EXPECT_EQ(start_line(as_caller), "BYE sip:40@pbx.example.test;line=ab12cd34 SIP/2.0");
    EXPECT_EQ(line_of(as_caller, "From"), text_of(browser.from));
    EXPECT_EQ(line_of(as_caller, "To"), text_of(browser.to));
    EXPECT_EQ(line_of(as_called, "From"), text_of(browser.to));
    EXPECT_EQ(line_of(as_called, "To"), text_of(browser.from));
    EXPECT_EQ(line_of(as_caller, "CSeq"), "4 BYE");

    const std::string info = text_of(browser_info_text(browser, v4, str("sip:41@d"), str("ab12cd34"), str("5")));
    EXPECT_EQ(info.substr(info.find("\r\n\r\n") + 4), "Signal= 5\r\nDuration= 160\r\n");
    EXPECT_EQ(line_of(info, "Content-Length"), "26");
    EXPECT_EQ(line_of(info, "Content-Type"), "application/dtmf-relay");
}

// A text that would end the request line or a header early, or an SDP with
// a stray line break or a NUL, is refused whole: nothing is written and the
// browser's call is not started.
TEST(webrtc_bridge, browser_texts_that_would_break_the_message_are_refused)
{
    const str target("sip:41@d");
    const str sdp = value_of(browser_sdp);
    const struct {
        const char* label;
        str from, to, line, sdp;
    } invites[] = {
        {"CR LF in From", str("a@d\r\nX-Injected: 1"), target, str(), sdp},
        {"LF in To", str("a@d"), str("sip:41@d\nRoute: <sip:evil>"), str(), sdp},
        {"NUL in line", str("a@d"), target, str("ab\0cd", 5), sdp},
        {"bare LF in the SDP", str("a@d"), target, str(), str("v=0\r\ns=-\na=x\r\n")},
        {"bare CR in the SDP", str("a@d"), target, str(), str("v=0\r\ns=-\ra=x\r\n")},
        {"NUL in the SDP", str("a@d"), target, str(), str("v=0\r\ns=\0\r\n", 10)},
    };
    for (const auto& c : invites) {
        SCOPED_TRACE(c.label);
        browser_connection browser;
        EXPECT_TRUE(browser_invite_text(browser, v4, c.sdp, c.from, target, c.to, c.line).empty());
        EXPECT_TRUE(browser.call_id.empty());
    }
    const browser_connection browser = offered();
    EXPECT_TRUE(browser_info_text(browser, v4, target, str("x"), str("5\r\nSignal= 9")).empty());
    EXPECT_TRUE(browser_bye_text(browser, v4, str("sip:41@d\r\n"), str("x"), true).empty());
    browser_connection answering = offered();
    EXPECT_TRUE(browser_answer_text(answering, v4, str("40"), str("v=0\ns=-\r\n")).empty());
    EXPECT_FALSE(browser_info_text(browser, v4, target, str("x"), str("#")).empty());
    EXPECT_TRUE(browser_sdp_is_clean(sdp));
    EXPECT_EQ(sdp_fingerprint(sdp), "sha-256 AB:CD:EF");
}

// What reaches the engine: the SIP text escaped inside one Invite element,
// the two answers to a CANCEL in their order.
TEST(webrtc_bridge, posts_reach_the_engine_escaped_and_in_order)
{
    clear_srv_queue();
    http_request connection;
    connection.browser() = offered();
    {
        mutex_guard control(ctrl_run_mutex);
        wrtc_send_cancel_ok(connection);
    }
    ASSERT_EQ(srv_queue_size(), 2);
    const std::string first = queued_command(0), second = queued_command(1);
    EXPECT_NE(first.find("<sns:Invite>SIP/2.0 200 Ok"), std::string::npos) << first;
    EXPECT_NE(first.find("&lt;sip:41@pbx.example.test&gt;"), std::string::npos) << first;
    EXPECT_EQ(first.find("<sip:"), std::string::npos) << first;
    EXPECT_NE(second.find("<sns:Invite>SIP/2.0 487 Request Terminated"), std::string::npos) << second;
    clear_srv_queue();
}

// A page that goes (its tab closed, its socket dropped) leaves its call to
// be ended for it: what it owed the far end is answered, an answered call
// gets a BYE from the right side, its own unanswered call a CANCEL on the
// INVITE's branch, a call ringing in it a 480.
TEST(webrtc_bridge, a_leaving_browser_ends_its_call_by_the_state_it_was_in)
{
    // The browser's own call to 41, as the bridge left it.
    const auto own_call = [](const char* line) {
        browser_connection browser;
        browser.line = str(line);
        browser_invite_text(browser, v4, value_of(browser_sdp), str("<sip:40@d>"), str("sip:41@d"),
                            str("<sip:41@d>"), line[0] ? str() : str("c0de1234"));
        browser.state = str("seized");
        return browser;
    };
    // The far end answered: the relay took From and To of its 200.
    const auto own_answered = [&](const char* line) {
        browser_connection browser = own_call(line);
        browser.to = str("<sip:41@d>;tag=far41");
        browser.state = str("connected");
        return browser;
    };
    const struct {
        const char* label;
        std::function<browser_connection()> state;
        std::vector<std::string> start_lines;
        // A header of the first text and its value; none when empty.
        std::string header, value;
    } cases[] = {
        {"no call", [] { return browser_connection(); }, {}, "", ""},
        {"its call refused by the far end", [] {
             browser_connection browser = offered();
             browser.state = str("idle");
             return browser;
         }, {}, "", ""},
        {"its own call ringing", [&] { return own_call("ab12cd34"); }, {"CANCEL sip:41@d SIP/2.0"}, "CSeq",
         "1 CANCEL"},
        {"its own call answered", [&] { return own_answered("ab12cd34"); },
         {"BYE sip:41@d;line=ab12cd34 SIP/2.0"}, "To", "<sip:41@d>;tag=far41"},
        {"a public page's call answered", [&] { return own_answered(""); },
         {"BYE sip:41@d;line=c0de1234 SIP/2.0"}, "From", ""},
        {"a call offered, not yet ringing", [] {
             browser_connection browser = offered();
             browser.state = str("seized");
             return browser;
         }, {"SIP/2.0 480 Temporarily Unavailable"}, "CSeq", "102 INVITE"},
        {"a call ringing in it whose Via lines were not kept", [] {
             browser_connection browser = offered();
             browser.invite_via.clear();
             browser.state = str("ringback");
             return browser;
         }, {"SIP/2.0 480 Temporarily Unavailable"}, "CSeq", "102 INVITE"},
        {"a call ringing in it", [] {
             browser_connection browser = offered();
             browser.state = str("ringback");
             browser.to += str(";tag=rung");
             return browser;
         }, {"SIP/2.0 480 Temporarily Unavailable"}, "To", "<sip:40@pbx.example.test>;tag=rung"},
        {"a call it answered", [] {
             browser_connection browser = offered();
             browser.to += str(";tag=ours");
             browser.state = str("connected");
             return browser;
         }, {"BYE sip:41@pbx.example.test;line=ab12cd34 SIP/2.0"}, "From", "<sip:40@pbx.example.test>;tag=ours"},
        {"the far end's BYE unconfirmed", [] {
             browser_connection browser = offered();
             browser.state = str("connected");
             browser.request_via = str("Via: SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-bye\r\n");
             browser.request_cseq = str("103 BYE");
             return browser;
         }, {"SIP/2.0 200 Ok"}, "CSeq", "103 BYE"},
        {"the far end's CANCEL unconfirmed", [] {
             browser_connection browser = offered();
             browser.state = str("ringback");
             browser.request_via = str("Via: SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-engine1\r\n");
             browser.request_cseq = str("102 CANCEL");
             return browser;
         }, {"SIP/2.0 200 Ok", "SIP/2.0 487 Request Terminated"}, "CSeq", "102 CANCEL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        browser_connection browser = c.state();
        const std::vector<str> texts = browser_leaving_texts(browser, v4);
        std::vector<std::string> lines;
        for (const str& text : texts) lines.push_back(start_line(text_of(text)));
        EXPECT_EQ(lines, c.start_lines);
        if (c.header.empty() || texts.empty()) continue;
        const std::string first = text_of(texts.front());
        if (!c.value.empty()) {
            EXPECT_EQ(line_of(first, c.header), c.value) << first;
        }
        // Every text stays in the call.
        EXPECT_EQ(line_of(first, "Call-ID"), text_of(browser.call_id)) << first;
    }

    // The CANCEL of its own call repeats its INVITE's branch, so that the
    // engine finds the transaction; the BYE of a call offered to it carries
    // the browser's side as From.
    browser_connection ringing = own_call("ab12cd34");
    const std::string cancel = text_of(browser_leaving_texts(ringing, v4).front());
    EXPECT_NE(line_of(cancel, "Via").find(";branch=z9hG4bK-" + text_of(ringing.branch) + ";"), std::string::npos)
        << cancel;
    browser_connection offered_call = offered();
    offered_call.state = str("seized");
    const std::string refusal = text_of(browser_leaving_texts(offered_call, v4).front());
    EXPECT_EQ(refusal.substr(refusal.find("\r\n") + 2, text_of(offered_call.invite_via).size()),
              text_of(offered_call.invite_via));
}

// The connection's end runs it: a WebSocket deleted in the middle of its
// browser's call posts the BYE and closes the call's DTLS session; one that
// never signalled posts nothing.
TEST(webrtc_bridge, a_deleted_websocket_ends_its_browsers_call)
{
    clear_srv_queue();
    mutex_guard control(ctrl_run_mutex);
    http_request& plain = http_requests[901];
    plain.id = 901;
    plain.kind = http_request::websocket;
    delete_connection(901);
    EXPECT_EQ(srv_queue_size(), 0);

    http_request& page = http_requests[902];
    page.id = 902;
    page.kind = http_request::websocket;
    page.browser() = offered();
    page.browser().to += str(";tag=ours");
    page.browser().state = str("connected");
    open_dtls_relay(page.browser().call_id, 0, str(), str("sha-256 AB:CD:EF"), true);
    ASSERT_TRUE(dtls_relay_open(str("offered-1")));
    delete_connection(902);
    ASSERT_EQ(srv_queue_size(), 1);
    EXPECT_NE(queued_command(0).find("<sns:Invite>BYE sip:41@pbx.example.test;line=ab12cd34 SIP/2.0"),
              std::string::npos)
        << queued_command(0);
    EXPECT_FALSE(dtls_relay_open(str("offered-1")));
    clear_srv_queue();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
