// Engine messages across the link: every kind the control half takes gets
// from the engine's post to its handler, the builders write their elements
// in order, and no text a peer or a configuration chooses can add, close or
// break an element.
#include "server/engine_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "ctrl/engine_link.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/message_link.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::pair<int, std::string>> calls;

template <int kind>
void record(const str& inner_text)
{
    calls.emplace_back(kind, text_of(inner_text));
}

template <int... kinds>
constexpr std::array<engine_message_handler, sizeof...(kinds)> recorders(std::integer_sequence<int, kinds...>)
{
    return {record<kinds>...};
}

int place_of(const std::string& name)
{
    for (int i = 0; i < engine_message_count; i++)
        if (engine_messages[i].name == name) return i;
    return -1;
}

// The children of a message's inner text: names and unescaped values, in
// order.
std::vector<std::pair<std::string, std::string>> children_of(const std::string& inner)
{
    std::vector<std::pair<std::string, std::string>> children;
    str rest = value_of(inner);
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest);
        if (piece.empty() || piece[0] != '<') continue;
        const xml_tree child(piece, false);
        children.emplace_back(text_of(child.get_name()), text_of(child.get_value()));
    }
    return children;
}

// Posts go through the real control queue and its drain into the real
// dispatcher, whose handlers record what reaches them.
class engine_messages_link : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < engine_message_count; i++) saved[i] = engine_messages[i];
        const auto recording = recorders(std::make_integer_sequence<int, engine_message_count>());
        // Without a taker of the posted struct, a posted message reaches its
        // handler as its text: what the recorders read is what the text
        // form of each post says.
        for (int i = 0; i < engine_message_count; i++) {
            engine_messages[i].handler = recording[size_t(i)];
            engine_messages[i].take = nullptr;
        }
        saved_dispatch = link_dispatchers.control;
        link_dispatchers.control = vantrel_soap_dispatch;
        clear_ctrl_queue();
        calls.clear();
    }
    void TearDown() override
    {
        for (int i = 0; i < engine_message_count; i++) engine_messages[i] = saved[i];
        link_dispatchers.control = saved_dispatch;
        clear_ctrl_queue();
    }
    // One run of the control half's drain.
    static void drain()
    {
        mutex_guard control(ctrl_run_mutex);
        for (int i = 0; i < 100 && ctrl_queue_size() > 0; i++) http_thread_queue.next();
    }

    engine_message_kind saved[engine_message_count];
    void (*saved_dispatch)(const str&) = nullptr;
};

TEST_F(engine_messages_link, every_kind_reaches_its_handler)
{
    const std::vector<std::string> expected = {
        "RRU", "RegisterRequest", "GetRegisterPolicy", "RegisterExpires", "CSeqSet", "CSeqDelete", "MessageReceipt",
        "SipResponse", "SipRequest", "DtlsInput", "BlackListAdr", "GetDialogPolicy", "GetDialogState",
        "DialogResponse", "DialogHangup", "DialogEOF", "DialogDTMF", "DialogEND", "DialogHold", "DialogRec", "CMC",
        "DialogRefer", "TrunkStatus", "AdminEmail", "UpdateCID", "FileWritten", "Message", "DNSResponse",
        "RequestPassword", "ReportRejectedCertificate", "RtpSendCodec"};
    std::vector<std::string> names;
    for (const engine_message_kind& kind : engine_messages) names.push_back(kind.name);
    ASSERT_EQ(names, expected);

    // The kinds whose builders exist are posted by them; the others as a
    // minimal body of their element.
    const std::vector<std::pair<std::string, std::function<void()>>> built = {
        {"MessageReceipt", [] { post_message_receipt(str("m@example")); }},
        {"SipResponse", [] { post_sip_response(str("SIP/2.0 200 OK\r\n\r\n")); }},
        {"SipRequest", [] { post_sip_request(str("INVITE sip:a@example SIP/2.0\r\n\r\n")); }},
        {"BlackListAdr", [] { post_black_list_report(str("192.0.2.1:5060"), true, str("1"), str()); }},
        {"DialogHangup", [] { post_dialog_hangup(7, str("bye"), str()); }},
        {"AdminEmail", [] { post_admin_email(0, str("email_cpu_limit"), str("CPU Limit"), str(), str()); }},
        {"Message", [] { post_message(str(), str(), str(), str(), str(), str(), str()); }},
    };
    for (int i = 0; i < engine_message_count; i++) {
        const std::string name = engine_messages[i].name;
        SCOPED_TRACE(name);
        calls.clear();
        bool by_builder = false;
        for (const auto& [kind, post] : built)
            if (kind == name) {
                post();
                by_builder = true;
            }
        if (!by_builder) {
            EXPECT_TRUE(post_envelope(value_of("<sns:" + name + "><X>1</X></sns:" + name + ">")));
        }
        drain();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, i);
        if (!by_builder) {
            EXPECT_EQ(calls[0].second, "<X>1</X>");
        }
    }

    // ChallengeResponse is never sent and has no handler; an empty body is a
    // text without messages.
    calls.clear();
    post_envelope(str("<sns:ChallengeResponse/>"));
    post_envelope(str());
    EXPECT_EQ(ctrl_queue_text(1), soap_envelope_short(str()));
    EXPECT_NE(text_of(ctrl_queue_text(1)).find("<env:Body/>"), std::string::npos);
    drain();
    EXPECT_TRUE(calls.empty());
}

TEST_F(engine_messages_link, builders_write_their_elements_in_order_and_escape_every_text)
{
    const std::string hostile = "</Reason><sns:Reset/><Reason>";
    const std::string agent = "Evil/1.0 \"x\" & 'y' <sns:Setting><Name>sys_name</Name></sns:Setting>";
    const std::string report = "VQSessionReport: CallTerm\r\nx-UserAgent: " + agent + "\r\n";
    const std::string sip = "INVITE sip:a@example SIP/2.0\r\nUser-Agent: " + agent + "\r\n\r\nv=0 </sns:SipRequest>";
    using children = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* kind;
        std::function<void()> post;
        children expected;
    } cases[] = {
        {"DialogHangup", [&] { post_dialog_hangup(7, value_of(hostile), value_of(report)); },
         {{"Call-ID", "7"}, {"Reason", hostile}, {"Report", report}}},
        {"DialogHangup", [] { post_dialog_hangup(0, str("timeout"), str()); },
         {{"Call-ID", "0"}, {"Reason", "timeout"}, {"Report", ""}}},
        {"AdminEmail",
         [&] {
             post_admin_email(12, str("email_address_change"), value_of("Address change for " + hostile),
                              value_of(agent), value_of(sip));
         },
         {{"Type", "email_address_change"}, {"Domain", "12"}, {"Subject", "Address change for " + hostile},
          {"Body", agent}, {"Attachment", sip}}},
        {"AdminEmail", [] { post_admin_email(0, str("email_cpu_limit"), str("CPU Limit"), str(), str()); },
         {{"Type", "email_cpu_limit"}, {"Domain", "0"}, {"Subject", "CPU Limit"}}},
        {"Message",
         [&] {
             post_message(value_of("\"" + hostile + "\" <sip:40@example>"), str("<sip:41@example>"),
                          str("text/plain;charset=utf-8"), value_of(agent), value_of(hostile), str(), str("7"));
         },
         {{"From", "\"" + hostile + "\" <sip:40@example>"},
          {"To", "<sip:41@example>"},
          {"Type", "text/plain;charset=utf-8"},
          {"Body", agent},
          {"Subject", hostile},
          {"Id", ""},
          {"Transaction", "7"}}},
        {"MessageReceipt", [&] { post_message_receipt(value_of(hostile)); }, {{"Call-ID", hostile}}},
        {"BlackListAdr", [&] { post_black_list_report(str("[2001:db8::1]:5060"), true, str("2"), value_of(agent)); },
         {{"Adr", "[2001:db8::1]:5060"}, {"State", "true"}, {"Reason", "2"}, {"Body", agent}}},
        {"BlackListAdr", [] { post_black_list_report(str("192.0.2.1:5060"), false, str(), str()); },
         {{"Adr", "192.0.2.1:5060"}, {"State", "false"}}},
        // 60 bytes of DER: one line of 72 Base64 characters and one of 8.
        {"ReportRejectedCertificate",
         [] { post_rejected_certificate(str("a&b.example"), str("rs"), value_of(std::string(60, '\0'))); },
         {{"Subject", "a&b.example"},
          {"Type", "rs"},
          {"Certificate", "---BEGIN CERTIFICATE---\r\n" + std::string(72, 'A') + "\r\n" + std::string(8, 'A') +
                              "\r\n---END CERTIFICATE---\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        calls.clear();
        c.post();
        drain();
        ASSERT_EQ(calls.size(), 1u) << "one message, however hostile its texts";
        EXPECT_EQ(calls[0].first, place_of(c.kind));
        EXPECT_EQ(children_of(calls[0].second), c.expected);
    }

    // A SIP text is the element's whole content and comes back byte for byte.
    for (const bool request : {true, false}) {
        calls.clear();
        if (request) post_sip_request(value_of(sip));
        else post_sip_response(value_of(sip));
        drain();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, place_of(request ? "SipRequest" : "SipResponse"));
        EXPECT_EQ(text_of(xml_unescape(value_of(calls[0].second))), sip);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
