// The router's doors to REST, SOAP, the JSON actions and provisioning: what
// each service is handed, which clients SOAP and JSON trust, the session a
// SOAP request runs with, and the 404 of a service that is not installed.
#include "web/server/api_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/encoding.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/web/server/api_test_connection.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using api_test::body_of;
using api_test::header_of;
using api_test::status_of;
using api_test::test_connection;

// What the services were handed, one line per call.
std::string calls;

std::string text(const str& value)
{
    return text_of(value);
}

class api_entries : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        calls.clear();
        api_service_hooks = api_service_duties{};
    }
    void TearDown() override
    {
        api_service_hooks = api_service_duties{};
        http_sessions.clear();
        bw_clear_all();
        accounts_fixture::TearDown();
    }
};

str basic(const char* credentials)
{
    return str("Basic ") + base64_encode(str(credentials), 2147483647);
}

void record_rest(http_request& connection, const str& method, const str& resource, const str& body,
                 const str& content_type, const str& host) REQUIRES(ctrl_run_mutex)
{
    calls += "rest " + text(method) + " " + text(resource) + " [" + text(body) + "] [" + text(content_type) + "] [" +
             text(host) + "]\n";
    connection.send_response(201, str("Created"), str("application/json"), str("{}"));
}

void record_soap(session& web_session, const str& body, int& code, str& reason, str& reply)
{
    calls += "soap type " + std::to_string(int(web_session.type)) + " domain " +
             text(web_session.variable("domain")) + " code " + std::to_string(code) + " reason [" + text(reason) +
             "] body " + text(body) + "\n";
    code = 500;
    reason = str("Server Error");
    reply = str("<fault/>");
}

void record_json(http_request&, int session_type, const str& body, int& code, str& reason, str& reply)
{
    calls += "json type " + std::to_string(session_type) + " code " + std::to_string(code) + " reason [" +
             text(reason) + "] body " + text(body) + "\n";
    code = 404;
    reason = str("Not Found");
    reply = str("{\"action\":\"none\"}");
}

void record_provisioning(http_request& connection, const str& file, const str& request_text,
                         const std::map<str, str>& parameters) REQUIRES(ctrl_run_mutex)
{
    calls += "prov domain " + std::to_string(connection.domain) + " file " + text(file) + " request [" +
             text(request_text) + "]";
    for (const auto& [name, value] : parameters) calls += " " + text(name) + "=" + text(value);
    calls += "\n";
    connection.send_response(200, str("Ok"), str("text/plain"), str("cfg"));
}

TEST_F(api_entries, rest_is_handed_the_content_type_and_host_as_the_service_compares_them)
{
    api_service_hooks.handle_rest_request = record_rest;
    const struct {
        const char* head;
        const char* content_type;
        const char* host;
    } cases[] = {
        {"POST /rest/x HTTP/1.1\r\nHost:  PBX.Example:8080 \r\nContent-Type: Application/XML ; charset=utf-8\r\n\r\n",
         "application/xml", "pbx.example:8080"},
        // Only the long name counts here, unlike the router's own content
        // type.
        {"POST /rest/x HTTP/1.1\r\nc: application/json\r\n\r\n", "", ""},
        {"POST /rest/x HTTP/1.1\r\ncontent-type:\tTEXT/plain\r\nhost: a.example\r\n\r\n", "text/plain", "a.example"},
    };
    for (const auto& c : cases) {
        calls.clear();
        test_connection client;
        client.head(c.head);
        rest_hand_off(client.request, str("POST"), str("rest/a/b"), str("{\"a\":1}"));
        EXPECT_EQ(calls, std::string("rest POST rest/a/b [{\"a\":1}] [") + c.content_type + "] [" + c.host + "]\n");
        EXPECT_EQ(status_of(client.reply()), "HTTP/1.1 201 Created") << c.head;
    }
}

TEST_F(api_entries, a_door_whose_service_is_missing_answers_404)
{
    set_registry_value(setting::soap_trusted_ip, str("127.0.0.1"));
    const struct {
        const char* name;
        void (*call)(http_request&);
    } doors[] = {
        {"rest", [](http_request& r) REQUIRES(ctrl_run_mutex) { rest_hand_off(r, str("GET"), str("rest/x"), str()); }},
        {"soap", [](http_request& r) REQUIRES(ctrl_run_mutex) { EXPECT_TRUE(soap_hand_off(r, str("<a/>"))); }},
        {"json", [](http_request& r) REQUIRES(ctrl_run_mutex) { json_hand_off(r, str("{}")); }},
        {"provisioning",
         [](http_request& r) REQUIRES(ctrl_run_mutex) {
             provisioning_hand_off(r, str("prov/x.cfg"), str(), str("GET /prov/x.cfg HTTP/1.1\r\n\r\n"));
         }},
    };
    for (const auto& door : doors) {
        test_connection client;
        client.head("GET /x HTTP/1.1\r\nHost: pbx.example\r\n\r\n");
        door.call(client.request);
        const std::string reply = client.reply();
        EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found") << door.name;
        EXPECT_EQ(header_of(reply, "Content-Length"), "0") << door.name;
    }
}

// The trust rule at the SOAP door: address entries (a single address, a
// prefix, "localhost" for the loopback address) admit the peer, a
// credential entry admits Basic credentials from any address.
TEST_F(api_entries, soap_is_answered_only_for_a_trusted_client)
{
    api_service_hooks.handle_soap_request = record_soap;
    const struct {
        const char* list;
        const char* peer;
        const char* authorization;
        bool trusted;
    } cases[] = {
        {"127.0.0.5", "127.0.0.5", "", true},
        {"127.0.0.5", "127.0.0.6", "", false},
        {"127.0.0.64/26", "127.0.0.127", "", true},
        {"127.0.0.64/26", "127.0.0.128", "", false},
        {"127.0.0.64/26", "127.0.0.63", "", false},
        {"localhost", "127.0.0.1", "", true},
        {"localhost", "127.0.0.2", "", false},
        {"127.0.0.5 api:s3cret", "127.0.0.9", "api:s3cret", true},
        {"127.0.0.5 api:s3cret", "127.0.0.9", "api:s3cre", false},
        {"127.0.0.5 api:s3cret", "127.0.0.9", "api:s3cretX", false},
        // An address entry is no password, and a password is no address.
        {"127.0.0.5", "127.0.0.9", "127.0.0.5", false},
        {"", "127.0.0.1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.peer + " / " + c.authorization);
        set_registry_value(setting::soap_trusted_ip, str(c.list));
        calls.clear();
        system_log_capture log({log_category::SOAP});
        test_connection client(c.peer);
        std::string head = "POST /soap HTTP/1.1\r\nHost: pbx.example\r\nContent-Type: text/xml\r\n";
        if (*c.authorization) head += "Authorization: " + text(basic(c.authorization)) + "\r\n";
        client.head(head + "\r\n");
        EXPECT_EQ(soap_hand_off(client.request, str("<Call/>")), c.trusted);
        if (c.trusted) {
            EXPECT_EQ(calls, "soap type 0 domain  code 200 reason [] body <Call/>\n");
            const std::string reply = client.reply();
            EXPECT_EQ(status_of(reply), "HTTP/1.1 500 Server Error");
            EXPECT_EQ(header_of(reply, "Content-Type"), "application/xml");
            EXPECT_EQ(body_of(reply), "<fault/>");
        } else {
            EXPECT_EQ(calls, "");
            EXPECT_FALSE(client.sent_anything());
            EXPECT_EQ(log.level_in(log_category::SOAP, std::string("SOAP: Request from untrusted IP address ") + c.peer),
                      2);
        }
        bw_clear_all();
    }
}

TEST_F(api_entries, a_trusted_soap_request_runs_with_its_live_session_or_as_super_administrator_once)
{
    api_service_hooks.handle_soap_request = record_soap;
    set_registry_value(setting::soap_trusted_ip, str("127.0.0.1"));
    session& stored = http_sessions[str("s1")];
    stored.type = session::domain_admin;
    stored.variables[str("domain")] = str("7");

    {
        system_log_capture log({log_category::SOAP});
        test_connection client;
        client.head("POST /soap HTTP/1.1\r\nContent-Type: text/xml\r\n\r\n");
        client.request.session_id = str("s1");
        EXPECT_TRUE(soap_hand_off(client.request, str("<A/>")));
        EXPECT_EQ(calls, "soap type 2 domain 7 code 200 reason [] body <A/>\n");
        EXPECT_EQ(log.level_in(log_category::SOAP, "SOAP: Request from IP address 127.0.0.1 without a session"), -1);
    }
    {
        // An id that names no session is no session; the one made for the
        // request is not stored.
        calls.clear();
        system_log_capture log({log_category::SOAP});
        test_connection client;
        client.head("POST /soap HTTP/1.1\r\nContent-Type: text/xml\r\n\r\n");
        client.request.session_id = str("gone");
        EXPECT_TRUE(soap_hand_off(client.request, str("<B/>")));
        EXPECT_EQ(calls, "soap type 0 domain  code 200 reason [] body <B/>\n");
        EXPECT_EQ(log.level_in(log_category::SOAP, "SOAP: Request from IP address 127.0.0.1 without a session"), 8);
        EXPECT_EQ(http_sessions.size(), 1u);
    }
    {
        // An empty body asks nothing of the service: 200 with nothing else.
        calls.clear();
        test_connection client;
        client.head("POST /soap HTTP/1.1\r\nContent-Type: text/xml\r\n\r\n");
        EXPECT_TRUE(soap_hand_off(client.request, str()));
        EXPECT_EQ(calls, "");
        EXPECT_EQ(client.reply(), "HTTP/1.1 200 \r\nContent-Type: application/xml\r\nContent-Length: 0\r\n\r\n");
    }
}

TEST_F(api_entries, json_actions_run_for_a_trusted_client_or_a_logged_in_session_only)
{
    api_service_hooks.handle_json_action = record_json;
    set_registry_value(setting::soap_trusted_ip, str("127.0.0.1 api:s3cret"));
    for (const auto& [id, type] : {std::pair{"admin", session::system_admin}, std::pair{"user", session::user},
                                   std::pair{"visitor", session::not_logged_in}})
        http_sessions[str(id)].type = type;
    const struct {
        const char* peer;
        const char* session_id;
        const char* authorization;
        const char* passed;  // the session type the service sees; null: refused
    } cases[] = {
        {"127.0.0.1", "", "", "0"},
        {"127.0.0.1", "user", "", "0"},
        {"127.0.0.9", "", "api:s3cret", "0"},
        {"127.0.0.9", "admin", "", "1"},
        {"127.0.0.9", "user", "", "3"},
        {"127.0.0.9", "visitor", "", nullptr},
        {"127.0.0.9", "", "", nullptr},
        {"127.0.0.9", "unknown", "", nullptr},
        {"127.0.0.9", "", "api:guess", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " / " + c.session_id + " / " + c.authorization);
        calls.clear();
        system_log_capture log({log_category::SOAP});
        test_connection client(c.peer);
        std::string head = "POST /x HTTP/1.1\r\nContent-Type: application/json; charset=utf-8\r\n";
        if (*c.authorization) head += "Authorization: " + text(basic(c.authorization)) + "\r\n";
        client.head(head + "\r\n");
        client.request.session_id = str(c.session_id);
        json_hand_off(client.request, str("{\"action\":\"x\"}"));
        const std::string reply = client.reply();
        EXPECT_EQ(log.level_in(log_category::SOAP, std::string("Received JSON from ") + c.peer), 9);
        if (c.passed) {
            EXPECT_EQ(calls, std::string("json type ") + c.passed + " code 200 reason [Ok] body {\"action\":\"x\"}\n");
            EXPECT_EQ(reply,
                      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n"
                      "{\"action\":\"none\"}");
        } else {
            EXPECT_EQ(calls, "");
            EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Forbidden");
            EXPECT_EQ(header_of(reply, "Content-Type"), "application/json");
        }
        bw_clear_all();
    }
}

TEST_F(api_entries, provisioning_takes_the_domain_of_the_host_and_hands_on_the_file_and_the_request)
{
    api_service_hooks.serve_provisioning_request = record_provisioning;
    const int tenant = make_domain("tenant.example");
    const struct {
        const char* target;
        const char* resource;
        const char* host;
        int domain;
        const char* file;
    } cases[] = {
        {"/prov/x.cfg", "prov/x.cfg", "tenant.example", tenant, "x.cfg"},
        {"/provisioning/a/b.xml?mac=0004f2", "provisioning/a/b.xml", "TENANT.example", tenant, "a/b.xml"},
        // The port is part of the name looked up.
        {"//prov/x.cfg", "prov/x.cfg", "tenant.example:8080", 0, "x.cfg"},
        {"/prov", "prov", "other.example", 0, ""},
    };
    for (const auto& c : cases) {
        calls.clear();
        test_connection client;
        const std::string message = std::string("GET ") + c.target +
                                    " HTTP/1.1\r\nHost: " + c.host + "\r\nUser-Agent: Phone/1.0\r\n\r\nB";
        client.head(message.substr(0, message.size() - 1));
        client.request.user_agent = str("Phone/1.0");
        client.request.domain = 99;
        // What the router parsed; the door's own names replace any of the
        // request's.
        client.request.args = {{str("mac"), str("0004f2")}, {str("host"), str("evil.example")}};
        provisioning_hand_off(client.request, str(c.resource), str("B"), value_of(message));
        EXPECT_EQ(client.request.domain, c.domain) << c.host;
        EXPECT_EQ(calls, "prov domain " + std::to_string(c.domain) + " file " + c.file + " request [" + message +
                             "] body=B host=" + c.host + " mac=0004f2 resource=" + c.target +
                             " user-agent=Phone/1.0\n");
        EXPECT_EQ(status_of(client.reply()), "HTTP/1.1 200 Ok");
    }
    // Without a name of its own the request falls to the domain carrying
    // "localhost".
    create_domain(names_of({"main.example", "localhost"}));
    test_connection client;
    client.head("GET /prov/x.cfg HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n");
    provisioning_hand_off(client.request, str("prov/x.cfg"), str(), str("GET /prov/x.cfg HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.request.domain, find_domain_exact(str("main.example")));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
