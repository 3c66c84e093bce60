// One extension's parameters over SOAP through the envelope walk: the
// special names, extension and account columns with the account log, what
// is refused, and the reset that keeps or clears the credentials.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "web/server/session.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class soap_extension_parameters : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        admin.type = session::super_admin;
        domain = make_domain("pbx.example.test");
        other = make_domain("other.example.test");
        anna = make_extension(domain, {"40"});
        hunt = make_account(domain, {"500"}, "hunts");
    }

    std::string set(const std::string& extension, const std::string& parameter, const std::string& value)
        REQUIRES(ctrl_run_mutex)
    {
        return content(post("<SetExtensionParameterRequest><Extension>" + extension + "</Extension><Parameter>" +
                            parameter + "</Parameter><Value>" + value + "</Value></SetExtensionParameterRequest>"));
    }
    std::string post(const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(admin, str(("<Envelope><Body>" + body + "</Body></Envelope>").c_str()), status, reason,
                            answer);
        return text_of(answer);
    }
    // What the response element holds.
    static std::string content(const std::string& answer)
    {
        const size_t open = answer.find("Response>");
        if (open == std::string::npos) return "(none)";
        const size_t start = open + 9;
        return answer.substr(start, answer.find("</sns:", start) - start);
    }
    int add_plan(int in_domain, const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::name, str(name), false);
        dial_plan.set(plan, dial_plan_col::domain, str(in_domain, 1), true);
        return plan;
    }

    session admin;
    int domain = 0;
    int other = 0;
    int anna = 0;
    int hunt = 0;
};

TEST_F(soap_extension_parameters, parameters_take_their_own_path_and_answer_what_happened)
{
    const int foreign_plan = add_plan(other, "Night");
    const int plan = add_plan(domain, "Office");
    const std::string own = "40@pbx.example.test";

    EXPECT_EQ(set(own, "dial_plan", "Night"), "");
    EXPECT_NE(users.get(anna, users_col::dial_plan), str(foreign_plan, 1));
    EXPECT_EQ(set(own, "dial_plan", "Office"), "");
    EXPECT_EQ(users.get(anna, users_col::dial_plan), str(plan, 1));
    EXPECT_EQ(set(own, "Dial_Plan", "Office"), "<Ok>false</Ok>");

    users.set(anna, users_col::credit, str(), true);
    EXPECT_EQ(set(own, "add-credit", "5"), "<Ok>true</Ok>");
    EXPECT_EQ(users.get(anna, users_col::credit), str("5"));
    EXPECT_EQ(set(own, "add-credit", "2.50"), "<Ok>true</Ok>");
    EXPECT_EQ(users.get(anna, users_col::credit), str("7.50"));
    // No number, a sign, or a sum beyond what credit arithmetic holds: the
    // credit stays as it was and the answer says so.
    for (const char* refused : {"", "abc", "-3", "+3", "1.2.3", " 4", "12345678901234567890", "1152921504606846.975"})
    {
        EXPECT_EQ(set(own, "add-credit", refused), "<Ok>false</Ok>") << refused;
        EXPECT_EQ(users.get(anna, users_col::credit), str("7.50")) << refused;
    }
    users.set(anna, users_col::credit, str("1152921504606846.975"), true);
    EXPECT_EQ(set(own, "add-credit", "0.000001"), "<Ok>false</Ok>");
    EXPECT_EQ(users.get(anna, users_col::credit), str("1152921504606846.975"));

    EXPECT_EQ(set("40", "dnd", "true"), "<Ok>false</Ok>");  // no domain has the alias "localhost"
    EXPECT_EQ(set(own, "dnd", "true"), "<Ok>true</Ok>");
    EXPECT_EQ(get_extension_value(anna, extensions_col::dnd), str("true"));
    EXPECT_GE(extlog.find(extlog_col::m, str("SOAP: Set dnd to true")), 1);

    EXPECT_EQ(set(own, "password", "New-Pw-4711"), "<Ok>true</Ok>");
    EXPECT_EQ(get_extension_value(anna, extensions_col::password), str("New-Pw-4711"));
    EXPECT_GE(extlog.find(extlog_col::m, str("SOAP: Set password to ***")), 1);

    EXPECT_EQ(set(own, "first_name", "Ann"), "<Ok>true</Ok>");
    EXPECT_EQ(set("500@pbx.example.test", "dnd", "true"), "<Ok>false</Ok>");
    EXPECT_EQ(set("77@pbx.example.test", "dnd", "true"), "<Ok>false</Ok>");
}

// A button list is named by its row: another domain's is answered as a name
// not found and the extension keeps its own.
TEST_F(soap_extension_parameters, a_button_list_of_another_domain_is_not_found)
{
    const int foreign = button_lists.add(false);
    button_lists.set(foreign, button_lists_col::domain, str(other, 1), false);
    const int own_list = button_lists.add(false);
    button_lists.set(own_list, button_lists_col::domain, str(domain, 1), false);
    const std::string own = "40@pbx.example.test";
    EXPECT_EQ(set(own, "profile", std::to_string(own_list)), "<Ok>true</Ok>");
    EXPECT_EQ(set(own, "profile", std::to_string(foreign)), "<Ok>false</Ok>");
    EXPECT_EQ(set(own, "profile", "9999"), "<Ok>false</Ok>");
    EXPECT_EQ(get_extension_value(anna, extensions_col::profile), str(own_list, 1));
}

TEST_F(soap_extension_parameters, a_reset_keeps_the_credentials_unless_told_otherwise)
{
    const std::string own = "<Extension>40@pbx.example.test</Extension>";
    struct {
        std::string keep;
        bool kept;
    } cases[] = {{"", true}, {"<KeepPassword>TRUE</KeepPassword>", true}, {"<KeepPassword/>", false},
                 {"<KeepPassword>no</KeepPassword>", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        set_extension_value(anna, extensions_col::password, str("Kept-Pw-1"));
        set_extension_value(anna, extensions_col::dnd, str("true"));
        EXPECT_EQ(content(post("<ResetExtensionParameterRequest>" + own + c.keep +
                               "</ResetExtensionParameterRequest>")),
                  "<Ok>true</Ok>");
        EXPECT_EQ(get_extension_value(anna, extensions_col::dnd), str());
        // A cleared password is replaced by a random one, never kept.
        EXPECT_EQ(get_extension_value(anna, extensions_col::password) == str("Kept-Pw-1"), c.kept);
    }
    EXPECT_EQ(content(post("<ResetExtensionParameterRequest><Extension>500@pbx.example.test</Extension>"
                           "</ResetExtensionParameterRequest>")),
              "<Ok>false</Ok>");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
