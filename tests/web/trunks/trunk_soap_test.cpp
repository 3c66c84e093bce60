// Trunks created, updated and deleted through the SOAP API's requests, with
// the trunks' administration installed: a new trunk's id, identifier, first
// dial plan and SetupTrunk; every listed column replaced on an update; an
// update or deletion never reaching another domain's trunk.
#include "web/trunks/trunk_soap.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "tests/web/trunks/trunk_fixture.h"
#include "web/soap/soap_dial_plans.h"
#include "web/soap/soap_dispatch.h"

namespace trunk_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class trunk_soap_test : public trunk_fixture {
protected:
    void SetUp() override
    {
        trunk_fixture::SetUp();
        install_boundary(soap_trunk_hooks, soap_trunk_actions());
    }
    void TearDown() override
    {
        soap_trunk_hooks = soap_trunk_duties();
        trunk_fixture::TearDown();
    }
    static std::string post(const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        session admin;
        admin.type = session::super_admin;
        int status = 200;
        str reason;
        str answer;
        handle_soap_request(admin, str(("<Envelope><Body>" + body + "</Body></Envelope>").c_str()), status, reason,
                            answer);
        return text_of(answer);
    }
    static std::string response_of(const std::string& answer, const char* element)
    {
        const std::string open = std::string("<sns:") + element + ">";
        const size_t at = answer.find(open);
        if (at == std::string::npos) return "(none)";
        return answer.substr(at + open.size(), answer.find("</sns:", at) - at - open.size());
    }
};

TEST_F(trunk_soap_test, a_new_trunk_is_made_in_the_request_s_domain_and_handed_to_the_engine)
{
    const std::string answer = post("<CreateTrunk><Name>carrier</Name><Domain>pbx.example.test</Domain>"
                                    "<Type>register</Type><Reg_Account>4711 main line</Reg_Account>"
                                    "<Reg_Registrar>127.0.0.2:5070</Reg_Registrar><require>a b</require>"
                                    "</CreateTrunk>");
    const std::string index = response_of(answer, "CreateTrunkResponse");
    ASSERT_EQ(index.rfind("<Index>", 0), 0u) << answer;
    const int id = std::stoi(index.substr(7));
    ASSERT_GT(id, 0);
    EXPECT_EQ(column(id, trunks_col::domain), std::to_string(domain));
    EXPECT_EQ(column(id, trunks_col::reg_account), "4711");
    EXPECT_EQ(column(id, trunks_col::require), "a b");
    EXPECT_EQ(column(id, trunks_col::uuid).rfind("urn:uuid:", 0), 0u);
    EXPECT_NE(dial_plan_entry.find(dial_plan_entry_col::trunk, str(id, 1)), 0);
    ASSERT_FALSE(setups().empty());
    EXPECT_EQ(element(setups().back(), "Registrar"), "127.0.0.2:5070") << setups().back();

    // The same name again is refused; an update under its own id replaces
    // every listed column.
    EXPECT_EQ(response_of(post("<CreateTrunk><Name>carrier</Name><Domain>pbx.example.test</Domain></CreateTrunk>"),
                          "CreateTrunkResponse"),
              "<Index>0</Index>");
    EXPECT_EQ(response_of(post("<CreateTrunk><Name>carrier</Name><Domain>pbx.example.test</Domain><Trunk>" +
                               std::to_string(id) + "</Trunk><Type>gateway</Type></CreateTrunk>"),
                          "CreateTrunkResponse"),
              "<Index>" + std::to_string(id) + "</Index>");
    EXPECT_EQ(column(id, trunks_col::type), "gateway");
    EXPECT_EQ(column(id, trunks_col::reg_account), "");
    EXPECT_EQ(response_of(post("<CreateTrunk><Name>carrier</Name></CreateTrunk>"), "CreateTrunkResponse"),
              "<Ok>false</Ok><Index>0</Index>");
}

TEST_F(trunk_soap_test, another_domain_s_trunk_is_neither_moved_nor_deleted)
{
    const int theirs = add_trunk(other_domain, "theirs", {{trunks_col::type, "register"}});
    const int ours = add_trunk(domain, "theirs");
    EXPECT_EQ(response_of(post("<CreateTrunk><Name>moved</Name><Domain>pbx.example.test</Domain><Trunk>" +
                               std::to_string(theirs) + "</Trunk></CreateTrunk>"),
                          "CreateTrunkResponse"),
              "<Index>0</Index>");
    EXPECT_EQ(column(theirs, trunks_col::domain), std::to_string(other_domain));
    EXPECT_EQ(column(theirs, trunks_col::name), "theirs");
    EXPECT_EQ(column(theirs, trunks_col::type), "register");

    EXPECT_EQ(response_of(post("<DeleteTrunk><Name>theirs</Name><Domain>pbx.example.test</Domain></DeleteTrunk>"),
                          "DeleteTrunkResponse"),
              "<Ok>true</Ok>");
    EXPECT_FALSE(trunks.exists(ours));
    EXPECT_TRUE(trunks.exists(theirs));
    EXPECT_EQ(response_of(post("<DeleteTrunk><Name>theirs</Name><Domain>pbx.example.test</Domain></DeleteTrunk>"),
                          "DeleteTrunkResponse"),
              "<Ok>false</Ok>");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace trunk_test
