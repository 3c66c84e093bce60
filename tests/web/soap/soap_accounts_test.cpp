// Domains and accounts created, changed and deleted over SOAP, through the
// envelope walk: names and aliases, extra columns, the extension settings'
// own path with its account log, the type a change must match, and what a
// session below administrator gets.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/xml_lint.h"
#include "web/server/session.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string envelope(const std::string& body)
{
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" + body +
           "</soapenv:Body></soapenv:Envelope>";
}

// The Index of the answer; -1 without one.
int index_of(const std::string& answer)
{
    const size_t at = answer.find("<Index>");
    return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 7));
}

class soap_accounts : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        admin.type = session::super_admin;
    }

    std::string post(const std::string& body, session* requester = nullptr) REQUIRES(ctrl_run_mutex)
    {
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(requester ? *requester : admin, str(envelope(body).c_str()), status, reason, answer);
        EXPECT_EQ(status, 200);
        const std::string text = text_of(answer);
        if (!text.empty()) {
            EXPECT_TRUE(xmllint_accepts(text)) << text;
        }
        return text;
    }

    int create_domain_named(const std::string& fields) REQUIRES(ctrl_run_mutex)
    {
        return index_of(post("<CreateDomain>" + fields + "</CreateDomain>"));
    }

    session admin;
};

TEST_F(soap_accounts, a_domain_is_created_with_its_aliases_and_columns_once)
{
    const std::string fields = "<Name>Pbx.Example.Test</Name><alias>a.example.test  b.example.test</alias>"
                               "<MB_Size>50</MB_Size>";
    const int domain = create_domain_named(fields);
    ASSERT_GT(domain, 0);
    EXPECT_EQ(domain_alias.select(domain_alias_col::domain, str(domain, 1)).size(), 3u);
    EXPECT_EQ(find_domain_exact(str("pbx.example.test")), domain);
    EXPECT_EQ(domains.get(domain, domains_col::mb_size), str("50"));
    EXPECT_EQ(create_domain_named(fields), 0);
    EXPECT_EQ(create_domain_named("<alias>x.example.test</alias>"), 0);
}

// The columns of a new domain pass the column rules of whoever makes it; a
// refused one is named in a fault and no domain is made.
TEST_F(soap_accounts, a_new_domains_columns_pass_the_column_rules_or_no_domain_is_made)
{
    const int other = make_domain("other.example.test");
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::domain, str(other, 1), true);
    session system;
    system.type = session::system_admin;
    const std::string plan_text = std::to_string(plan);
    const struct {
        session* caller;
        std::string columns;
        const char* fault;
    } refused[] = {
        {&system, "<visible>false</visible>", "visible: only the super administrator may change it"},
        {&admin, "<mb_size>5</mb_size><no_such_column>1</no_such_column>", "no_such_column: there is no such column"},
        {&admin, "<default_dialplan>" + plan_text + "</default_dialplan>",
         "default_dialplan: it names no row this domain may use"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.columns);
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(*c.caller,
                            str(envelope("<CreateDomain><Name>new.example.test</Name>" + c.columns + "</CreateDomain>")
                                    .c_str()),
                            status, reason, answer);
        EXPECT_EQ(status, 500);
        EXPECT_NE(text_of(answer).find(std::string("<faultstring>") + c.fault + "</faultstring>"), std::string::npos)
            << text_of(answer);
        EXPECT_EQ(find_domain_exact(str("new.example.test")), 0);
    }
    // The super administrator may make it hidden.
    const int hidden = create_domain_named("<Name>new.example.test</Name><visible>false</visible>");
    ASSERT_GT(hidden, 0);
    EXPECT_EQ(domains.get(hidden, domains_col::visible), str("false"));
}

TEST_F(soap_accounts, a_domain_loses_one_alias_or_all_of_them)
{
    const int domain = create_domain_named("<Name>pbx.example.test</Name><alias>a.example.test</alias>");
    ASSERT_GT(domain, 0);
    EXPECT_EQ(index_of(post("<DeleteDomain><Name>PBX.example.test</Name></DeleteDomain>")), 0);
    EXPECT_EQ(index_of(post("<DeleteDomain><Name>pbx.example.test</Name><alias>true</alias></DeleteDomain>")), domain);
    EXPECT_EQ(domain_alias.select(domain_alias_col::domain, str(domain, 1)).size(), 1u);
    EXPECT_TRUE(domains.exists(domain));
    EXPECT_EQ(index_of(post("<DeleteDomain><Name>a.example.test</Name></DeleteDomain>")), domain);
    EXPECT_TRUE(domain_alias.select(domain_alias_col::domain, str(domain, 1)).empty());
    EXPECT_FALSE(domains.exists(domain));
}

TEST_F(soap_accounts, an_account_is_created_with_its_names_and_settings_and_no_secret_in_its_log)
{
    const int domain = create_domain_named("<Name>pbx.example.test</Name>");
    const int account = index_of(post("<CreateAccount><Domain>pbx.example.test</Domain><Type>EXTENSIONS</Type>"
                                      "<Name>45 sales</Name><dnd>true</dnd><first_name>Ann &amp; Co</first_name>"
                                      "<password>Secret-4x5y</password></CreateAccount>"));
    ASSERT_GT(account, 0);
    EXPECT_EQ(account_name(account), str("45"));
    EXPECT_EQ(find_account(domain, str("sales")), account);
    EXPECT_EQ(get_extension_value(account, extensions_col::dnd), str("true"));
    EXPECT_EQ(get_extension_value(account, extensions_col::first_name), str("Ann & Co"));
    EXPECT_EQ(get_extension_value(account, extensions_col::password), str("Secret-4x5y"));
    EXPECT_GE(extlog.find(extlog_col::m, str("SOAP: Create account value dnd to true")), 1);
    EXPECT_GE(extlog.find(extlog_col::m, str("SOAP: Create account value password to ***")), 1);
    for (int row : extlog.select()) EXPECT_EQ(text_of(extlog.get(row, extlog_col::m)).find("Secret-4x5y"), std::string::npos);

    // Missing fields, a name taken and another session level change nothing.
    session user;
    user.type = session::user;
    EXPECT_EQ(post("<CreateAccount><Domain>pbx.example.test</Domain><Type>extensions</Type><Name>46</Name>"
                   "</CreateAccount>",
                   &user),
              "");
    EXPECT_EQ(find_account(domain, str("46")), 0);
    EXPECT_EQ(index_of(post("<CreateAccount><Domain>pbx.example.test</Domain><Type>extensions</Type><Name>45</Name>"
                            "</CreateAccount>")),
              0);
    EXPECT_EQ(index_of(post("<CreateAccount><Domain>pbx.example.test</Domain><Name>47</Name></CreateAccount>")), 0);
    EXPECT_EQ(find_account(domain, str("47")), 0);
}

TEST_F(soap_accounts, a_change_must_name_the_account_s_own_type_and_deletion_takes_every_alias)
{
    const int domain = create_domain_named("<Name>pbx.example.test</Name>");
    const int hunt = index_of(post("<CreateAccount><Domain>pbx.example.test</Domain><Type>hunts</Type>"
                                   "<Name>500 group</Name><st1_dur>10</st1_dur></CreateAccount>"));
    const int extension = index_of(post("<CreateAccount><Domain>pbx.example.test</Domain><Type>extensions</Type>"
                                        "<Name>40</Name></CreateAccount>"));
    ASSERT_GT(hunt, 0);
    ASSERT_GT(extension, 0);
    const int hunt_row = users.get(hunt, users_col::id).to_int();
    EXPECT_EQ(hunts.get(hunt_row, hunts_col::st1_dur), str("10"));

    // Naming "hunts" for the extension would write the hunt row of the
    // extension's id: refused, nothing written.
    EXPECT_EQ(index_of(post("<ModifyAccount><Domain>pbx.example.test</Domain><Type>hunts</Type><Name>40</Name>"
                            "<st1_dur>99</st1_dur></ModifyAccount>")),
              0);
    for (int row : hunts.select()) EXPECT_NE(hunts.get(row, hunts_col::st1_dur), str("99"));
    EXPECT_EQ(index_of(post("<ModifyAccount><Domain>pbx.example.test</Domain><Type>Hunts</Type><Name>group</Name>"
                            "<st1_dur>20</st1_dur></ModifyAccount>")),
              hunt);
    EXPECT_EQ(hunts.get(hunt_row, hunts_col::st1_dur), str("20"));
    EXPECT_EQ(index_of(post("<ModifyAccount><Domain>pbx.example.test</Domain><Type>hunts</Type><Name>nobody</Name>"
                            "</ModifyAccount>")),
              0);

    EXPECT_EQ(index_of(post("<DeleteAccount><Domain>pbx.example.test</Domain><Type>x</Type><Name>group</Name>"
                            "</DeleteAccount>")),
              hunt);
    EXPECT_EQ(find_account(domain, str("500")), 0);
    EXPECT_EQ(find_account(domain, str("group")), 0);
    EXPECT_FALSE(users.exists(hunt));
}

TEST_F(soap_accounts, extensions_and_paging_groups_have_requests_of_their_own)
{
    const int domain = create_domain_named("<Name>pbx.example.test</Name>");
    const int extension = index_of(post("<ns:CreateExtension xmlns:ns=\"urn:x\"><Extension>alice  bob</Extension>"
                                        "<Domain>pbx.example.test</Domain><Password>Ext-Pw-77</Password>"
                                        "<Bogus>1</Bogus></ns:CreateExtension>"));
    ASSERT_GT(extension, 0);
    EXPECT_EQ(find_account(domain, str("bob")), extension);
    EXPECT_EQ(get_extension_value(extension, extensions_col::password), str("Ext-Pw-77"));
    EXPECT_GE(extlog.find(extlog_col::m, str("SOAP: Create extension value password to ***")), 1);
    EXPECT_EQ(index_of(post("<CreateExtension><Extension>bob</Extension><Domain>pbx.example.test</Domain>"
                            "</CreateExtension>")),
              0);

    const int paging = index_of(post("<CreatePaging><Name>800</Name><Domain>pbx.example.test</Domain>"
                                     "<Display>Hall &amp; yard</Display></CreatePaging>"));
    ASSERT_GT(paging, 0);
    EXPECT_EQ(users.get(paging, users_col::type), str("hoots"));
    EXPECT_EQ(hoots.get(users.get(paging, users_col::id).to_int(), hoots_col::display), str("Hall & yard"));

    // A paging group is no extension, and the other way round.
    EXPECT_NE(post("<DeleteExtension><Extension>800</Extension><Domain>pbx.example.test</Domain></DeleteExtension>")
                  .find("<Ok>false</Ok>"),
              std::string::npos);
    EXPECT_TRUE(users.exists(paging));
    EXPECT_NE(post("<DeletePaging><Name>alice</Name><Domain>pbx.example.test</Domain></DeletePaging>")
                  .find("<Ok>false</Ok>"),
              std::string::npos);
    // Reading stops once both fields were seen: the second Extension is not read.
    EXPECT_NE(post("<DeleteExtension><Extension>alice</Extension><Domain>pbx.example.test</Domain>"
                   "<Extension>nobody</Extension></DeleteExtension>")
                  .find("<Ok>true</Ok>"),
              std::string::npos);
    EXPECT_FALSE(users.exists(extension));
    EXPECT_NE(post("<DeletePaging><Name>800</Name><Domain>pbx.example.test</Domain></DeletePaging>")
                  .find("<Ok>true</Ok>"),
              std::string::npos);
    EXPECT_FALSE(users.exists(paging));
}

// A value of the wrong form is a client fault naming the field and what it
// takes, and nothing is created or changed; good values still pass.
TEST_F(soap_accounts, values_of_the_wrong_form_are_client_faults_with_the_reason)
{
    ctrl_write_setting(setting::password_policy, str("medium"));
    const int domain = create_domain_named("<Name>pbx.example.test</Name>");
    const int extension = index_of(post("<CreateExtension><Extension>40</Extension><Domain>pbx.example.test</Domain>"
                                        "<Password>Ext-Pw-77</Password></CreateExtension>"));
    ASSERT_GT(extension, 0);
    const struct {
        const char* request;
        const char* fault;
        const char* name;  // the account that must not be made, if any
    } cases[] = {
        {"<CreateExtension><Extension>41</Extension><Domain>pbx.example.test</Domain><Password>123</Password>"
         "</CreateExtension>",
         "password: too weak for the password policy", "41"},
        {"<CreateAccount><Domain>pbx.example.test</Domain><Type>extensions</Type><Name>42</Name>"
         "<mb_pin>1111</mb_pin></CreateAccount>",
         "mb_pin: too simple for the PIN policy", "42"},
        {"<CreatePaging><Name>800</Name><Domain>pbx.example.test</Domain><Mode>loud</Mode></CreatePaging>",
         "mode: must be one of: calls, multicast", "800"},
        {"<CreateAccount><Domain>pbx.example.test</Domain><Type>srvflags</Type><Name>43</Name>"
         "<sound>bell</sound></CreateAccount>",
         "sound: must be one of: gong, night, service", "43"},
        {"<ModifyAccount><Domain>pbx.example.test</Domain><Type>extensions</Type><Name>40</Name>"
         "<web_pass>abc</web_pass><first_name>Changed</first_name></ModifyAccount>",
         "web_pass: too weak for the password policy", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        int status = 200;
        str reason;
        str reply;
        handle_soap_request(admin, str(envelope(c.request).c_str()), status, reason, reply);
        EXPECT_EQ(status, 500);
        const std::string answer = text_of(reply);
        EXPECT_TRUE(xmllint_accepts(answer)) << answer;
        EXPECT_NE(answer.find("<faultcode>SOAP-ENV:Client</faultcode><faultstring>" + std::string(c.fault)),
                  std::string::npos)
            << answer;
        if (c.name != nullptr) {
            EXPECT_EQ(find_account(domain, str(c.name)), 0);
        }
    }
    EXPECT_EQ(get_extension_value(extension, extensions_col::first_name), str(""));
    EXPECT_EQ(index_of(post("<ModifyAccount><Domain>pbx.example.test</Domain><Type>extensions</Type><Name>40</Name>"
                            "<mb_enable>fax</mb_enable><mb_pin>1357</mb_pin></ModifyAccount>")),
              extension);
    EXPECT_EQ(get_extension_value(extension, extensions_col::mb_enable), str("fax"));
    const int paging = index_of(post("<CreatePaging><Name>801</Name><Domain>pbx.example.test</Domain>"
                                     "<Mode>multicast</Mode></CreatePaging>"));
    ASSERT_GT(paging, 0);
    EXPECT_EQ(hoots.get(users.get(paging, users_col::id).to_int(), hoots_col::mode), str("multicast"));
}

// A request naming a domain that does not exist is refused, never taken
// into the domain that carries the name "localhost".
TEST_F(soap_accounts, an_account_for_a_missing_domain_is_made_nowhere)
{
    const int fallback = make_domain("localhost");
    const int accounts_before = users.get_size();
    EXPECT_EQ(index_of(post("<CreateAccount><domain>missing.example.test</domain><type>extensions</type>"
                            "<name>77</name></CreateAccount>")),
              0);
    EXPECT_EQ(index_of(post("<CreateExtension><domain>missing.example.test</domain><extension>78</extension>"
                            "</CreateExtension>")),
              0);
    EXPECT_EQ(users.get_size(), accounts_before);
    EXPECT_EQ(find_account(fallback, str("77")), 0);
    EXPECT_EQ(find_account(fallback, str("78")), 0);
    // Nor is an account of that domain found in it.
    const int kept = make_extension(fallback, {"79"});
    EXPECT_EQ(index_of(post("<DeleteAccount><domain>missing.example.test</domain><type>extensions</type>"
                            "<name>79</name></DeleteAccount>")),
              0);
    EXPECT_TRUE(users.exists(kept));
}

// A domain the super administrator hid is his alone: another system
// administrator's account requests on it are answered as for a domain that
// does not exist, and change nothing; the super administrator is served as
// before.
TEST_F(soap_accounts, a_hidden_domain_is_answered_to_the_other_system_administrators_as_a_missing_one)
{
    const int domain = make_domain("hidden.example.test");
    const int kept = make_extension(domain, {"55"});
    domains.set(domain, domains_col::visible, str("false"), true);
    session other;
    other.type = session::system_admin;
    const auto in = [](const char* domain_name) { return std::string("<domain>") + domain_name + "</domain>"; };
    for (const char* form :
         {"<CreateAccount>%<type>extensions</type><name>77</name></CreateAccount>",
          "<ModifyAccount>%<type>extensions</type><name>55</name><first_name>X</first_name></ModifyAccount>",
          "<DeleteAccount>%<type>extensions</type><name>55</name></DeleteAccount>",
          "<CreateExtension>%<extension>78</extension></CreateExtension>",
          "<DeleteExtension>%<Extension>55</Extension></DeleteExtension>", "<DeleteDomain><Name>@</Name></DeleteDomain>"}) {
        const auto request = [&](const char* domain_name) {
            std::string text(form);
            const size_t at = text.find_first_of("%@");
            return text.replace(at, 1, text[at] == '%' ? in(domain_name) : std::string(domain_name));
        };
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(other, str(envelope(request("hidden.example.test")).c_str()), status, reason, answer);
        int missing_status = 200;
        str missing_answer;
        handle_soap_request(other, str(envelope(request("missing.example.test")).c_str()), missing_status, reason,
                            missing_answer);
        EXPECT_EQ(status, missing_status) << form;
        EXPECT_EQ(text_of(answer), text_of(missing_answer)) << form;
    }
    EXPECT_EQ(find_account(domain, str("55")), kept);
    EXPECT_EQ(find_account(domain, str("77")), 0);
    EXPECT_EQ(find_account(domain, str("78")), 0);
    EXPECT_NE(get_extension_value(kept, extensions_col::first_name), "X");
    EXPECT_TRUE(domains.exists(domain));

    EXPECT_GT(index_of(post("<CreateAccount>" + in("hidden.example.test") +
                            "<type>extensions</type><name>77</name></CreateAccount>")),
              0);
    EXPECT_NE(find_account(domain, str("77")), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
