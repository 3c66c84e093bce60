// The control half's DNS through the engine: the DNSRequest it writes, the
// routing of each DNSResponse by the tag and key in Arg (through the
// control dispatcher too), and the rule every client applies to its answers.
#include "ctrl/dns_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "ctrl/engine_link.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> delivered;

// Each receiver notes its kind and what it was handed.
template <char kind>
void note_answer(const str& key, const str& type, const str& host, const str& result)
{
    delivered.push_back(std::string(1, kind) + "|" + text_of(key) + "|" + text_of(type) + "|" + text_of(host) + "|" +
                        text_of(result));
}

std::vector<std::string> commands()
{
    std::vector<std::string> out;
    for (int i = 0; i < srv_queue_size(); i++) out.push_back(queued_command(i));
    clear_srv_queue();
    return out;
}

std::string response(const std::string& adr, const std::string& result, const std::string& type,
                     const std::string& arg)
{
    return "<Adr>" + adr + "</Adr><Result>" + result + "</Result><Type>" + type + "</Type><Arg>" + arg + "</Arg>";
}

class dns_link : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = dns_answer_hooks;
        dns_answer_hooks.email = note_answer<'e'>;
        dns_answer_hooks.webclient = note_answer<'w'>;
        dns_answer_hooks.plainclient = note_answer<'p'>;
        delivered.clear();
        clear_srv_queue();
    }
    void TearDown() override
    {
        dns_answer_hooks = saved;
        clear_srv_queue();
    }

    dns_answer_receivers saved;
};

TEST_F(dns_link, requests_are_written_in_order_with_every_text_escaped)
{
    mutex_guard control(ctrl_run_mutex);
    send_dns_request(str("mail.example.com"), str("email mail.example.com"), str("a"));
    send_dns_request(str("web.example.com"), str("wc https:web.example.com:443"), str());
    send_dns_request(str("x</Adr><Evil/>"), str("pc a&b <c>:25 'q' \"d\""), str("a</Type><Evil/>"));
    EXPECT_EQ(commands(),
              (std::vector<std::string>{
                  "<sns:DNSRequest><Adr>mail.example.com</Adr><Type>a</Type><Arg>email mail.example.com</Arg>"
                  "</sns:DNSRequest>",
                  "<sns:DNSRequest><Adr>web.example.com</Adr><Arg>wc https:web.example.com:443</Arg>"
                  "</sns:DNSRequest>",
                  "<sns:DNSRequest><Adr>x&lt;/Adr&gt;&lt;Evil/&gt;</Adr><Type>a&lt;/Type&gt;&lt;Evil/&gt;</Type>"
                  "<Arg>pc a&amp;b &lt;c&gt;:25 &apos;q&apos; &quot;d&quot;</Arg></sns:DNSRequest>"}));
}

// The tag picks the kind of client, the rest of Arg (blanks and all) is the
// key; the texts arrive unescaped, whatever prefix the elements carry.
TEST_F(dns_link, answers_reach_the_client_their_arg_names)
{
    mutex_guard control(ctrl_run_mutex);
    struct row {
        std::string inner;
        std::string expected;  // empty: dropped
    } rows[] = {
        {response("web.example.com", "192.0.2.1", "a", "wc https:web.example.com:443"),
         "w|https:web.example.com:443|a|web.example.com|192.0.2.1"},
        {response("h.example.com", "[2001:db8::1]", "aaaa", "pc h.example.com:7000"),
         "p|h.example.com:7000|aaaa|h.example.com|[2001:db8::1]"},
        {response("smtp.example.com", "", "a", "email smtp.example.com with blanks "),
         "e|smtp.example.com with blanks |a|smtp.example.com|"},
        {"<sns:Adr>a.example.com</sns:Adr><x:Result>192.0.2.2</x:Result><Type>a</Type><Arg>wc k&amp;&lt;1&gt;</Arg>",
         "w|k&<1>|a|a.example.com|192.0.2.2"},
        // The last of repeated elements counts; unknown ones are skipped.
        {"<Arg>pc old</Arg><Extra>1</Extra>" + response("n.example.com", "192.0.2.3", "a", "pc new"),
         "p|new|a|n.example.com|192.0.2.3"},
        {response("m.example.com", "192.0.2.4", "a", "email"), ""},
        {response("m.example.com", "192.0.2.4", "a", "email "), ""},
        {response("m.example.com", "192.0.2.4", "a", "ftp m.example.com"), ""},
        {response("m.example.com", "192.0.2.4", "a", "WC m.example.com"), ""},
        {response("m.example.com", "192.0.2.4", "a", ""), ""},
    };
    for (const row& r : rows) {
        delivered.clear();
        take_message_text<soap_dns_response>(value_of(r.inner));
        EXPECT_EQ(delivered, r.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.expected})
            << r.inner;
    }
}

TEST_F(dns_link, an_answer_for_a_kind_without_receiver_is_logged_and_dropped)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log{{log_category::DNS}};
    dns_answer_hooks.plainclient = nullptr;
    take_message_text<soap_dns_response>(value_of(response("h.example.com", "192.0.2.1", "a", "pc h.example.com:25")));
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(log.has("DNS: No receiver for answers tagged pc, h.example.com dropped"));
}

// The dispatcher hands every DNSResponse of every Body to the handler, in
// order, and skips headers and kinds it does not know.
TEST_F(dns_link, the_dispatcher_hands_each_dns_response_to_its_handler)
{
    mutex_guard control(ctrl_run_mutex);
    vantrel_soap_dispatch(value_of(
        "<env:Envelope xmlns:env=\"e\" xmlns:sns=\"s\"><env:Header><sns:DNSResponse>" +
        response("h.example.com", "192.0.2.9", "a", "wc header") +
        "</sns:DNSResponse></env:Header><env:Body><sns:DNSResponse>" +
        response("one.example.com", "192.0.2.1", "a", "wc one") + "</sns:DNSResponse><sns:Unknown/><DNSResponse>" +
        response("two.example.com", "", "aaaa", "pc two") + "</DNSResponse></env:Body><Body><x:DNSResponse>" +
        response("three.example.com", "192.0.2.3", "a", "email three") +
        "</x:DNSResponse></Body></env:Envelope>\r\n"));
    EXPECT_EQ(delivered, (std::vector<std::string>{"w|one|a|one.example.com|192.0.2.1", "p|two|aaaa|two.example.com|",
                                                   "e|three|a|three.example.com|192.0.2.3"}));
}

// The client's side of the exchange: what each answer makes it do, and the
// questions it sends on the way.
TEST_F(dns_link, a_waiting_client_connects_asks_for_aaaa_or_gives_up)
{
    mutex_guard control(ctrl_run_mutex);
    using step = dns_waiting::step;
    const str host("web.example.com");
    const str routing("wc https:web.example.com:443");
    const std::string a_question =
        "<sns:DNSRequest><Adr>web.example.com</Adr><Type>a</Type><Arg>wc https:web.example.com:443</Arg>"
        "</sns:DNSRequest>";
    const std::string aaaa_question =
        "<sns:DNSRequest><Adr>web.example.com</Adr><Type>aaaa</Type><Arg>wc https:web.example.com:443</Arg>"
        "</sns:DNSRequest>";
    struct answer {
        const char* type;
        const char* host;
        const char* result;
        step expected;
        const char* address;
    };
    struct row {
        const char* name;
        std::vector<answer> answers;
        std::vector<std::string> questions;  // sent after the first A question
        bool still_waiting;
    } rows[] = {
        {"an address at once", {{"a", "web.example.com", "192.0.2.1", step::connect, "192.0.2.1"}}, {}, false},
        {"only AAAA records",
         {{"a", "web.example.com", "", step::asked_again, ""},
          {"aaaa", "web.example.com", "[2001:db8::7]", step::connect, "[2001:db8::7]"}},
         {aaaa_question},
         false},
        {"no records at all",
         {{"a", "web.example.com", "", step::asked_again, ""}, {"aaaa", "web.example.com", "", step::failed, ""}},
         {aaaa_question},
         false},
        {"an answer to another host or type is not this question's",
         {{"a", "other.example.com", "192.0.2.1", step::ignored, ""},
          {"aaaa", "web.example.com", "[::1]", step::ignored, ""},
          {"srv", "web.example.com", "", step::ignored, ""}},
         {},
         true},
        {"the A answer late, once AAAA is asked",
         {{"a", "web.example.com", "", step::asked_again, ""}, {"a", "web.example.com", "192.0.2.1", step::ignored, ""}},
         {aaaa_question},
         true},
        {"answers after the end change nothing",
         {{"a", "web.example.com", "192.0.2.1", step::connect, "192.0.2.1"},
          {"a", "web.example.com", "192.0.2.2", step::ignored, ""}},
         {},
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dns_waiting client;
        ASSERT_TRUE(client.ask(host, routing));
        EXPECT_TRUE(client.waiting());
        EXPECT_EQ(commands(), std::vector<std::string>{a_question});
        for (const answer& a : r.answers) {
            str address("stale");
            EXPECT_EQ(client.answer(str(a.type), str(a.host), str(a.result), address), a.expected) << a.type;
            EXPECT_EQ(text_of(address), a.address);
        }
        EXPECT_EQ(commands(), r.questions);
        EXPECT_EQ(client.waiting(), r.still_waiting);
    }

    dns_waiting reset;
    ASSERT_TRUE(reset.ask(host, routing));
    reset.stop();
    str address;
    EXPECT_EQ(reset.answer(str("a"), host, str("192.0.2.1"), address), step::ignored);
    dns_waiting nameless;
    EXPECT_FALSE(nameless.ask(str(), routing));
    EXPECT_FALSE(nameless.waiting());
    EXPECT_EQ(commands(), std::vector<std::string>{a_question});
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
