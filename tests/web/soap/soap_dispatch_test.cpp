// The SOAP envelope walk and the device requests behind it, over rows of
// the test's own: names with any prefix and letter case, what is not an
// envelope, who may act on which account, the answers' documents (each
// checked by xmllint) and the masking of secrets in logged bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/xml_lint.h"
#include "web/server/session.h"
#include "web/soap/soap_call_control.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string element(const std::string& xml, const std::string& name)
{
    const size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos) return std::string();
    const size_t start = open + name.size() + 2;
    return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

struct reply {
    int status = 200;
    std::string reason;
    std::string answer;
};

class soap_dispatch : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        other_domain = make_domain("other.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        foreign = make_extension(other_domain, {"40"});
    }

    reply post(session& requester, const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        reply result;
        str reason;
        str answer;
        handle_soap_request(requester, str(text.c_str()), result.status, reason, answer);
        result.reason = text_of(reason);
        result.answer = text_of(answer);
        return result;
    }

    session admin_session() const
    {
        session s;
        s.type = session::super_admin;
        return s;
    }
    session user_session(int account, int own_domain) const
    {
        session s;
        s.type = session::user;
        s.variables[str("user")] = str(account, 1);
        s.variables[str("domain")] = str(own_domain, 1);
        return s;
    }
    session domain_admin_session(int own_domain) const
    {
        session s;
        s.type = session::domain_admin;
        s.variables[str("domain")] = str(own_domain, 1);
        return s;
    }

    int domain = 0;
    int other_domain = 0;
    int anna = 0;
    int carl = 0;
    int foreign = 0;
};

TEST_F(soap_dispatch, request_names_match_by_local_name_in_any_case_and_prefix)
{
    set_extension_value(anna, extensions_col::dnd, str("true"));
    session admin = admin_session();
    const std::string device = "<device>40@pbx.example.test</device>";
    for (const std::string& text :
         {envelope("<getdonotdisturb>" + device + "</getdonotdisturb>"),
          envelope("<ns1:GetDoNotDisturb xmlns:ns1=\"urn:x\">" + device + "</ns1:GetDoNotDisturb>"),
          envelope("<GETDONOTDISTURB><ns:Device xmlns:ns=\"urn:y\">40@pbx.example.test</ns:Device></GETDONOTDISTURB>"),
          std::string("<S:envelope xmlns:S=\"urn:e\"><S:Header><invokeID>7</invokeID></S:Header><S:BODY>"
                      "<getdonotdisturb>" + device + "</getdonotdisturb></S:BODY></S:envelope>"),
          std::string("<!-- a client's comment --><Envelope><Body><getdonotdisturb>" + device +
                      "</getdonotdisturb></Body></Envelope>")}) {
        SCOPED_TRACE(text);
        const reply r = post(admin, text);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.reason, "Ok");
        EXPECT_EQ(element(r.answer, "csta:doNotDisturbOn"), "true");
        EXPECT_EQ(r.answer.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope", 0), 0u);
        EXPECT_TRUE(xmllint_accepts(r.answer)) << r.answer;
    }
}

TEST_F(soap_dispatch, what_is_no_envelope_or_names_no_request_leaves_the_preset_or_is_not_implemented)
{
    session admin = admin_session();
    struct {
        std::string text;
        int status;
        std::string reason;
    } cases[] = {
        {"<Envelopes><Body><getdonotdisturb/></Body></Envelopes>", 500, "Not Implemented"},
        {"<Body><getdonotdisturb><device>40@pbx.example.test</device></getdonotdisturb></Body>", 500,
         "Not Implemented"},
        {"not xml at all", 500, "Not Implemented"},
        {envelope(""), 200, ""},
        {envelope("<NoSuchRequest><device>40</device></NoSuchRequest>"), 200, ""},
        // A request element outside the Body is not a request.
        {"<Envelope><Header><getdonotdisturb><device>40@pbx.example.test</device></getdonotdisturb></Header>"
         "</Envelope>",
         200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const reply r = post(admin, c.text);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.answer, "");
    }
}

TEST_F(soap_dispatch, every_request_element_acts_and_the_last_one_answers)
{
    session admin = admin_session();
    const reply r = post(admin, envelope("<setdonotdisturb><device>40@pbx.example.test</device>"
                                         "<doNotDisturbOn>true</doNotDisturbOn></setdonotdisturb>"
                                         "<getdonotdisturb><device>41@pbx.example.test</device></getdonotdisturb>"));
    EXPECT_EQ(get_extension_value(anna, extensions_col::dnd), str("true"));
    EXPECT_EQ(element(r.answer, "csta:doNotDisturbOn"), "false");
}

// A session other than an administrator's reaches its own account, or its
// domain's as a domain administrator; anything else reads as an unknown
// device and changes nothing.
TEST_F(soap_dispatch, device_requests_act_only_on_accounts_the_session_may_reach)
{
    struct {
        const char* who;
        session requester;
        int account;
        const char* device;
        bool allowed;
    } cases[] = {
        {"administrator, other tenant", admin_session(), foreign, "40@other.example.test", true},
        {"user, own account", user_session(anna, domain), anna, "40@pbx.example.test", true},
        {"user, colleague", user_session(anna, domain), carl, "41@pbx.example.test", false},
        {"user, other tenant's 40", user_session(anna, domain), foreign, "40@other.example.test", false},
        {"domain administrator, own domain", domain_admin_session(domain), carl, "41@pbx.example.test", true},
        {"domain administrator, other domain", domain_admin_session(domain), foreign, "40@other.example.test", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.who);
        set_extension_value(c.account, extensions_col::dnd, str("false"));
        set_extension_value(c.account, extensions_col::cfa, str());
        const std::string device = std::string("<device>") + c.device + "</device>";
        const reply dnd = post(c.requester, envelope("<setdonotdisturb>" + device +
                                                     "<doNotDisturbOn>true</doNotDisturbOn></setdonotdisturb>"));
        const reply forward = post(c.requester, envelope("<setforwarding>" + device +
                                                         "<forwardingType>forwardImmediate</forwardingType>"
                                                         "<activateForward>true</activateForward>"
                                                         "<forwardDN>99</forwardDN></setforwarding>"));
        const reply read = post(c.requester, envelope("<getforwarding>" + device + "</getforwarding>"));
        if (c.allowed) {
            EXPECT_EQ(dnd.status, 200);
            EXPECT_EQ(get_extension_value(c.account, extensions_col::dnd), str("true"));
            EXPECT_EQ(get_extension_value(c.account, extensions_col::cfa), str("99"));
            EXPECT_EQ(element(read.answer, "csta:forwardDN"), "99");
        } else {
            for (const reply* r : {&dnd, &forward, &read}) {
                EXPECT_EQ(r->status, 500);
                EXPECT_EQ(r->reason, "invalidDeviceID");
                EXPECT_EQ(element(r->answer, "csta:operation"), "invalidDeviceID");
                EXPECT_NE(r->answer.find("<SOAP-ENV:Fault>"), std::string::npos);
                EXPECT_TRUE(xmllint_accepts(r->answer)) << r->answer;
            }
            EXPECT_EQ(get_extension_value(c.account, extensions_col::dnd), str("false"));
            EXPECT_EQ(get_extension_value(c.account, extensions_col::cfa), str());
        }
    }
}

TEST_F(soap_dispatch, forwarding_is_listed_and_set_by_its_three_types)
{
    session admin = admin_session();
    const std::string own = "<device>40@pbx.example.test</device>";
    auto list = [&] { return post(admin, envelope("<getforwarding>" + own + "</getforwarding>")).answer; };
    EXPECT_NE(list().find("<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus></csta:forwardListItem>"),
              std::string::npos);

    set_extension_value(anna, extensions_col::cfn, str("50"));
    set_extension_value(anna, extensions_col::cfn_timeout, str("20"));
    EXPECT_EQ(element(list(), "csta:forwardingType"), "forwardNoAns");
    EXPECT_EQ(element(list(), "csta:ringCount"), "4");

    set_extension_value(anna, extensions_col::cfa, str("51"));
    set_extension_value(anna, extensions_col::cfr, str("52"));
    EXPECT_EQ(element(list(), "csta:forwardingType"), "forwardImmediate");
    EXPECT_EQ(element(list(), "csta:forwardDN"), "52");
    EXPECT_EQ(list().find("forwardNoAns"), std::string::npos);

    const reply no_answer = post(admin, envelope("<setforwarding>" + own +
                                                 "<forwardingType>forwardNoAns</forwardingType>"
                                                 "<activateForward>true</activateForward><forwardDN>60</forwardDN>"
                                                 "<ringCount>3</ringCount></setforwarding>"));
    EXPECT_EQ(no_answer.status, 200);
    EXPECT_NE(no_answer.answer.find("<csta:SetForwardingResponse></csta:SetForwardingResponse>"), std::string::npos);
    EXPECT_EQ(get_extension_value(anna, extensions_col::cfn), str("60"));
    EXPECT_EQ(get_extension_value(anna, extensions_col::cfn_timeout), str("18"));
    EXPECT_GE(extlog.find(extlog_col::m, str("Call forward on timeout set to 60 after 18 seconds")), 1);

    const reply wrong_case = post(admin, envelope("<setforwarding>" + own +
                                                  "<forwardingType>forwardimmediate</forwardingType>"
                                                  "<activateForward>false</activateForward></setforwarding>"));
    EXPECT_EQ(wrong_case.status, 500);
    EXPECT_EQ(wrong_case.reason, "invalidForwardingType");
    EXPECT_EQ(get_extension_value(anna, extensions_col::cfa), str("51"));
}

TEST_F(soap_dispatch, call_requests_without_a_call_or_a_reachable_device_answer_faults)
{
    session admin = admin_session();
    session user = user_session(anna, domain);
    struct {
        session* requester;
        std::string body;
        std::string error;
    } cases[] = {
        {&admin, "<makecall><callingDevice>77@pbx.example.test</callingDevice>"
                 "<calledDirectoryNumber>41</calledDirectoryNumber></makecall>",
         "invalidCalledDeviceID"},
        {&admin, "<MakeCall><callingDevice>40@pbx.example.test</callingDevice></MakeCall>", "invalidCalledDeviceID"},
        // 40 has no phone registered: no call can be placed.
        {&admin, "<MakeCall><callingDevice>40@pbx.example.test</callingDevice>"
                 "<calledDirectoryNumber>41</calledDirectoryNumber></MakeCall>",
         "invalidDeviceState"},
        {&user, "<makecall><callingDevice>41@pbx.example.test</callingDevice>"
                "<calledDirectoryNumber>40</calledDirectoryNumber></makecall>",
         "invalidCalledDeviceID"},
        {&admin, "<ClearCall><callToBeCleared>no-such-call</callToBeCleared></ClearCall>",
         "invalidConnectionIdentifier"},
        {&user, "<DirectedPickup><requestingDevice>41@pbx.example.test</requestingDevice>"
                "<ringingUser>40</ringingUser></DirectedPickup>",
         "invalidCalledDeviceID"},
        {&admin, "<transfercall><callID>none</callID><deviceID>40</deviceID><domain>pbx.example.test</domain>"
                 "<transferredTo>41</transferredTo></transfercall>",
         "invalidCallID"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        const reply r = post(*c.requester, envelope(c.body));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.reason, "Internal Server Error");
        EXPECT_EQ(element(r.answer, "csta:operation"), c.error);
        EXPECT_TRUE(xmllint_accepts(r.answer)) << r.answer;
    }
}

// Every request that finds an account or a domain by its name answers a
// system administrator for a hidden domain as for one that does not exist,
// and changes nothing there; the super administrator still reaches it.
TEST_F(soap_dispatch, a_hidden_domain_is_answered_as_a_missing_one_to_a_system_administrator)
{
    domains.set(other_domain, domains_col::visible, str("false"), true);
    set_extension_value(foreign, extensions_col::dnd, str("false"));
    session system_admin;
    system_admin.type = session::system_admin;
    session super = admin_session();
    const struct {
        const char* what;
        std::string hidden;   // naming extension 40 of the hidden domain
        std::string missing;  // naming an extension or domain that is not there
    } cases[] = {
        {"do not disturb", "<setdonotdisturb><device>40@other.example.test</device>"
                           "<doNotDisturbOn>true</doNotDisturbOn></setdonotdisturb>",
         "<setdonotdisturb><device>77@other.example.test</device><doNotDisturbOn>true</doNotDisturbOn>"
         "</setdonotdisturb>"},
        {"forwarding", "<getforwarding><device>40@other.example.test</device></getforwarding>",
         "<getforwarding><device>77@other.example.test</device></getforwarding>"},
        {"extension parameter",
         "<SetExtensionParameterRequest><Extension>40@other.example.test</Extension><Parameter>dnd</Parameter>"
         "<Value>true</Value></SetExtensionParameterRequest>",
         "<SetExtensionParameterRequest><Extension>77@other.example.test</Extension><Parameter>dnd</Parameter>"
         "<Value>true</Value></SetExtensionParameterRequest>"},
        {"registrations", "<GetRegistrations><Extension>40</Extension><Domain>other.example.test</Domain>"
                          "</GetRegistrations>",
         "<GetRegistrations><Extension>40</Extension><Domain>none.example.test</Domain></GetRegistrations>"},
        {"registration count", "<GetRegistrationCount><Domain>other.example.test</Domain></GetRegistrationCount>",
         "<GetRegistrationCount><Domain>none.example.test</Domain></GetRegistrationCount>"},
        {"credit", "<AddCredit><Extension>40</Extension><Domain>other.example.test</Domain><Amount>5</Amount>"
                   "</AddCredit>",
         "<AddCredit><Extension>40</Extension><Domain>none.example.test</Domain><Amount>5</Amount></AddCredit>"},
    };
    const str credit = users.get(foreign, users_col::credit);
    std::vector<std::string> missing_answers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const reply hidden = post(system_admin, envelope(c.hidden));
        const reply missing = post(system_admin, envelope(c.missing));
        EXPECT_EQ(hidden.status, missing.status);
        EXPECT_EQ(hidden.answer, missing.answer);
        missing_answers.push_back(missing.answer);
    }
    EXPECT_EQ(get_extension_value(foreign, extensions_col::dnd), str("false"));
    EXPECT_EQ(users.get(foreign, users_col::credit), credit);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_NE(post(super, envelope(cases[i].hidden)).answer, missing_answers[i]);
    }
    EXPECT_EQ(get_extension_value(foreign, extensions_col::dnd), str("true"));
    EXPECT_NE(users.get(foreign, users_col::credit), credit);
}

TEST_F(soap_dispatch, refer_call_reads_its_fields_in_exact_case_and_always_answers_empty)
{
    session admin = admin_session();
    for (const char* body : {"<ReferCallRequest><User>40@pbx.example.test</User><Destination>41</Destination>"
                             "</ReferCallRequest>",
                             "<refercallrequest><user>40@pbx.example.test</user></refercallrequest>"}) {
        const reply r = post(admin, envelope(body));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.reason, "Ok");
        EXPECT_NE(r.answer.find("<sns:ReferCallResponse></sns:ReferCallResponse>"), std::string::npos);
        EXPECT_TRUE(xmllint_accepts(r.answer)) << r.answer;
    }
}

TEST(soap_log_text, secrets_are_masked_at_every_depth)
{
    struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"<A><Password>pw&amp;1</Password><Name>x</Name></A>", "<A><Password>***</Password><Name>x</Name></A>"},
        {"<Env><Body><ns:CreateAccount><ns:PIN>1234</ns:PIN><web_pass>w</web_pass></ns:CreateAccount></Body></Env>",
         "<Env><Body><ns:CreateAccount><ns:PIN>***</ns:PIN><web_pass>***</web_pass></ns:CreateAccount></Body></Env>"},
        {"<?xml version=\"1.0\"?><E><B><pass a=\"1\">s</pass><empty/></B></E>",
         "<?xml version=\"1.0\"?><E><B><pass a=\"1\">***</pass><empty/></B></E>"},
        {"<E><B><User>40</User></B></E>", "<E><B><User>40</User></B></E>"},
        {"no markup", "no markup"},
        // The column in one element, the secret in the next.
        {"<SetExtensionParameterRequest><Extension>40@a</Extension><Parameter>password</Parameter>"
         "<Value>Pw-4711</Value></SetExtensionParameterRequest>",
         "<SetExtensionParameterRequest><Extension>40@a</Extension><Parameter>password</Parameter>"
         "<Value>***</Value></SetExtensionParameterRequest>"},
        {"<R><ns:Value>1234</ns:Value><ns:Parameter>mb_pin</ns:Parameter></R>",
         "<R><ns:Value>***</ns:Value><ns:Parameter>mb_pin</ns:Parameter></R>"},
        {"<R><Parameter>dnd</Parameter><Value>true</Value></R>", "<R><Parameter>dnd</Parameter><Value>true</Value></R>"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(soap_text_for_log(str(c.text))), c.logged) << c.text;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
