// The link's messages as the table makes them: every kind's writer gives the
// exact bytes the halves have always exchanged, its reader takes them back
// to the same message, and a required field that is missing is refused with
// a log line instead of read as empty.
#include "server/link_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "runtime/log/log.h"
#include "server/message_link.h"
#include "tests/support/link_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace {

// A text with every character the envelope escapes, and an end tag; H is
// how it stands in an element.
const str hostile("a<b>&\"c'</X>");
#define H "a&lt;b&gt;&amp;&quot;c&apos;&lt;/X&gt;"

struct kind_case {
    const char* label;
    std::string body;
    std::function<str()> write;
    // The message read back from body and written again; "refused" when the
    // reader refused it.
    std::function<std::string(const str& inner)> reread;
};

template <typename message_type>
kind_case case_of(const char* label, std::string body, message_type message)
{
    return {label, std::move(body), [message] { return link_body(message); },
            [](const str& inner) {
                message_type back;
                if (!link_read(inner, back)) return std::string("refused");
                return text_of(link_body(back));
            }};
}

// The children of a message element, still escaped.
std::string inner_of(const std::string& body)
{
    const size_t start = body.find('>') + 1;
    const size_t end = body.rfind("</");
    return body.substr(start, end - start);
}

const std::vector<kind_case>& engine_kinds()
{
    static const std::vector<kind_case> cases = {
        case_of("rru_min", "<sns:RRU><Call-ID>c1@h</Call-ID><CSeq>7</CSeq><Expires>3600</Expires></sns:RRU>",
                rru_message{.call_id = str("c1@h"), .cseq = 7, .expires = str("3600")}),
        case_of("rru_full",
                "<sns:RRU><Call-ID>" H "</Call-ID><CSeq>4294967295</CSeq><Expires>" H "</Expires><Body>" H
                "</Body></sns:RRU>",
                rru_message{.call_id = hostile, .cseq = 4294967295u, .expires = hostile, .body = hostile}),
        case_of("register_request_full",
                "<sns:RegisterRequest><Transport>" H "</Transport><Event>presence</Event><From>&lt;sip:40@p&gt;;"
                "tag=a</From><To>" H "</To><Call-ID>" H "</Call-ID><Parameters>" H
                "</Parameters><CSeq>12</CSeq><Expires>60</Expires><Contact>" H "</Contact><Instance>" H
                "</Instance><WWW>" H "</WWW><UserAgent>" H "</UserAgent><Supported>" H "</Supported><ProxyRequire>" H
                "</ProxyRequire><env:Body>" H "</env:Body></sns:RegisterRequest>",
                register_request_message{.transport = hostile,
                                         .event = str("presence"),
                                         .from = str("<sip:40@p>;tag=a"),
                                         .to = hostile,
                                         .call_id = hostile,
                                         .event_params = hostile,
                                         .cseq = 12,
                                         .expires = str("60"),
                                         .contact = hostile,
                                         .instance = hostile,
                                         .www = hostile,
                                         .user_agent = hostile,
                                         .supported = hostile,
                                         .proxy_require = hostile,
                                         .body = hostile}),
        case_of("register_request_min",
                "<sns:RegisterRequest><Transport></Transport><Event></Event><From></From><To></To><Call-ID>x</"
                "Call-ID><CSeq>0</CSeq><Expires></Expires><Contact></Contact></sns:RegisterRequest>",
                register_request_message{.call_id = str("x")}),
        case_of("get_register_policy",
                "<sns:GetRegisterPolicy><Call-ID>" H "</Call-ID><From>" H
                "</From><To>&lt;sip:a@b&gt;</To><Transport>udp:192.0.2.1:5060</Transport></sns:GetRegisterPolicy>",
                get_register_policy_message{.call_id = hostile,
                                            .from = hostile,
                                            .to = str("<sip:a@b>"),
                                            .transport = str("udp:192.0.2.1:5060")}),
        case_of("register_expires", "<sns:RegisterExpires><Call-ID>" H "</Call-ID></sns:RegisterExpires>",
                register_expires_message{.call_id = hostile}),
        case_of("cseq_set", "<sns:CSeqSet><CallId>" H "</CallId><Tag>t1</Tag><Number>4294967295</Number></sns:CSeqSet>",
                cseq_set_message{.call_id = hostile, .tag = str("t1"), .number = 4294967295u}),
        case_of("cseq_delete", "<sns:CSeqDelete><CallId>" H "</CallId><Tag>t1</Tag></sns:CSeqDelete>",
                cseq_delete_message{.call_id = hostile, .tag = str("t1")}),
        case_of("message_receipt", "<sns:MessageReceipt><Call-ID>" H "</Call-ID></sns:MessageReceipt>",
                message_receipt_message{.call_id = hostile}),
        case_of("sip_response", "<sns:SipResponse>SIP/2.0 200 OK\r\nX: a&lt;b&gt;&amp;c\r\n\r\n</sns:SipResponse>",
                sip_response_message{.text = str("SIP/2.0 200 OK\r\nX: a<b>&c\r\n\r\n")}),
        case_of("sip_request",
                "<sns:SipRequest>INVITE sip:a@b SIP/2.0\r\n\r\n&lt;/sns:SipRequest&gt;</sns:SipRequest>",
                sip_request_message{.text = str("INVITE sip:a@b SIP/2.0\r\n\r\n</sns:SipRequest>")}),
        case_of("dtls_input",
                "<sns:DtlsInput><Call-Id>k1</Call-Id><Message-Type>dtlsstart</Message-Type><Message>" H
                "</Message></sns:DtlsInput>",
                dtls_input_message{.call_id = str("k1"), .message_type = str("dtlsstart"), .message = hostile}),
        case_of("black_list_full",
                "<sns:BlackListAdr><Adr>[2001:db8::1]:5060</Adr><State>true</State><Reason>2</Reason><Body>" H
                "</Body></sns:BlackListAdr>",
                black_list_adr_message{
                    .address = str("[2001:db8::1]:5060"), .state = true, .reason = str("2"), .body = hostile}),
        case_of("black_list_min",
                "<sns:BlackListAdr><Adr>192.0.2.1:5060</Adr><State>false</State></sns:BlackListAdr>",
                black_list_adr_message{.address = str("192.0.2.1:5060"), .state = false}),
        case_of("get_dialog_policy_full",
                "<sns:GetDialogPolicy><Call-ID>3</Call-ID><From>" H "</From><To>" H "</To><URI>" H
                "</URI><Transport>udp:192.0.2.1:5060</Transport><Trunk>" H "</Trunk><Identity>" H "</Identity><Id>" H
                "</Id><PAI>" H "</PAI><RPI>" H "</RPI></sns:GetDialogPolicy>",
                get_dialog_policy_message{.call_id = str("3"),
                                          .from = hostile,
                                          .to = hostile,
                                          .uri = hostile,
                                          .transport = str("udp:192.0.2.1:5060"),
                                          .trunk = hostile,
                                          .identity = hostile,
                                          .registration_id = hostile,
                                          .pai = hostile,
                                          .rpi = hostile}),
        case_of("get_dialog_policy_min",
                "<sns:GetDialogPolicy><Call-ID>0</Call-ID><From></From><To></To><URI></URI><Transport></Transport></"
                "sns:GetDialogPolicy>",
                get_dialog_policy_message{.call_id = str("0")}),
        case_of("get_dialog_state_full",
                "<sns:GetDialogState><Call-ID>511</Call-ID><SIP-ID>" H "</SIP-ID><From>" H "</From><To>" H
                "</To><URI>" H "</URI><Transport>tls:[::1]:5061</Transport><Codec>-1</Codec><Trunk>" H
                "</Trunk><Replaces>" H "</Replaces><Identity>" H "</Identity><Id>" H
                "</Id><Privacy>true</Privacy><Alert-Info>true</Alert-Info><PAI>" H "</PAI><RPI>" H
                "</RPI></sns:GetDialogState>",
                get_dialog_state_message{.call_id = str("511"),
                                         .sip_id = hostile,
                                         .from = hostile,
                                         .to = hostile,
                                         .uri = hostile,
                                         .transport = str("tls:[::1]:5061"),
                                         .codec = -1,
                                         .trunk = hostile,
                                         .replaces = hostile,
                                         .identity = hostile,
                                         .registration_id = hostile,
                                         .privacy = true,
                                         .auto_answer = true,
                                         .pai = hostile,
                                         .rpi = hostile}),
        case_of("get_dialog_state_min",
                "<sns:GetDialogState><Call-ID>1</Call-ID><SIP-ID></SIP-ID><From></From><To></To><URI></"
                "URI><Transport></Transport><Codec>0</Codec></sns:GetDialogState>",
                get_dialog_state_message{.call_id = str("1")}),
        case_of("dialog_response_full",
                "<sns:DialogResponse><Call-ID>5</Call-ID><CSeq>4294967295</CSeq><Code>-7</Code><Method>" H
                "</Method><State>" H "</State><Redirect>" H "</Redirect><Explanation>" H
                "</Explanation><HasSdp>true</HasSdp></sns:DialogResponse>",
                dialog_response_message{.call_id = str("5"),
                                        .cseq = 4294967295u,
                                        .code = -7,
                                        .method = hostile,
                                        .direction = hostile,
                                        .redirect = hostile,
                                        .explanation = hostile,
                                        .has_sdp = true}),
        case_of("dialog_response_min",
                "<sns:DialogResponse><Call-ID>0</Call-ID><CSeq>0</CSeq><Code>200</Code><Method></Method><State></"
                "State><Redirect></Redirect><Explanation></Explanation><HasSdp>false</HasSdp></sns:DialogResponse>",
                dialog_response_message{.call_id = str("0"), .code = 200}),
        case_of("dialog_hangup_full",
                "<sns:DialogHangup><Call-ID>7</Call-ID><Reason>" H "</Reason><Report>" H
                "</Report></sns:DialogHangup>",
                dialog_hangup_message{.call_id = str("7"), .reason = hostile, .report = hostile}),
        case_of("dialog_hangup_min",
                "<sns:DialogHangup><Call-ID>0</Call-ID><Reason>timeout</Reason><Report></Report></sns:DialogHangup>",
                dialog_hangup_message{.call_id = str("0"), .reason = str("timeout")}),
        case_of("dialog_hangup_key", "<sns:DialogHangup><Call-ID>" H "</Call-ID><Reason>gone</Reason></sns:DialogHangup>",
                dialog_hangup_key_message{.call_id = hostile, .reason = str("gone")}),
        case_of("dialog_eof", "<sns:DialogEOF><Call-ID>9</Call-ID><File>" H "</File></sns:DialogEOF>",
                dialog_eof_message{.call_id = str("9"), .file = hostile}),
        case_of("dialog_dtmf", "<sns:DialogDTMF><Call-ID>9</Call-ID><DTMF>#</DTMF></sns:DialogDTMF>",
                dialog_dtmf_message{.call_id = str("9"), .dtmf = str("#")}),
        case_of("dialog_end", "<sns:DialogEND><Call-ID>12</Call-ID></sns:DialogEND>",
                dialog_end_message{.call_id = str("12")}),
        case_of("dialog_hold", "<sns:DialogHold><Call-ID>12</Call-ID><State>sendonly</State></sns:DialogHold>",
                dialog_hold_message{.call_id = str("12"), .direction = str("sendonly")}),
        case_of("dialog_rec", "<sns:DialogRec><Call-ID>12</Call-ID><State>on</State></sns:DialogRec>",
                dialog_rec_message{.call_id = str("12"), .state = str("on")}),
        case_of("cmc", "<sns:CMC><Call-ID>12</Call-ID><Cmc>" H "</Cmc></sns:CMC>",
                cmc_message{.call_id = str("12"), .code = hostile}),
        case_of("dialog_refer",
                "<sns:DialogRefer><CSeq>4294967295</CSeq><Call-ID>12</Call-ID><ReferTo>" H "</ReferTo><ReferredBy>" H
                "</ReferredBy><UserAgent>" H "</UserAgent></sns:DialogRefer>",
                dialog_refer_message{.cseq = 4294967295u,
                                     .call_id = str("12"),
                                     .refer_to = hostile,
                                     .referred_by = hostile,
                                     .user_agent = hostile}),
        case_of("trunk_status_full",
                "<sns:TrunkStatus><Trunk>" H "</Trunk><Message>200 OK</Message><Minor>" H "</Minor><Report>" H
                "</Report></sns:TrunkStatus>",
                trunk_status_message{.trunk = hostile, .message = str("200 OK"), .minor = hostile, .report = hostile}),
        case_of("trunk_status_min",
                "<sns:TrunkStatus><Trunk>t</Trunk><Message>408 Timeout</Message></sns:TrunkStatus>",
                trunk_status_message{.trunk = str("t"), .message = str("408 Timeout")}),
        case_of("admin_email_full",
                "<sns:AdminEmail><Type>email_x</Type><Domain>12</Domain><Subject>" H "</Subject><Body>" H
                "</Body><Attachment>" H "</Attachment></sns:AdminEmail>",
                admin_email_message{.type = str("email_x"),
                                    .domain = 12,
                                    .subject = hostile,
                                    .body = hostile,
                                    .attachment = hostile}),
        case_of("admin_email_min",
                "<sns:AdminEmail><Type>email_cpu_limit</Type><Domain>0</Domain><Subject>CPU Limit</Subject></"
                "sns:AdminEmail>",
                admin_email_message{.type = str("email_cpu_limit"), .subject = str("CPU Limit")}),
        case_of("update_cid", "<sns:UpdateCID><Old>" H "</Old><New>17</New></sns:UpdateCID>",
                update_cid_message{.old_key = hostile, .new_key = str("17")}),
        case_of("file_written", "<sns:FileWritten><Message>3</Message><File>" H "</File></sns:FileWritten>",
                file_written_message{.message = str("3"), .file = hostile}),
        case_of("message_full",
                "<sns:Message><From>" H "</From><To>" H "</To><Type>text/plain</Type><Body>" H "</Body><Subject>" H
                "</Subject><Id>r1</Id><Transaction>" H "</Transaction></sns:Message>",
                instant_message_message{.from = hostile,
                                        .to = hostile,
                                        .type = str("text/plain"),
                                        .body = hostile,
                                        .subject = hostile,
                                        .id = str("r1"),
                                        .transaction = hostile}),
        case_of("message_min",
                "<sns:Message><From></From><To></To><Type></Type><Body></Body><Subject></Subject><Id></Id></"
                "sns:Message>",
                instant_message_message{}),
        case_of("dns_response",
                "<sns:DNSResponse><Adr>" H "</Adr><Result>" H "</Result><Type>srv</Type><Arg>7</Arg></sns:DNSResponse>",
                dns_response_message{.adr = hostile, .result = hostile, .type = str("srv"), .arg = str("7")}),
        case_of("request_password",
                "<sns:RequestPassword><Index>" H "</Index><User>" H "</User><Domain>" H
                "</Domain></sns:RequestPassword>",
                request_password_message{.index = hostile, .user = hostile, .domain = hostile}),
        case_of("rejected_certificate",
                "<sns:ReportRejectedCertificate><Subject>a&amp;b.example</Subject><Type>rs</Type><Certificate>---"
                "BEGIN CERTIFICATE---\r\nAAAA\r\n---END CERTIFICATE---\r\n</Certificate></"
                "sns:ReportRejectedCertificate>",
                rejected_certificate_message{.subject = str("a&b.example"),
                                             .type = str("rs"),
                                             .certificate = str("---BEGIN CERTIFICATE---\r\nAAAA\r\n---END "
                                                                "CERTIFICATE---\r\n")}),
        case_of("rtp_send_codec", "<sns:RtpSendCodec><Call-ID>3</Call-ID><Codec>PCMU/8000</Codec></sns:RtpSendCodec>",
                rtp_send_codec_message{.call_id = str("3"), .codec = str("PCMU/8000")}),
    };
    return cases;
}

TEST(link_messages, every_kind_writes_its_bytes_and_reads_them_back)
{
    for (const kind_case& c : engine_kinds()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(text_of(c.write()), c.body);
        EXPECT_EQ(c.reread(value_of(inner_of(c.body))), c.body);
    }
}

TEST(link_messages, a_post_is_the_element_in_the_engines_envelope)
{
    clear_ctrl_queue();
    ASSERT_TRUE(link_post(dialog_end_message{.call_id = str("12")}));
    EXPECT_EQ(text_of(ctrl_queue_text(0)),
              "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:sns=\"urn:vantrel:link\"><env:Body><sns:DialogEND><Call-ID>12</Call-ID></sns:DialogEND></"
              "env:Body></env:Envelope>\r\n");
    clear_ctrl_queue();
}

TEST(link_messages, a_missing_required_field_is_refused_and_logged)
{
    const system_log_capture log({log_category::SOAP});
    const struct {
        const char* inner;
        bool taken;
        const char* line;
    } cases[] = {
        // Call-ID misspelt: refused, not read as an empty key.
        {"<Call-Id>7</Call-Id><Reason>bye</Reason>", false, "SOAP: DialogHangup without Call-ID, message dropped"},
        {"<Call-ID>7</Call-ID>", false, "SOAP: DialogHangup without Reason, message dropped"},
        // The report is left out by the hang-up for a bare key.
        {"<Call-ID>7</Call-ID><Reason>bye</Reason>", true, nullptr},
        // Present but empty is present.
        {"<Call-ID></Call-ID><Reason></Reason><Report/>", true, nullptr},
        // Any prefix, or none, on a child.
        {"<x:Call-ID>7</x:Call-ID><Reason>bye</Reason>", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner);
        clear_log();
        dialog_hangup_message message;
        EXPECT_EQ(link_read(str(c.inner), message), c.taken);
        if (c.line) EXPECT_TRUE(log.has(c.line));
        else EXPECT_FALSE(log.has("SOAP: DialogHangup without Call-ID, message dropped"));
    }

    // Numbers and flags are required like texts: no CSeq is not CSeq 0.
    clear_log();
    dialog_refer_message refer;
    EXPECT_FALSE(link_read(str("<Call-ID>1</Call-ID><ReferTo>a</ReferTo><ReferredBy/><UserAgent/>"), refer));
    EXPECT_TRUE(log.has("SOAP: DialogRefer without CSeq, message dropped"));
    black_list_adr_message listing;
    EXPECT_FALSE(link_read(str("<Adr>192.0.2.1:5060</Adr>"), listing));
    EXPECT_TRUE(log.has("SOAP: BlackListAdr without State, message dropped"));
    // Optional fields may be absent; a flag written only when set reads as
    // unset.
    get_dialog_state_message state;
    EXPECT_TRUE(link_read(str("<Call-ID>1</Call-ID><SIP-ID>s</SIP-ID><From/><To/><URI/><Transport/><Codec>8</Codec>"),
                          state));
    EXPECT_EQ(state.codec, 8);
    EXPECT_FALSE(state.privacy);
    EXPECT_TRUE(state.trunk.empty());
}

}  // namespace
