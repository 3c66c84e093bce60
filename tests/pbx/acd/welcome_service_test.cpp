// The queue's welcome notices: where each setting sends them and in which
// form, the call's data in the JSON and SOAP bodies (read back by the JSON
// reader and xmllint, hostile callers included), and no request at all for
// a queue without a service.
#include "pbx/acd/welcome_service.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "clients/http_client.h"
#include "core/json/json.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/web_requests_offered.h"
#include "tests/support/xml_lint.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A loopback port this test holds open for as long as it lives: the request
// the client connects with lands in its backlog, never at a service that
// happens to listen on a fixed port.
struct owned_port {
    owned_port()
    {
        descriptor = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (descriptor >= 0 && bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(descriptor, 4) == 0 && getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~owned_port()
    {
        if (descriptor >= 0) close(descriptor);
    }
    owned_port(const owned_port&) = delete;
    owned_port& operator=(const owned_port&) = delete;
    int descriptor = -1;
    int port = 0;
};

class welcome_service : public acd_fixture {};

TEST(welcome_target, the_scheme_of_the_setting_chooses_transport_and_form)
{
    const std::string soap = "SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const struct {
        const char* setting;
        const char* url;
        bool json;
    } cases[] = {
        {"json://svc.example.test:8080/queue", "http://svc.example.test:8080/queue", true},
        {"jsons:svc.example.test/queue", "https://svc.example.test/queue", true},
        {"soap://svc.example.test/ivr", "http://svc.example.test/ivr", false},
        {"soaps:///svc.example.test", "https://svc.example.test", false},
        {"https://svc.example.test/w", "https://svc.example.test/w", false},
        {"svc.example.test", "svc.example.test", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.setting);
        const acd_welcome_target target = acd_welcome_target_of(str(each.setting));
        EXPECT_EQ(text_of(target.url), each.url);
        EXPECT_EQ(target.json, each.json);
        EXPECT_EQ(text_of(target.headers), each.json ? json : soap);
    }
}

TEST_F(welcome_service, a_notice_carries_the_calls_data_in_either_form)
{
    const int queue = make_queue("sales");
    const int call = queue_call(queue, "waiting", 100);
    // A percent-decoded display name can hold a control byte, which XML
    // cannot carry even escaped.
    cobjs.set(call, cobjs_col::from, str("\"Eve \x01\\\"<&>\" <sip:+19785550100@carrier.test>"), false);
    cobjs.set(call, cobjs_col::ia, str(carl, 1), false);
    cobjs.set(call, cobjs_col::i3, str(dora, 1), false);
    cobjs.set(call, cobjs_col::i7, (atimestamp::now() - 65000).get_string(), false);
    acd_welcome_element element;
    acd_welcome_fill(element, call, str());
    EXPECT_EQ(text_of(element.state), "waiting");
    EXPECT_EQ(text_of(element.extension), "41");
    EXPECT_EQ(text_of(element.agent), "42");
    EXPECT_GE(element.duration, 65);
    EXPECT_LE(element.duration, 66);
    acd_welcome_fill(element, call, str("terminated"));
    EXPECT_EQ(text_of(element.state), "terminated");
    element.reason = "hw";

    const json notice(acd_welcome_request_json(str("sales"), element));
    EXPECT_EQ(text_of(notice.member_string(str("acd"))), "sales");
    EXPECT_EQ(notice.member_string(str("callid")), cobjs.get(call, cobjs_col::id));
    EXPECT_EQ(notice.member_string(str("from")), cobjs.get(call, cobjs_col::from));
    EXPECT_EQ(notice.member_int(str("duration")), element.duration);
    EXPECT_EQ(text_of(notice.member_string(str("state"))), "terminated");
    EXPECT_EQ(text_of(notice.member_string(str("reason"))), "hw");

    const std::string body = text_of(acd_welcome_request_body(str("sales"), element));
    EXPECT_TRUE(xmllint_accepts(body)) << body;
    EXPECT_NE(body.find("<sns:ACDWelcome><Queue>sales</Queue><Element><CallID>"), std::string::npos) << body;
    EXPECT_NE(body.find("<From>&quot;Eve \\&quot;&lt;&amp;&gt;&quot;"), std::string::npos) << body;
    EXPECT_NE(body.find("<State>terminated</State><Extension>41</Extension><Agent>42</Agent><Reason>hw</Reason>"),
              std::string::npos)
        << body;
    // Empty values are left out of the SOAP element, not of the JSON object.
    element.reason = str();
    element.agent = str();
    const std::string plain = text_of(acd_welcome_request_body(str("sales"), element));
    EXPECT_EQ(plain.find("<Reason>"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("<Agent>"), std::string::npos) << plain;
    EXPECT_TRUE(json(acd_welcome_request_json(str("sales"), element)).has_string(str("reason")));

    // Redirected at the start, before it entered the queue: no waiting time.
    cobjs.set(call, cobjs_col::i7, str(), false);
    acd_welcome_fill(element, call, str());
    EXPECT_EQ(element.duration, 0);
}

TEST_F(welcome_service, only_a_queue_that_names_a_service_posts)
{
    const owned_port service;
    ASSERT_NE(service.port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(service.port);
    const int quiet = make_queue("quiet");
    const int told = make_queue("told", {{acds_col::soap_welcome, ("jsons://" + address + "/notice").c_str()}});
    acd_welcome_request(quiet, queue_call(quiet, "waiting", 100), str("waiting"), str());
    EXPECT_EQ(web_requests_offered_to(address), 0);
    acd_welcome_request(told, queue_call(told, "waiting", 100), str("waiting"), str());
    EXPECT_EQ(web_requests_offered_to(address), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
