// The engine's answers to the control half's DNS questions: at once from the
// cache (each record type, the hosts file, a Type it does not know), after
// the resolver's query (a CNAME followed to its target, a loop of aliases,
// retries exhausted), one answer per question even when the resolver merges
// them, the hostile texts that stay inside their elements, and the questions
// that get an empty answer or none.
#include "engine/dns_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "engine/engine_commands.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/engine_messages.h"
#include "server/message_link.h"
#include "tests/runtime/dns/dns_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using dns_test::answer_to;
using dns_test::pointer;
using dns_test::rr;

std::vector<std::string>* received = nullptr;

void note_message(const str& text)
{
    received->push_back(text_of(text));
}

// One DNSResponse as the control half reads it.
struct response {
    std::string adr, result, type, arg;
    bool operator==(const response&) const = default;
};

std::ostream& operator<<(std::ostream& out, const response& r)
{
    return out << "{" << r.adr << " | " << r.result << " | " << r.type << " | " << r.arg << "}";
}

response read_response(const std::string& text)
{
    const xml_tree envelope(value_of(text), true);
    str rest = envelope.get_body();
    const xml_tree body(xml_cut_element(rest), false);
    str inner = body.get_body();
    const xml_tree message(xml_cut_element(inner), false);
    EXPECT_EQ(text_of(message.get_name()), "sns:DNSResponse");
    str adr, result, type, arg;
    message.get_child_values(str("Adr"), adr, str("Result"), result, str("Type"), type, str("Arg"), arg);
    return {text_of(adr), text_of(result), text_of(type), text_of(arg)};
}

std::string request(const std::string& adr, const char* type, const std::string& arg)
{
    std::string body = "<Adr>" + adr + "</Adr>";
    if (type) body += std::string("<Type>") + type + "</Type>";
    return body + "<Arg>" + arg + "</Arg>";
}

// The question a query carries: "A name", "AAAA name", ...
std::string question_of(const str& query)
{
    str name;
    int next = 0;
    if (!read_dns_name(query, 12, name, next)) return std::string();
    const std::string bytes = text_of(query);
    const int qtype = (static_cast<unsigned char>(bytes[size_t(next)]) << 8) | static_cast<unsigned char>(bytes[size_t(next) + 1]);
    const char* type = qtype == dns_rr_aaaa ? "AAAA" : qtype == dns_rr_srv ? "SRV" : qtype == dns_rr_naptr ? "NAPTR" : "A";
    return std::string(type) + " " + text_of(name);
}

std::string ipv4(int a, int b, int c, int d)
{
    return std::string{char(a), char(b), char(c), char(d)};
}

// A clean resolver whose queries are recorded, the engine's messages taken
// off the control queue as the control half would, and the engine mutex held
// only while the engine acts (the control half's comes first).
class dns_commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_dispatch = link_dispatchers.control;
        received = &messages;
        link_dispatchers.control = note_message;
        take_messages();
    }
    void TearDown() override NO_THREAD_SAFETY_ANALYSIS
    {
        link_dispatchers.control = saved_dispatch;
        received = nullptr;
        mutex_guard engine(srv_run_mutex);
        EXPECT_EQ(dns_questions_waiting(), 0);
    }

    void ask(const std::string& inner)
    {
        mutex_guard engine(srv_run_mutex);
        take_command<soap_dns_request>(value_of(inner));
    }
    // The engine messages posted since the last call.
    std::vector<std::string> take_messages()
    {
        {
            mutex_guard control(ctrl_run_mutex);
            vantrel_soap();
        }
        std::vector<std::string> taken;
        taken.swap(messages);
        return taken;
    }
    std::vector<response> take_responses()
    {
        std::vector<response> out;
        for (const std::string& text : take_messages()) out.push_back(read_response(text));
        return out;
    }
    // Answers the newest query with the records (pointer(12) names its name).
    void answer_last(int flags, int count, const std::string& records)
    {
        ASSERT_FALSE(dns_test::sent().empty());
        const auto query = dns_test::sent().back();
        mutex_guard engine(srv_run_mutex);
        resolver.on_pdu_available(value_of(answer_to(query.message, flags, count, 0, records)), query.to);
    }
    // The resolver's retry timers, run as the engine timer thread would.
    void advance_ms(int64_t ms, int64_t step_ms)
    {
        mutex_guard engine(srv_run_mutex);
        dns_test::advance_ms(ms, step_ms);
    }
    std::vector<std::string> questions() const
    {
        std::vector<std::string> out;
        for (const auto& packet : dns_test::sent()) out.push_back(question_of(packet.message));
        return out;
    }

    dns_test::resolver_scene scene;
    std::vector<std::string> messages;
    void (*saved_dispatch)(const str&) = nullptr;
};

TEST_F(dns_commands, the_answer_is_one_envelope_with_every_text_escaped)
{
    {
        mutex_guard engine(srv_run_mutex);
        resolver.add_cache(str("pbx.example.com"), str("192.0.2.10"), 600, dns_code_a);
    }
    ask(request("pbx.example.com", "a", "wc http:pbx.example.com:80"));
    const auto texts = take_messages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], text_of(soap_envelope_short(str(
                            "<sns:DNSResponse><Adr>pbx.example.com</Adr><Result>192.0.2.10</Result><Type>a</Type>"
                            "<Arg>wc http:pbx.example.com:80</Arg></sns:DNSResponse>"))));

    post_dns_response(str("a<b>&'\""), str("</Type><Evil/>"), str("x]]></Result><Evil/>"),
                      str("  pc </Arg><Evil/>  "));
    const auto hostile = take_messages();
    ASSERT_EQ(hostile.size(), 1u);
    EXPECT_EQ(hostile[0].find("<Evil"), std::string::npos) << hostile[0];
    EXPECT_EQ(read_response(hostile[0]),
              (response{"a<b>&'\"", "x]]></Result><Evil/>", "</Type><Evil/>", "  pc </Arg><Evil/>  "}));
}

// Every record type the control half can name, answered from the cache
// before the handler returns; Type comes back as it was sent.
TEST_F(dns_commands, cached_answers_of_each_type_come_back_at_once)
{
    {
        mutex_guard engine(srv_run_mutex);
        resolver.add_cache(str("host.example.com"), str("192.0.2.1"), 600, dns_code_a);
        resolver.add_cache(str("host.example.com"), str("[2001:db8::1]"), 600, dns_code_aaaa);
        resolver.add_cache(str("_sip._udp.example.com"), str("10 5 host.example.com 5060\r\n"), 600, dns_code_srv);
        resolver.add_cache(str("example.com"), str("10 20 s SIP+D2U  _sip._udp.example.com\r\n"), 600,
                           dns_code_naptr);
    }
    dns_test::replace_file(scene.hosts, "198.51.100.7 listed.example.com\n");
    struct row {
        const char* adr;
        const char* type;  // nullptr: no Type element
        response expected;
    } rows[] = {
        {"host.example.com", "a", {"host.example.com", "192.0.2.1", "a", "k"}},
        {"host.example.com", nullptr, {"host.example.com", "192.0.2.1", "a", "k"}},
        {"host.example.com", "aaaa", {"host.example.com", "[2001:db8::1]", "aaaa", "k"}},
        {"_sip._udp.example.com", "srv", {"_sip._udp.example.com", "10 5 host.example.com 5060\r\n", "srv", "k"}},
        {"example.com", "naptr", {"example.com", "10 20 s SIP+D2U  _sip._udp.example.com\r\n", "naptr", "k"}},
        // Unknown types and case variants are looked up as A.
        {"host.example.com", "mx", {"host.example.com", "192.0.2.1", "mx", "k"}},
        {"host.example.com", "AAAA", {"host.example.com", "192.0.2.1", "AAAA", "k"}},
        {"listed.example.com", "a", {"listed.example.com", "198.51.100.7", "a", "k"}},
    };
    for (const row& r : rows) {
        ask(request(r.adr, r.type, "k"));
        EXPECT_EQ(take_responses(), (std::vector<response>{r.expected})) << r.adr << " " << (r.type ? r.type : "-");
    }
    EXPECT_TRUE(dns_test::sent().empty());
}

TEST_F(dns_commands, a_cached_a_record_does_not_answer_an_aaaa_question)
{
    {
        mutex_guard engine(srv_run_mutex);
        resolver.add_cache(str("dual.example.com"), str("192.0.2.1"), 600, dns_code_a);
    }
    ask(request("dual.example.com", "aaaa", "pc dual.example.com:25"));
    EXPECT_TRUE(take_messages().empty());
    EXPECT_EQ(questions(), std::vector<std::string>{"AAAA dual.example.com"});
    answer_last(0x8180, 1, rr(pointer(12), dns_rr_aaaa, 600, std::string(15, '\0') + '\x05'));
    EXPECT_EQ(take_responses(),
              (std::vector<response>{{"dual.example.com", "[::5]", "aaaa", "pc dual.example.com:25"}}));
}

// The alias is asked under its own name; the answer names the name asked,
// with the last address of the target.
TEST_F(dns_commands, a_cname_answer_gives_the_targets_last_address)
{
    ask(request("alias.example.com", "a", "email  mail server "));
    ASSERT_EQ(questions(), std::vector<std::string>{"A alias.example.com"});
    const std::string target = dns_test::name("real.example.com");
    answer_last(0x8180, 3,
                rr(pointer(12), dns_rr_cname, 600, target) + rr(target, dns_rr_a, 600, ipv4(192, 0, 2, 1)) +
                    rr(target, dns_rr_a, 600, ipv4(192, 0, 2, 2)));
    EXPECT_EQ(take_responses(),
              (std::vector<response>{{"alias.example.com", "192.0.2.2", "a", "email  mail server "}}));
}

// An answer that holds only the alias: the engine asks again for the target
// and answers when that arrives.
TEST_F(dns_commands, a_bare_cname_is_followed_by_a_question_for_its_target)
{
    ask(request("alias.example.com", "a", "wc a"));
    answer_last(0x8180, 1, rr(pointer(12), dns_rr_cname, 600, dns_test::name("real.example.com")));
    EXPECT_TRUE(take_messages().empty());
    ASSERT_EQ(questions(), (std::vector<std::string>{"A alias.example.com", "A real.example.com"}));
    answer_last(0x8180, 1, rr(pointer(12), dns_rr_a, 600, ipv4(192, 0, 2, 9)));
    EXPECT_EQ(take_responses(), (std::vector<response>{{"alias.example.com", "192.0.2.9", "a", "wc a"}}));
}

// Two answers that point at each other would be asked for without end.
TEST_F(dns_commands, aliases_that_loop_end_in_an_empty_answer)
{
    ask(request("loop1.example.com", "a", "wc loop"));
    std::vector<response> answers;
    while (answers.empty() && dns_test::sent().size() <= size_t(dns_max_cname_chain + 1)) {
        const std::string asked = questions().back();
        const char* other = asked == "A loop1.example.com" ? "loop2.example.com" : "loop1.example.com";
        answer_last(0x8180, 1, rr(pointer(12), dns_rr_cname, 600, dns_test::name(other)));
        answers = take_responses();
    }
    EXPECT_EQ(answers, (std::vector<response>{{"loop1.example.com", "", "a", "wc loop"}}));
    EXPECT_EQ(questions(), (std::vector<std::string>{"A loop1.example.com", "A loop2.example.com",
                                                     "A loop1.example.com"}));
}

TEST_F(dns_commands, a_server_that_never_answers_gives_an_empty_result_after_the_retries)
{
    ask(request("silent.example.com", "a", "pc silent.example.com:9"));
    advance_ms(30000, 100);
    EXPECT_EQ(take_responses(),
              (std::vector<response>{{"silent.example.com", "", "a", "pc silent.example.com:9"}}));
}

// The resolver merges the two questions into one query; each still gets its
// own answer with its own Arg, blanks kept.
TEST_F(dns_commands, questions_in_flight_together_get_one_answer_each)
{
    ask(request("busy.example.com", nullptr, "wc one"));
    ask(request("busy.example.com", "a", " wc  two "));
    EXPECT_EQ(questions(), std::vector<std::string>{"A busy.example.com"});
    answer_last(0x8183, 0, "");
    EXPECT_EQ(take_responses(), (std::vector<response>{{"busy.example.com", "", "a", "wc one"},
                                                       {"busy.example.com", "", "a", " wc  two "}}));
}

TEST_F(dns_commands, names_no_query_can_carry_are_answered_empty_and_an_empty_name_not_at_all)
{
    dns_test::dns_log_capture log;
    ask(request("bad &lt;name&gt;.example.com", "a", "wc bad"));
    ask(request(std::string(300, 'x'), "a", "wc long"));
    EXPECT_EQ(take_responses(), (std::vector<response>{{"bad <name>.example.com", "", "a", "wc bad"},
                                                       {std::string(300, 'x'), "", "a", "wc long"}}));
    ask(request("", "a", "wc none"));
    ask("<Type>a</Type>");
    EXPECT_TRUE(take_messages().empty());
    EXPECT_TRUE(log.has("DNS: Cannot resolve empty DNS address"));
    EXPECT_TRUE(dns_test::sent().empty());
}

// Questions stuck at the resolver stop at the bound; the next is answered
// at once, empty, and logged.
TEST_F(dns_commands, waiting_questions_are_bounded)
{
    dns_test::dns_log_capture log;
    for (int i = 0; i < max_dns_questions; i++) ask(request("n" + std::to_string(i) + ".example.com", "a", "wc"));
    {
        mutex_guard engine(srv_run_mutex);
        EXPECT_EQ(dns_questions_waiting(), max_dns_questions);
    }
    ask(request("one-more.example.com", "a", "wc more"));
    EXPECT_EQ(take_responses(), (std::vector<response>{{"one-more.example.com", "", "a", "wc more"}}));
    EXPECT_TRUE(log.has("DNS: 4096 questions of the control half wait already, one-more.example.com answered empty"));
    // The stuck ones end with the resolver's retries.
    advance_ms(30000, 1000);
    EXPECT_EQ(take_messages().size(), size_t(max_dns_questions));
}

// The command reaches its handler through the engine's dispatcher, inside
// an envelope, with its element texts unescaped on the way.
TEST_F(dns_commands, the_dispatcher_hands_dns_request_to_its_handler)
{
    {
        mutex_guard engine(srv_run_mutex);
        resolver.add_cache(str("x.example.com"), str("192.0.2.3"), 600, dns_code_a);
        morvek_soap_dispatch(soap_envelope(str("<sns:DNSRequest><Adr>x.example.com</Adr><Type>a</Type>"
                                               "<Arg>wc &lt;&amp;&gt;</Arg></sns:DNSRequest>")));
    }
    EXPECT_EQ(take_responses(), (std::vector<response>{{"x.example.com", "192.0.2.3", "a", "wc <&>"}}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
