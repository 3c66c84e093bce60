// The link's messages as the table makes them: every kind's writer gives the
// exact bytes the halves have always exchanged, its reader takes them back
// to the same message, and a required field that is missing is refused with
// a log line instead of read as empty.
#include "server/link_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "runtime/log/log.h"
#include "server/message_link.h"
#include "tests/support/link_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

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
    // The message posted as its struct, as the handler of its element takes
    // it, written: the text the handler would have read, when they agree.
    std::function<std::string()> posted;
};

// What the handler taking taken_type gets of the posted message, written,
// or why it disagrees with what the text form would have given it.
template <typename taken_type, typename message_type>
std::string posted_as_taken(const message_type& message)
{
    const link_posted<message_type> posted(message);
    if (text_of(posted.body()) != text_of(link_body(message))) return "its text differs from its writer's";
    taken_type scratch;
    const taken_type* taken = link_as(posted, scratch);
    if (taken == nullptr) return "refused";
    if constexpr (std::is_same_v<taken_type, message_type>) {
        // Handed over as posted, not copied or read.
        if (taken != &posted.message) return "not the posted struct";
    }
    taken_type read;
    if (!link_read(posted.inner(), read)) return "its text is refused";
    if (text_of(link_body(*taken)) != text_of(link_body(read))) return "the struct and its text disagree";
    return text_of(link_body(*taken));
}

template <typename message_type>
kind_case case_of(const char* label, std::string body, message_type message)
{
    return {label, std::move(body), [message] { return link_body(message); },
            [](const str& inner) {
                message_type back;
                if (!link_read(inner, back)) return std::string("refused");
                return text_of(link_body(back));
            },
            [message] { return posted_as_taken<message_type>(message); }};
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

// The control half's commands, each as its builder wrote it before the
// table made it (filled in with every field, and in the forms that leave
// fields out).
const std::vector<kind_case>& command_kinds()
{
    const std::optional<str> maybe_hostile(hostile);
    static const std::vector<kind_case> cases = {
        case_of("set_register_policy",
                "<sns:SetRegisterPolicy><CallID>" H "</CallID><Found>true</Found><Trusted>" H "</Trusted><Realm>" H
                "</Realm><Username>" H "</Username><Password>" H "</Password><Domain>3</Domain></sns:SetRegisterPolicy>",
                set_register_policy_command{.call_id = hostile,
                                            .found = true,
                                            .trusted = hostile,
                                            .realm = hostile,
                                            .user = hostile,
                                            .password = hostile,
                                            .domain = 3}),
        case_of("register_policy_refusal",
                "<sns:SetRegisterPolicy><CallID>" H "</CallID><Found>false</Found></sns:SetRegisterPolicy>",
                register_policy_refusal_command{.call_id = hostile, .found = false}),
        case_of("register_response",
                "<sns:RegisterResponse><CallID>" H "</CallID><CSeq>4000000000</CSeq><Code>-4</Code><Explanation>" H
                "</Explanation><Expires>-5</Expires></sns:RegisterResponse>",
                register_response_command{
                    .call_id = hostile, .cseq = 4000000000u, .code = -4, .explanation = hostile, .expires = -5}),
        case_of("set_password", "<sns:SetPassword><ID>" H "</ID><Password>" H "</Password></sns:SetPassword>",
                set_password_command{.call_id = hostile, .password = hostile}),
        case_of("send_password",
                "<sns:SendPassword><Index>" H "</Index><Username>" H "</Username><Password>" H
                "</Password></sns:SendPassword>",
                send_password_command{.index = hostile, .user = hostile, .password = hostile}),
        case_of("send_password_unknown", "<sns:SendPassword><Index>p1</Index></sns:SendPassword>",
                send_password_command{.index = str("p1")}),
        case_of("cseq_load",
                "<sns:CSeqLoad><CallId>" H "</CallId><Tag>" H "</Tag><Number>17</Number></sns:CSeqLoad>",
                cseq_load_command{.call_id = hostile, .tag = hostile, .number = str("17")}),
        case_of("lync_update",
                "<sns:LyncUpdate><Domain>-2</Domain><DisplayName>" H "</DisplayName><Username>" H
                "</Username><AuthName>" H "</AuthName><Password>" H "</Password><Address>" H "</Address><Uuid>" H
                "</Uuid><Calls>-9</Calls></sns:LyncUpdate>",
                lync_presence_command{.domain = -2,
                                      .display_name = hostile,
                                      .username = hostile,
                                      .auth_name = hostile,
                                      .password = hostile,
                                      .address = hostile,
                                      .uuid = hostile,
                                      .calls = -9}),
        case_of("setup_trunk_full",
                "<sns:SetupTrunk><Domain>-3</Domain><Name>" H "</Name><TrunkName>" H "</TrunkName><DisplayName>" H
                "</DisplayName><Type>" H "</Type><Account>" H "</Account><Registrar>" H "</Registrar><Username>" H
                "</Username><Password>" H "</Password><OutboundProxy>" H "</OutboundProxy><Expires>" H
                "</Expires><Fraction>" H "</Fraction><Minimum>" H "</Minimum><Keepalive>" H
                "</Keepalive><RequestTimeout>" H "</RequestTimeout><RfcRtp>" H "</RfcRtp><AnalogTrunk>" H
                "</AnalogTrunk><SupportPrack>" H "</SupportPrack><DTMF>" H "</DTMF><UseUUID>" H "</UseUUID><UUID>" H
                "</UUID><InterOffice>" H "</InterOffice><Direction>" H "</Direction><Disabled>" H
                "</Disabled><ProxyRequire>" H "</ProxyRequire><Address>" H "</Address><Domains>" H
                "</Domains><DID>" H "</DID><AreaCode>" H "</AreaCode><CountryCode>" H "</CountryCode><CidUpdate>" H
                "</CidUpdate><RtpBegin>" H "</RtpBegin><RtpEnd>" H "</RtpEnd><RtcpXr>" H "</RtcpXr><BehindNat>" H
                "</BehindNat><SipPort>5061</SipPort></sns:SetupTrunk>",
                trunk_setup_command{.domain = -3,
                                    .name = hostile,
                                    .trunk_name = hostile,
                                    .display_name = hostile,
                                    .type = hostile,
                                    .account = hostile,
                                    .registrar = hostile,
                                    .username = hostile,
                                    .password = hostile,
                                    .outbound_proxy = hostile,
                                    .expires = maybe_hostile,
                                    .fraction = maybe_hostile,
                                    .minimum = maybe_hostile,
                                    .keepalive = hostile,
                                    .request_timeout = hostile,
                                    .rfc_rtp = hostile,
                                    .analog = hostile,
                                    .prack = maybe_hostile,
                                    .dtmf = hostile,
                                    .use_uuid = hostile,
                                    .uuid = hostile,
                                    .inter_office = hostile,
                                    .direction = hostile,
                                    .disabled = hostile,
                                    .proxy_require = hostile,
                                    .address = hostile,
                                    .domains = hostile,
                                    .dids = hostile,
                                    .area_code = hostile,
                                    .country_code = hostile,
                                    .cid_update = hostile,
                                    .rtp_begin = maybe_hostile,
                                    .rtp_end = maybe_hostile,
                                    .rtcp_xr = hostile,
                                    .behind_nat = hostile,
                                    .sip_port = 5061}),
        case_of("setup_trunk_empty",
                "<sns:SetupTrunk><Domain>0</Domain><Name></Name><TrunkName></TrunkName><DisplayName></DisplayName>"
                "<Type></Type><Account></Account><Registrar></Registrar><Username></Username><Password></Password>"
                "<OutboundProxy></OutboundProxy><Expires></Expires><Fraction></Fraction><Minimum></Minimum>"
                "<Keepalive></Keepalive><RequestTimeout></RequestTimeout><RfcRtp></RfcRtp><AnalogTrunk></AnalogTrunk>"
                "<SupportPrack></SupportPrack><DTMF></DTMF><UseUUID></UseUUID><UUID></UUID><InterOffice></InterOffice>"
                "<Domains></Domains><DID></DID><AreaCode></AreaCode><CountryCode></CountryCode><RtpBegin></RtpBegin>"
                "<RtpEnd></RtpEnd><RtcpXr></RtcpXr><BehindNat></BehindNat><SipPort>0</SipPort></sns:SetupTrunk>",
                trunk_setup_command{.expires = str(),
                                    .fraction = str(),
                                    .minimum = str(),
                                    .prack = str(),
                                    .rtp_begin = str(),
                                    .rtp_end = str()}),
        case_of("delete_trunk", "<sns:DeleteTrunk><Name>" H "</Name></sns:DeleteTrunk>",
                delete_trunk_command{.name = hostile}),
        case_of("reregister_trunk", "<sns:ReregisterTrunk><Name>" H "</Name></sns:ReregisterTrunk>",
                reregister_trunk_command{.name = hostile}),
        case_of("refresh_trunk_registration", "<sns:RefreshTrunkRegistration></sns:RefreshTrunkRegistration>",
                refresh_trunk_registration_command{}),
        case_of("dns_request",
                "<sns:DNSRequest><Adr>" H "</Adr><Type>" H "</Type><Arg>" H "</Arg></sns:DNSRequest>",
                dns_request_command{.adr = hostile, .type = hostile, .arg = hostile}),
        case_of("dns_request_untyped", "<sns:DNSRequest><Adr>" H "</Adr><Arg>" H "</Arg></sns:DNSRequest>",
                dns_request_command{.adr = hostile, .arg = hostile}),
        case_of("send_message",
                "<sns:SendMessage><ID>2</ID><ID>" H "</ID><CallID>" H "</CallID><From>" H "</From><To>" H
                "</To><Method>" H "</Method><Type>" H "</Type><Body>" H
                "</Body><OtherHeader name=\"X-A\">b</OtherHeader><OtherHeader name=\"" H "\">" H
                "</OtherHeader></sns:SendMessage>",
                sip_message_command{.ids = {str("2"), hostile},
                                    .call_id = hostile,
                                    .from = hostile,
                                    .to = hostile,
                                    .method = hostile,
                                    .type = hostile,
                                    .body = hostile,
                                    .headers = {{hostile, hostile}, {str("X-A"), str("b")}}}),
        case_of("message_response",
                "<sns:MessageResponse><Transaction>" H
                "</Transaction><Code>404</Code><Reason>Not Found</Reason></sns:MessageResponse>",
                held_message_response_command{.transaction = hostile, .code = 404, .reason = str("Not Found")}),
        case_of("setting", "<sns:Setting><Name>" H "</Name><Value>" H "</Value></sns:Setting>",
                setting_command{.name = hostile, .value = hostile}),
        case_of("reset", "<sns:Reset></sns:Reset>", reset_command{}),
        case_of("replicate_domains",
                "<sns:ReplicateDomains><Domain><ID>3</ID><Alias>pbx.example</Alias><Alias>" H
                "</Alias></Domain><Domain><ID>9</ID></Domain></sns:ReplicateDomains>",
                replicate_domains_command{.domains = {{.id = 3, .aliases = {str("pbx.example"), hostile}},
                                                      {.id = 9}}}),
        case_of("replicate_no_domains", "<sns:ReplicateDomains></sns:ReplicateDomains>",
                replicate_domains_command{}),
        case_of("dtls_output_send",
                "<sns:DtlsOutput><Call-Id>" H "</Call-Id><Message-Type>send</Message-Type><Message>" H
                "</Message></sns:DtlsOutput>",
                dtls_output_command{.call_id = hostile, .message_type = str("send"), .message = hostile}),
        case_of("dtls_output_keys",
                "<sns:DtlsOutput><Call-Id>" H "</Call-Id><Message-Type>keys</Message-Type><Message>" H
                "</Message><Profile>" H "</Profile><Mki>" H "</Mki><Connection-End>" H
                "</Connection-End></sns:DtlsOutput>",
                dtls_output_command{.call_id = hostile,
                                    .message_type = str("keys"),
                                    .message = hostile,
                                    .profile = maybe_hostile,
                                    .mki = maybe_hostile,
                                    .connection_end = maybe_hostile}),
        case_of("set_dialog_policy",
                "<sns:SetDialogPolicy><CallID>" H "</CallID><Found>true</Found><Trusted>" H "</Trusted><Realm>" H
                "</Realm><Username>" H "</Username><Password>" H
                "</Password><Trunk>true</Trunk><Domain>3</Domain><Duration>7200</Duration></sns:SetDialogPolicy>",
                set_dialog_policy_command{.call_id = hostile,
                                          .found = true,
                                          .trusted = hostile,
                                          .realm = hostile,
                                          .user = hostile,
                                          .password = hostile,
                                          .trunk = true,
                                          .domain = 3,
                                          .duration = 7200}),
        case_of("dialog_policy_refusal",
                "<sns:SetDialogPolicy><CallID>" H "</CallID><Found>false</Found></sns:SetDialogPolicy>",
                dialog_policy_refusal_command{.call_id = hostile, .found = false}),
        case_of("set_dialog_credentials",
                "<sns:SetDialogCredentials><CallID>" H "</CallID><Username>" H "</Username><Password>" H
                "</Password></sns:SetDialogCredentials>",
                set_dialog_credentials_command{.call_id = hostile, .user = hostile, .password = hostile}),
        case_of("start_dialog_full",
                "<sns:StartDialog><CallID>" H "</CallID><Domain>4</Domain><Trunk>" H "</Trunk><Registration>" H
                "</Registration><OtherSide>" H "</OtherSide><Secure>true</Secure><Username>" H
                "</Username><Password>" H "</Password><URI>" H "</URI><From>" H "</From><To>" H
                "</To><OutboundProxy>" H "</OutboundProxy><PPI>" H "</PPI><PAI>" H "</PAI><RPI>" H
                "</RPI><Privacy>" H "</Privacy><PCV>" H "</PCV><AlertInfo>" H "</AlertInfo><Picture>" H
                "</Picture><Diversion>" H "</Diversion><AcceptRedirect>true</AcceptRedirect><Disa>true</Disa><Codec>" H
                "</Codec><CodecLock>true</CodecLock><DtmfMode>" H "</DtmfMode><UserHdr>" H
                "</UserHdr></sns:StartDialog>",
                start_dialog_command{.call_id = hostile,
                                     .domain = 4,
                                     .trunk = hostile,
                                     .registration = hostile,
                                     .other_side = maybe_hostile,
                                     .secure = true,
                                     .user = hostile,
                                     .password = hostile,
                                     .uri = hostile,
                                     .from = hostile,
                                     .to = hostile,
                                     .outbound_proxy = hostile,
                                     .ppi = hostile,
                                     .pai = hostile,
                                     .rpi = hostile,
                                     .privacy = hostile,
                                     .pcv = hostile,
                                     .alert_info = hostile,
                                     .picture = hostile,
                                     .diversion = hostile,
                                     .accept_redirect = true,
                                     .disa = true,
                                     .codecs = hostile,
                                     .codec_lock = true,
                                     .dtmf_mode = hostile,
                                     .user_header = hostile}),
        case_of("start_dialog_min",
                "<sns:StartDialog><CallID></CallID><Domain>0</Domain><URI></URI><From></From><To></To>"
                "<OutboundProxy></OutboundProxy><CodecLock>false</CodecLock></sns:StartDialog>",
                start_dialog_command{}),
        case_of("start_media_dialog",
                "<sns:StartDialog><CallID>" H "</CallID><MediaDestination>" H "</MediaDestination><To>" H
                "</To><Codec>" H "</Codec><Domain>5</Domain><Duration>7200</Duration></sns:StartDialog>",
                start_media_dialog_command{.call_id = hostile,
                                           .media_destination = hostile,
                                           .to = hostile,
                                           .codecs = hostile,
                                           .domain = 5,
                                           .duration = 7200}),
        case_of("set_codecs",
                "<sns:SetCodecs><CallID>" H "</CallID><Codec>" H
                "</Codec><CodecLock>true</CodecLock><DtmfMode>rfc2833</DtmfMode></sns:SetCodecs>",
                set_codecs_command{
                    .call_id = hostile, .codecs = hostile, .codec_lock = true, .dtmf_mode = str("rfc2833")}),
        case_of("set_dialog_state_180",
                "<sns:SetDialogState><CallID>" H
                "</CallID><Duration>7200</Duration><PlayFile>audio_en/x.wav</PlayFile><PlayLoop>true</PlayLoop>"
                "<PlayAlert>true</PlayAlert><ConfDest>" H
                "</ConfDest><Cache>true</Cache><StateCode>180</StateCode><Ring180>true</Ring180><StateReason>" H
                "</StateReason><Picture>" H "</Picture><Moderator>true</Moderator></sns:SetDialogState>",
                set_dialog_state_command{.call_id = hostile,
                                         .duration = 7200,
                                         .play_file = str("audio_en/x.wav"),
                                         .play_loop = true,
                                         .play_alert = true,
                                         .conference = hostile,
                                         .cache = true,
                                         .code = 180,
                                         .ring_180 = str("true"),
                                         .reason = hostile,
                                         .picture = hostile,
                                         .moderator = true}),
        case_of("set_dialog_state_183",
                "<sns:SetDialogState><CallID>1</CallID><Duration>0</Duration><PlayFile></PlayFile><PlayLoop>false"
                "</PlayLoop><PlayAlert>false</PlayAlert><ConfDest></ConfDest><Cache>false</Cache><StateCode>183"
                "</StateCode><Ring180>false</Ring180><StateReason></StateReason><Moderator>false</Moderator>"
                "</sns:SetDialogState>",
                set_dialog_state_command{.call_id = str("1"), .duration = 0, .code = 183, .ring_180 = str("false")}),
        case_of("set_dialog_cid",
                "<sns:SetDialogCID><CallID>" H "</CallID><CallerId>" H "</CallerId></sns:SetDialogCID>",
                set_dialog_cid_command{.call_id = hostile, .caller_id = hostile}),
        case_of("send_refer",
                "<sns:SendRefer><CallID>" H "</CallID><URI>" H "</URI><From>" H "</From><To>" H
                "</To><OutboundProxy>" H "</OutboundProxy><Registration>" H "</Registration></sns:SendRefer>",
                send_refer_command{.call_id = hostile,
                                   .uri = hostile,
                                   .from = hostile,
                                   .to = hostile,
                                   .outbound_proxy = hostile,
                                   .registration = hostile}),
        case_of("refer_response",
                "<sns:ReferResponse><CallID>" H "</CallID><CSeq>4000000000</CSeq><Code>-7</Code><Explanation>" H
                "</Explanation></sns:ReferResponse>",
                refer_response_command{.call_id = hostile, .cseq = 4000000000u, .code = -7, .explanation = hostile}),
        case_of("send_reinvite", "<sns:SendReinvite><CallID>" H "</CallID></sns:SendReinvite>",
                send_reinvite_command{.call_id = hostile}),
        case_of("send_notify",
                "<sns:SendNotify><CallID>" H "</CallID><Event>" H "</Event><Type>" H "</Type><Body>" H
                "</Body></sns:SendNotify>",
                send_notify_command{.call_id = hostile, .event = hostile, .type = hostile, .body = hostile}),
        case_of("send_notify_talk",
                "<sns:SendNotifyTalk><CallID>" H "</CallID><Event>" H "</Event></sns:SendNotifyTalk>",
                send_notify_talk_command{.call_id = hostile, .event = hostile}),
        case_of("send_notify_dialog",
                "<sns:SendNotifyDialog><CallID>" H "</CallID><Event>" H "</Event><Type>" H "</Type><Body>" H
                "</Body><Subscription>" H "</Subscription></sns:SendNotifyDialog>",
                send_notify_dialog_command{.call_id = hostile,
                                           .event = hostile,
                                           .type = hostile,
                                           .body = hostile,
                                           .subscription = hostile}),
        case_of("move_ivr", "<sns:MoveIVR><From>" H "</From><To>" H "</To></sns:MoveIVR>",
                move_ivr_command{.from = hostile, .to = hostile}),
        case_of("send_aoc", "<sns:SendAOC><CallID>" H "</CallID><AOC>" H "</AOC></sns:SendAOC>",
                send_aoc_command{.call_id = hostile, .document = hostile}),
        case_of("set_recording",
                "<sns:SetRecording><CallID>" H "</CallID><ID>" H "</ID><RecordCompress>true</RecordCompress>"
                "<RecordFile>" H
                "</RecordFile><Duration>3600</Duration><Append>true</Append><PlayFile>audio_en/x.wav</PlayFile>"
                "</sns:SetRecording>",
                set_recording_command{.call_id = hostile,
                                      .id = hostile,
                                      .compress = true,
                                      .file = hostile,
                                      .duration = 3600,
                                      .append = true,
                                      .play_file = str("audio_en/x.wav")}),
        case_of("set_recording_stop",
                "<sns:SetRecording><CallID>7</CallID><ID>tape</ID><RecordCompress>false</RecordCompress>"
                "<RecordFile></RecordFile><Append>false</Append></sns:SetRecording>",
                set_recording_command{.call_id = str("7"), .id = str("tape")}),
        case_of("set_mute_recording",
                "<sns:SetMuteRecording><CallID>" H "</CallID><Mute>true</Mute></sns:SetMuteRecording>",
                set_mute_recording_command{.call_id = hostile, .mute = true}),
        case_of("change_record_filename",
                "<sns:ChangeRecordFilename><CallID>" H "</CallID><ID>" H "</ID><RecordFile>" H
                "</RecordFile></sns:ChangeRecordFilename>",
                change_record_filename_command{.call_id = hostile, .id = hostile, .file = hostile}),
        case_of("fax_detection", "<sns:FaxDetection><CallID>" H "</CallID><Fax>true</Fax></sns:FaxDetection>",
                fax_detection_command{.call_id = hostile, .fax = true}),
        case_of("set_playfile",
                "<sns:SetPlayfile><CallID>" H
                "</CallID><PlayLoop>true</PlayLoop><Cache>true</Cache><PlayFile>audio_en/x.wav</PlayFile><Speed>" H
                "</Speed><PlayAlert>true</PlayAlert></sns:SetPlayfile>",
                set_playfile_command{.call_ids = {hostile},
                                     .loop = true,
                                     .cache = true,
                                     .file = str("audio_en/x.wav"),
                                     .speed = maybe_hostile,
                                     .alert = true}),
        case_of("set_playfile_list",
                "<sns:SetPlayfile><CallID>" H
                "</CallID><CallID>2</CallID><PlayLoop>true</PlayLoop><PlayFile>audio_en/x.wav</PlayFile>"
                "<PlayAlert>true</PlayAlert><Cache>true</Cache></sns:SetPlayfile>",
                set_playfile_list_command{.call_ids = {hostile, str("2")},
                                          .loop = true,
                                          .file = str("audio_en/x.wav"),
                                          .alert = true,
                                          .cache = true}),
        case_of("set_playback_speed",
                "<sns:SetPlaybackSpeed><CallID>" H "</CallID><Speed>-3</Speed></sns:SetPlaybackSpeed>",
                set_playback_speed_command{.call_id = hostile, .speed = -3}),
        case_of("start_t38", "<sns:StartT38><CallID>" H "</CallID><RecordFile>" H "</RecordFile></sns:StartT38>",
                start_t38_command{.call_id = hostile, .file = hostile}),
        case_of("delete_file", "<sns:DeleteFile><Name>" H "</Name><Cache>true</Cache></sns:DeleteFile>",
                delete_file_command{.name = hostile, .cache_only = true}),
        case_of("set_pcap_off", "<sns:SetPcap><CallID>" H "</CallID></sns:SetPcap>",
                set_pcap_command{.call_id = hostile}),
        case_of("set_pcap_on",
                "<sns:SetPcap><CallID>4</CallID><Pcap>pcap/20260102/0304</Pcap></sns:SetPcap>",
                set_pcap_command{.call_id = str("4"), .pcap = str("pcap/20260102/0304")}),
        case_of("delete_call_port", "<sns:DeleteCallPort><Index>-2</Index></sns:DeleteCallPort>",
                delete_call_port_command{.slot = -2}),
        case_of("call_mute", "<sns:CallMute><CallID>" H "</CallID><Mute>true</Mute></sns:CallMute>",
                call_mute_command{.call_id = hostile, .mute = true}),
        case_of("conf_mute", "<sns:ConfMute><Conference>" H "</Conference><Mute>true</Mute></sns:ConfMute>",
                conf_mute_command{.conference = hostile, .mute = true}),
        case_of("play_conference_announcement",
                "<sns:PlayConferenceAnnoucement><Conference>" H
                "</Conference><Name>audio_en/x.wav</Name></sns:PlayConferenceAnnoucement>",
                play_conference_announcement_command{.conference = hostile, .file = str("audio_en/x.wav")}),
        case_of("change_rtp_dest", "<sns:ChangeRTPDest><CallID>" H "</CallID><Add>" H "</Add></sns:ChangeRTPDest>",
                change_rtp_dest_command{.call_id = hostile, .add = {hostile}}),
        case_of("clear_rtp_dest", "<sns:ClearRTPDest><CallID>" H "</CallID></sns:ClearRTPDest>",
                clear_rtp_dest_command{.call_id = hostile}),
        case_of("connect_calls", "<sns:ConnectCalls><CallID>" H "</CallID><CallID>2</CallID></sns:ConnectCalls>",
                connect_calls_command{.call_ids = {hostile, str("2")}}),
        case_of("set_moh_file",
                "<sns:SetMohFile><CallID>" H "</CallID><MOHFile>audio_moh/x.wav</MOHFile><MOHDestination>-1"
                "</MOHDestination><MOHDelta>5</MOHDelta></sns:SetMohFile>",
                set_moh_file_command{
                    .call_id = hostile, .file = str("audio_moh/x.wav"), .destination = -1, .delta = 5}),
        case_of("browser_invite",
                "<sns:Invite>INVITE sip:40@d SIP/2.0\r\nFrom: &lt;sip:a@b&gt;;tag=1\r\n\r\n</sns:Invite>",
                browser_invite_command{.text = str("INVITE sip:40@d SIP/2.0\r\nFrom: <sip:a@b>;tag=1\r\n\r\n")}),
        case_of("set_listener",
                "<sns:SetListener><CallID>" H "</CallID><Add>" H "</Add><Sub>" H "</Sub></sns:SetListener>",
                set_listener_command{.call_id = hostile, .add = {hostile}, .sub = {hostile}}),
    };
    return cases;
}

TEST(link_messages, every_kind_writes_its_bytes_and_reads_them_back)
{
    for (const auto* kinds : {&engine_kinds(), &command_kinds()}) {
        for (const kind_case& c : *kinds) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(text_of(c.write()), c.body);
            EXPECT_EQ(c.reread(value_of(inner_of(c.body))), c.body);
            EXPECT_EQ(c.posted(), c.body);
        }
    }
}

// The second forms of an element reach the handler of the element as the
// struct it takes, with what their text would have given it.
TEST(link_messages, a_second_form_is_taken_as_its_text_would_have_been_read)
{
    EXPECT_EQ(posted_as_taken<dialog_hangup_message>(dialog_hangup_key_message{.call_id = hostile, .reason = hostile}),
              "<sns:DialogHangup><Call-ID>" H "</Call-ID><Reason>" H "</Reason><Report></Report></sns:DialogHangup>");
    EXPECT_EQ(posted_as_taken<set_register_policy_command>(
                  register_policy_refusal_command{.call_id = hostile, .found = false}),
              "<sns:SetRegisterPolicy><CallID>" H "</CallID><Found>false</Found><Trusted></Trusted><Realm></Realm>"
              "<Username></Username><Password></Password><Domain>0</Domain></sns:SetRegisterPolicy>");
    EXPECT_NE(posted_as_taken<set_dialog_policy_command>(
                  dialog_policy_refusal_command{.call_id = hostile, .found = false})
                  .find("<Found>false</Found>"),
              std::string::npos);
    const std::string media = posted_as_taken<start_dialog_command>(start_media_dialog_command{
        .call_id = hostile, .media_destination = hostile, .to = hostile, .codecs = str("8"), .domain = 3,
        .duration = 0});
    for (const char* part : {"<CallID>" H "</CallID>", "<MediaDestination>" H "</MediaDestination>",
                             "<Codec>8</Codec>", "<Domain>3</Domain>", "<Duration>0</Duration>"})
        EXPECT_NE(media.find(part), std::string::npos) << part;
    const std::string list = posted_as_taken<set_playfile_command>(set_playfile_list_command{
        .call_ids = {hostile, str("2")}, .loop = true, .file = hostile, .alert = true, .cache = true,
        .proofs = {str("a@b"), str("c@d")}});
    EXPECT_EQ(list, "<sns:SetPlayfile><CallID>" H "</CallID><CallID>2</CallID><PlayLoop>true</PlayLoop>"
                    "<Cache>true</Cache><PlayFile>" H "</PlayFile><PlayAlert>true</PlayAlert><SIP-ID>a@b</SIP-ID>"
                    "<SIP-ID>c@d</SIP-ID></sns:SetPlayfile>");
    // Another kind of the element, with no conversion of its own, is read
    // from its text.
    EXPECT_EQ(posted_as_taken<change_rtp_dest_command>(set_listener_command{.call_id = hostile, .add = {hostile}}),
              "<sns:ChangeRTPDest><CallID>" H "</CallID><Add>" H "</Add></sns:ChangeRTPDest>");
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

TEST(link_messages, the_commands_read_as_the_engine_always_read_them)
{
    const system_log_capture log({log_category::SOAP});
    clear_log();
    // A command without its key is refused, not run on an empty key.
    set_playback_speed_command speed;
    EXPECT_FALSE(link_read(str("<CallId>4</CallId><Speed>2</Speed>"), speed));
    EXPECT_TRUE(log.has("SOAP: SetPlaybackSpeed without CallID, message dropped"));
    delete_call_port_command port;
    EXPECT_FALSE(link_read(str(""), port));
    EXPECT_TRUE(log.has("SOAP: DeleteCallPort without Index, message dropped"));
    // Defaults of absent fields: Speed 1, Code 200, no Duration.
    set_playback_speed_command normal_speed;
    ASSERT_TRUE(link_read(str("<CallID>4</CallID>"), normal_speed));
    EXPECT_EQ(normal_speed.speed, 1);
    register_response_command response;
    ASSERT_TRUE(link_read(str("<CallID>b</CallID><CSeq>12</CSeq>"), response));
    EXPECT_EQ(response.code, 200);
    EXPECT_EQ(response.expires, 0);
    set_dialog_state_command state;
    ASSERT_TRUE(link_read(str("<CallID>4</CallID><StateCode>180</StateCode>"), state));
    EXPECT_FALSE(state.duration.has_value());
    EXPECT_TRUE(state.ring_180.empty());
    // Flags: Found only for the exact text, the dialog flags in any case.
    set_register_policy_command policy;
    ASSERT_TRUE(link_read(str("<CallID>b</CallID><Found>TRUE</Found>"), policy));
    EXPECT_FALSE(policy.found);
    set_dialog_policy_command dialog_policy;
    ASSERT_TRUE(link_read(str("<CallID>4</CallID><Found>true</Found><Trunk>True</Trunk><ChallengeBye>TRUE"
                              "</ChallengeBye>"),
                          dialog_policy));
    EXPECT_TRUE(dialog_policy.found);
    EXPECT_TRUE(dialog_policy.trunk);
    EXPECT_TRUE(dialog_policy.challenge_bye);
    EXPECT_FALSE(dialog_policy.challenge_cancel);
    // Present but empty is present: an empty MOHFile silences the music.
    set_moh_file_command music;
    ASSERT_TRUE(link_read(str("<CallID>4</CallID><MOHFile/><MOHDelta>-3</MOHDelta>"), music));
    EXPECT_EQ(music.file, std::optional<str>(str()));
    EXPECT_EQ(music.delta, std::optional<int>(-3));
    EXPECT_FALSE(music.destination.has_value());
    EXPECT_FALSE(log.has("SOAP: SetMohFile"));
}

TEST(link_messages, repeated_fields_headers_and_lists_keep_every_entry)
{
    // Every key in order, with any prefix; headers by their attribute, the
    // later of one name winning.
    sip_message_command message;
    ASSERT_TRUE(link_read(str("<ID>b</ID><x:ID>a&amp;1</x:ID><ID>b</ID><OtherHeader name=\"X-A\">1</OtherHeader>"
                              "<OtherHeader name=\"X-A\">2</OtherHeader><OtherHeader name=\"X-B\">&lt;3</OtherHeader>"),
                          message));
    EXPECT_EQ(message.ids, (std::vector<str>{str("b"), str("a&1"), str("b")}));
    EXPECT_EQ(message.headers, (std::map<str, str>{{str("X-A"), str("2")}, {str("X-B"), str("<3")}}));

    // Each Domain an item of its own; other children are no items.
    replicate_domains_command domains;
    ASSERT_TRUE(link_read(str("<Domain><ID>3</ID><Alias>a.example</Alias><Alias>b&amp;c</Alias></Domain>"
                              "<Other><ID>7</ID></Other><Domain><Alias>no-id.example</Alias><ID> 4</ID></Domain>"
                              "<Domain/>"),
                          domains));
    ASSERT_EQ(domains.domains.size(), 3u);
    EXPECT_EQ(domains.domains[0].id, 3);
    EXPECT_EQ(domains.domains[0].aliases, (std::vector<str>{str("a.example"), str("b&c")}));
    EXPECT_EQ(domains.domains[1].id, 4);
    EXPECT_EQ(domains.domains[1].aliases, (std::vector<str>{str("no-id.example")}));
    EXPECT_EQ(domains.domains[2].id, 0);
    EXPECT_TRUE(domains.domains[2].aliases.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
