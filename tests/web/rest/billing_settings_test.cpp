// Billing settings: absent until saved, every column written on a save and
// read back under its group (parm members as parmeter), a test run queued
// only for a domain and only by the boolean, any other POST deleting the
// configuration.
#include <gtest/gtest.h>

#include "pbx/cdr/billing_lines.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class billing_settings : public rest_fixture {
protected:
    void TearDown() override
    {
        billcfg.clear();
        billjob.clear();
        rest_fixture::TearDown();
    }
    std::string sysadm() const { return basic("sysadm", "sys-pw"); }
    std::string domain_path() const { return "/rest/domain/pbx.example.test/billing"; }
    std::string get(const std::string& path) REQUIRES(ctrl_run_mutex) { return body_of(rest("GET", path, sysadm())); }
    std::string post(const std::string& path, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("POST", path, sysadm(), body));
    }
    const std::string saved = R"({"currency":"EUR","email":"bill@example.test","test":true,)"
                              R"("price":{"fixed":"10","parm1":"5","acd":3},"item":{"minutes":"m"},"descr":"x"})";
};

TEST_F(billing_settings, a_save_writes_every_column_and_reads_back_by_group)
{
    domains.set(domain, domains_col::billing_start, str("2026-01"), false);
    EXPECT_EQ(get(domain_path()), "false");
    EXPECT_EQ(post(domain_path(), saved), "true");
    EXPECT_EQ(get(domain_path()),
              R"({"email":"bill@example.test","autocharge":"","currency":"EUR","start":"2026-01",)"
              R"("price":{"fixed":"10","ext":"","extm":"","extr":"","extc":"","acd":"","conf":"","parmeter1":"5","parmeter2":"","parmeter3":""},)"
              R"("item":{"fixed":"","ext":"","extm":"","extr":"","extc":"","acd":"","conf":"","parmeter1":"","parmeter2":"","parmeter3":"","minutes":"m"},)"
              R"("descr":{"fixed":"","ext":"","extm":"","extr":"","extc":"","acd":"","conf":"","parmeter1":"","parmeter2":"","parmeter3":""}})");
    EXPECT_EQ(text_of(billcfg.get(billcfg.find(billcfg_col::domain, str(domain, 1)), billcfg_col::pparm1)), "5");
    // With currency the save happens and no test run is queued.
    EXPECT_EQ(billjob.size(), 0);
    // A second save overwrites whatever it leaves out.
    EXPECT_EQ(post(domain_path(), R"({"currency":"USD"})"), "true");
    EXPECT_EQ(billcfg.select(billcfg_col::domain, str(domain, 1)).size(), 1u);
    EXPECT_NE(get(domain_path()).find(R"("email":"","autocharge":"","currency":"USD")"), std::string::npos);
    // The installation's row is its own, without a start.
    EXPECT_EQ(get("/rest/system/billing"), "false");
    EXPECT_EQ(post("/rest/system/billing", R"({"currency":"CHF"})"), "true");
    EXPECT_NE(get("/rest/system/billing").find(R"("currency":"CHF","start":"")"), std::string::npos);
    EXPECT_EQ(status_of(rest("GET", domain_path(), basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("PUT", domain_path(), sysadm(), "{}")), "HTTP/1.1 404 notfound");
}

TEST_F(billing_settings, a_test_run_is_queued_for_a_domain_by_the_boolean_alone)
{
    ASSERT_EQ(post(domain_path(), R"({"currency":"EUR"})"), "true");
    EXPECT_EQ(post(domain_path(), R"({"test":true})"), "true");
    EXPECT_NE(get(domain_path()), "false");
    const int job = billjob.find(billjob_col::domain, str(domain, 1));
    ASSERT_NE(job, 0);
    EXPECT_EQ(text_of(billjob.get(job, billjob_col::test)), "true");
    // The string "true" is no request for a run: the configuration goes.
    EXPECT_EQ(post(domain_path(), R"({"test":"true"})"), "true");
    EXPECT_EQ(get(domain_path()), "false");
    // The installation has no test run: its configuration goes too.
    ASSERT_EQ(post("/rest/system/billing", R"({"currency":"EUR"})"), "true");
    EXPECT_EQ(post("/rest/system/billing", R"({"test":true})"), "true");
    EXPECT_EQ(get("/rest/system/billing"), "false");
    EXPECT_EQ(billjob.size(), 1);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
