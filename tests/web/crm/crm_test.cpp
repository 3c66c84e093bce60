// The CRM link step by step, its requests taken at the HTTP client's door
// and its answers fed back: the JSON REST chain (login, call record, contact
// search, relation) with its durations and its query kept to dialling
// characters, the hosted service's login, Bearer query and task, escaping,
// and secrets kept out of the log.
#include "web/crm/crm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "crypto/md5.h"
#include "web/crm/crm_rest.h"
#include "web/crm/crm_soap.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_request_recorder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<taken_web_request>& offered = taken_web_requests();

std::string url_decoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The method and the decoded rest_data of a REST call's path.
std::string method_of(const taken_web_request& request)
{
    const size_t at = request.path.find("?method=");
    return at == std::string::npos ? "" : request.path.substr(at + 8, request.path.find('&', at) - at - 8);
}
std::string rest_data_of(const taken_web_request& request)
{
    const size_t at = request.path.find("&rest_data=");
    return at == std::string::npos ? "" : url_decoded(request.path.substr(at + 11));
}

class crm_link : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        offered.clear();
        crm_objects.clear();
        crm_web_sender = take_web_request;
        domain = make_domain("example.test");
        anna = make_extension(domain, {"40"});
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        crm_web_sender = send_web_request;
        crm_objects.clear();
        accounts_fixture::TearDown();
    }

    void report(const char* type, const char* number, const char* duration = "0", bool end = false)
        REQUIRES(ctrl_run_mutex)
    {
        crm_report_call(domain, anna, str("agent"), str("pa\"ss"), str(type[0] == 's' || type[0] == 0
                                                                             ? "https://login.example.test"
                                                                             : "https://crm.example.test/service/v4/rest.php"),
                        str(number), str("Inbound"), str(duration), str(), end, str(type));
    }
    // Answers the last request and returns how many followed.
    size_t answer(const std::string& body, int status = 200) REQUIRES(ctrl_run_mutex)
    {
        return answer_last_web_request(status, body);
    }
    std::string all_log() const
    {
        std::string lines;
        for (const auto& entry : log.entries()) lines += text_of(entry.text) + "\n";
        return lines;
    }

    system_log_capture log{{log_category::WEBCLIENT}};
    int domain = 0;
    int anna = 0;
};

}  // namespace

TEST_F(crm_link, a_rest_crm_gets_login_call_record_contact_search_and_relation)
{
    report("rest", "2125550100");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].scheme, "https");
    EXPECT_EQ(offered[0].address, "crm.example.test:443");
    EXPECT_EQ(offered[0].method, "POST");
    EXPECT_EQ(method_of(offered[0]), "login");
    EXPECT_EQ(rest_data_of(offered[0]), "{\"user_auth\":{\"user_name\":\"agent\",\"password\":\"" +
                                            text_of(md5_hex(str("pa\"ss"))) + "\"}}");
    // The rest_data is percent-encoded: no quote or brace in the path.
    EXPECT_EQ(offered[0].path.find_first_of("\"{} "), std::string::npos);

    ASSERT_EQ(answer("{\"id\":\"sess-77\",\"name_value_list\":{\"user_id\":{\"name\":\"user_id\",\"value\":\"u-5\"}}}"),
              1u);
    EXPECT_EQ(method_of(offered.back()), "set_entry");
    const json record(value_of(rest_data_of(offered.back())));
    EXPECT_EQ(text_of(record.member_string(str("session"))), "sess-77");
    EXPECT_EQ(text_of(record.member_string(str("module_name"))), "Calls");
    const json& fields = record.member_object(str("name_value_list"));
    EXPECT_EQ(text_of(fields.member_object(str("name")).member_string(str("value"))), "2125550100");
    EXPECT_EQ(text_of(fields.member_object(str("direction")).member_string(str("value"))), "Inbound");
    EXPECT_EQ(text_of(fields.member_object(str("assigned_user_id")).member_string(str("value"))), "u-5");
    EXPECT_FALSE(fields.has_object(str("id")));

    ASSERT_EQ(answer("{\"id\":\"call-9\"}"), 1u);
    EXPECT_EQ(method_of(offered.back()), "get_entry_list");
    EXPECT_NE(rest_data_of(offered.back()).find("\"query\":\"contacts.phone_work='2125550100'\""), std::string::npos);

    ASSERT_EQ(answer("{\"entry_list\":[{\"id\":\"contact-3\",\"name_value_list\":{\"phone_work\":{\"name\":"
                     "\"phone_work\",\"value\":\"2125550100\"}}}]}"),
              1u);
    EXPECT_EQ(method_of(offered.back()), "set_relationship");
    EXPECT_EQ(rest_data_of(offered.back()), "{\"session\":\"sess-77\",\"module_name\":\"Contacts\",\"module_id\":"
                                            "\"contact-3\",\"link_field_name\":\"calls\",\"related_ids\":[\"call-9\"]}");
    EXPECT_EQ(answer("{}"), 0u);

    // Neither the password hash nor the session reaches the log.
    const std::string lines = all_log();
    EXPECT_EQ(lines.find(text_of(md5_hex(str("pa\"ss")))), std::string::npos) << lines;
    EXPECT_EQ(lines.find("sess-77"), std::string::npos) << lines;
    EXPECT_NE(lines.find("CRM send: https://crm.example.test/service/v4/rest.php?method=login&input_type=json&"
                         "response_type=json&rest_data={\"user_auth\":{\"user_name\":\"agent\",\"password\":\"***\"}}"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("CRM: login response: sessionId=*** userId=u-5"), std::string::npos) << lines;
}

TEST_F(crm_link, a_contact_search_takes_only_dialling_characters_and_a_different_phone_relates_nothing)
{
    report("rest", "21'2\\\"55) OR 1=1 --#*+");
    answer("{\"id\":\"s\"}");
    answer("{\"id\":\"c\"}");
    ASSERT_EQ(method_of(offered.back()), "get_entry_list");
    const std::string query = rest_data_of(offered.back());
    EXPECT_NE(query.find("\"query\":\"contacts.phone_work='2125511#*+'\""), std::string::npos) << query;
    // The call record still names the number as it came, JSON-escaped.
    const json record(value_of(rest_data_of(offered[1])));
    EXPECT_EQ(text_of(record.member_object(str("name_value_list")).member_object(str("name")).member_string(
                  str("value"))),
              "21'2\\\"55) OR 1=1 --#*+");
    EXPECT_EQ(answer("{\"entry_list\":[{\"id\":\"x\",\"name_value_list\":{\"phone_work\":{\"value\":\"212 55\"}}}]}"),
              0u);
    EXPECT_TRUE(crm_objects.get(str::sprintf("%d:%d", str::make_arg(domain), str::make_arg(anna))).contact_id.empty());

    // No number: the chain ends after the call record.
    offered.clear();
    report("rest", "");
    answer("{\"id\":\"s\"}");
    EXPECT_EQ(answer("{\"id\":\"c\"}"), 0u);
}

TEST_F(crm_link, talking_time_is_written_in_hours_and_minutes_and_the_final_report_updates_the_record)
{
    struct timing {
        const char* duration;
        const char* hours;
        const char* minutes;
    };
    for (const timing& t : {timing{"3725000", "1", "2"}, timing{"59999", "0", "0"}, timing{"10740000", "2", "59"}}) {
        crm_objects.clear();
        offered.clear();
        report("rest", "", t.duration, false);
        answer("{\"id\":\"s\"}");
        const json fields = json(value_of(rest_data_of(offered.back()))).member_object(str("name_value_list"));
        EXPECT_EQ(text_of(fields.member_object(str("duration_hours")).member_string(str("value"))), t.hours);
        EXPECT_EQ(text_of(fields.member_object(str("duration_minutes")).member_string(str("value"))), t.minutes);
    }
    // A record stored by an earlier report is updated at the end with time.
    crm_objects.clear();
    report("rest", "", "0", false);
    answer("{\"id\":\"s\"}");
    answer("{\"id\":\"rec-1\"}");
    report("rest", "", "61000", true);
    answer("{\"id\":\"s2\"}");
    const json update = json(value_of(rest_data_of(offered.back()))).member_object(str("name_value_list"));
    EXPECT_EQ(text_of(update.member_object(str("id")).member_string(str("value"))), "rec-1");
    // At the end without talking time a new record is made.
    report("rest", "", "0", true);
    answer("{\"id\":\"s3\"}");
    EXPECT_FALSE(json(value_of(rest_data_of(offered.back()))).member_object(str("name_value_list")).has_object(str("id")));
}

TEST_F(crm_link, the_hosted_service_gets_a_soap_login_a_bearer_query_and_a_task)
{
    crm_report_call(domain, anna, str("a&b<c>"), str("p]]>&"), str("https://login.example.test"), str("2125550100"),
                    str("Outbound"), str("0"), str(), false, str());
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].address, "login.example.test:443");
    EXPECT_EQ(offered[0].path, "/services/Soap/u/34.0");
    EXPECT_EQ(offered[0].headers, "SOAPAction: anything\r\nContent-Type: text/xml\r\n");
    EXPECT_NE(offered[0].body_text().find("<username>a&amp;b&lt;c&gt;</username><password>p]]&gt;&amp;</password>"),
              std::string::npos)
        << offered[0].body_text();

    ASSERT_EQ(answer("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Body>"
                     "<loginResponse><result><metadataServerUrl>x</metadataServerUrl><serverUrl>"
                     "http://eu1.example.test:8443/services/Soap/u/34.0/00D</serverUrl><sessionId>00D!tok</sessionId>"
                     "</result></loginResponse></soapenv:Body></soapenv:Envelope>"),
              1u);
    const taken_web_request& query = offered.back();
    EXPECT_EQ(query.method, "GET");
    EXPECT_EQ(query.address, "eu1.example.test:8443");
    EXPECT_EQ(query.scheme, "https");
    EXPECT_EQ(query.headers,
              "SOAPAction: anything\r\nAuthorization: Bearer 00D!tok\r\nContent-Type: application/json\r\n");
    EXPECT_NE(query.path.find("WHERE+Phone='(212)+555-0100'+OR+MobilePhone='(212)+555-0100'"), std::string::npos)
        << query.path;

    ASSERT_EQ(answer("{\"totalSize\":1,\"records\":[{\"Id\":\"003\\\"x\",\"AccountId\":\"001\",\"Name\":\"N\"}]}"), 1u);
    const taken_web_request& task = offered.back();
    EXPECT_EQ(task.method, "POST");
    EXPECT_EQ(task.path, "/services/data/v34.0/sobjects/Task");
    const json body(task.body);
    EXPECT_EQ(text_of(body.member_string(str("WhoId"))), "003\"x");
    EXPECT_EQ(text_of(body.member_string(str("WhatId"))), "001");
    EXPECT_EQ(text_of(body.member_string(str("Subject"))), "Outbound Call");
    EXPECT_EQ(text_of(body.member_string(str("CallType"))), "Outbound");
    EXPECT_EQ(answer("{\"id\":\"00T\",\"success\":true}"), 0u);
    EXPECT_EQ(all_log().find("00D!tok"), std::string::npos) << all_log();

    // The final report only logs in; a fault answer ends the exchange.
    offered.clear();
    crm_report_call(domain, anna, str("u"), str("p"), str("https://login.example.test"), str("2125550100"),
                    str("Outbound"), str("5000"), str(), true, str("sf"));
    EXPECT_EQ(answer("<soapenv:Envelope><soapenv:Body><loginResponse><result><serverUrl>https://h/x</serverUrl>"
                     "<sessionId>s</sessionId></result></loginResponse></soapenv:Body></soapenv:Envelope>"),
              0u);
    crm_report_call(domain, anna, str("u"), str("p"), str("https://login.example.test"), str("2125550100"),
                    str("Outbound"), str("0"), str(), false, str("sf"));
    EXPECT_EQ(answer("<soapenv:Envelope><soapenv:Body><soapenv:Fault><faultcode>INVALID_LOGIN</faultcode>"
                     "</soapenv:Fault></soapenv:Body></soapenv:Envelope>"),
              0u);
}

TEST_F(crm_link, query_numbers_are_written_by_their_length)
{
    struct case_ {
        const char* normalized;
        const char* written;
    };
    for (const case_& c : {case_{"2125550100", "(212)+555-0100"}, case_{"+12125550100", "%2b12125550100"},
                           case_{"555", "555"}})
        EXPECT_EQ(text_of(crm_soap_query_number(str(c.normalized))), c.written) << c.normalized;
    EXPECT_EQ(text_of(crm_query_number(str("+1 (212) 555-0100 ext.*9#'"))), "+12125550100*9#");
}

TEST_F(crm_link, answers_without_a_stored_exchange_are_only_logged)
{
    EXPECT_FALSE(crm_objects.get(str("7:7")).valid_object());
    EXPECT_EQ(crm_objects.count(str("7:7")), 1u);
    crm_login_response(str("7:7"), str(), str(), 200, str("{}"), {});
    EXPECT_TRUE(offered.empty());
    EXPECT_TRUE(log.has("CRM: Could not find valid response object for corresponding request."));
}

TEST_F(crm_link, add_to_crm_from_the_web_client_uses_the_accounts_own_settings_and_type)
{
    const int ext = users.get(anna, users_col::id).to_int();
    extensions.set(ext, extensions_col::crm_username, str("agent"), false);
    extensions.set(ext, extensions_col::crm_password, str("pw"), false);
    extensions.set(ext, extensions_col::crm_address, str("https://crm.example.test/rest.php"), false);
    extensions.set(ext, extensions_col::crm_type, str("rest"), false);
    crm_add_call_from_web(domain, anna, str("2125550100"), str("Called \"back\""), str("Outbound"), str("65000"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(method_of(offered[0]), "login");
    answer("{\"id\":\"s\"}");
    const json fields = json(value_of(rest_data_of(offered.back()))).member_object(str("name_value_list"));
    EXPECT_EQ(text_of(fields.member_object(str("description")).member_string(str("value"))), "Called \"back\"");
    EXPECT_EQ(text_of(fields.member_object(str("duration_minutes")).member_string(str("value"))), "1");

    // With the type empty the hosted service is asked.
    extensions.set(ext, extensions_col::crm_type, str(), false);
    offered.clear();
    crm_add_call_from_web(domain, anna, str("2125550100"), str(), str("Inbound"), str());
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].path, "/rest.php/services/Soap/u/34.0");
}

}  // namespace VANTREL_TEST_FILE_ID
