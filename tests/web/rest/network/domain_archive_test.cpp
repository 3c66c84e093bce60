// The domains of a started vantrel through curl: a domain created by POST,
// its archive listed by tar, deleted again; a name no domain carries
// answered 404 while the domain holding "localhost" stays; a DID number
// added and deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class domain_archive : public namespace_suite<domain_archive> {
public:
    static constexpr const char* namespace_tag = "domarchive";

protected:
    void SetUp() override
    {
        namespace_suite::SetUp();
        REQUIRE_PEER("curl");
        REQUIRE_PEER("tar");
        ASSERT_TRUE(pbx.start_web(*ns, "<pw_user>root</pw_user><pw_pass>" + text_of(md5_hex(str("root-pw"))) +
                                           "</pw_pass>"))
            << read_text(pbx.log);
    }
    void TearDown() override { pbx.server.stop(); }

    // The body, then a line with the status code.
    std::string curl(const std::string& arguments) const
    {
        return ns->run("curl -s -S --max-time 20 -u root:root-pw -w '\\n%{http_code}' " + arguments + " 2>&1");
    }
    static std::string url(const std::string& path) { return "'http://127.0.0.1:8080/rest/system/" + path + "'"; }

    started_pbx pbx;
};

TEST_F(domain_archive, a_created_domain_is_archived_and_deleted)
{
    EXPECT_EQ(curl("-d '[\"made.example.test\"]' " + url("domains")), "\"ok\"\n200");
    EXPECT_NE(curl(url("domains")).find("\"name\":\"made.example.test\""), std::string::npos);
    const std::filesystem::path archive = pbx.folder.folder / "made.tar";
    EXPECT_EQ(curl("-o " + archive.string() + " " + url("domains/made.example.test")), "\n200");
    const std::string listed = ns->run("tar tf " + archive.string() + " 2>&1");
    EXPECT_NE(listed.find("domain.xml\n"), std::string::npos) << listed;
    EXPECT_EQ(curl("-X DELETE " + url("domains/made.example.test")), "true\n200");
    EXPECT_EQ(curl(url("domains")).find("made.example.test"), std::string::npos);
    EXPECT_EQ(curl(url("domains/made.example.test")), "\n404");
}

TEST_F(domain_archive, a_name_no_domain_carries_leaves_the_localhost_domain_alone)
{
    // pbx.example.test also carries the name "localhost".
    EXPECT_EQ(curl(url("domains/nosuch.example.test")), "\n404");
    EXPECT_EQ(curl("-X PUT --data-binary 'x' " + url("domains/nosuch.example.test")), "\n404");
    // The deletion of nothing says so; the fall-back domain is not taken.
    EXPECT_EQ(curl("-X DELETE " + url("domains/nosuch.example.test")),
              "{\"error\":\"no domain is named nosuch.example.test; nothing was deleted\"}\n404");
    const std::string list = curl(url("domains"));
    EXPECT_NE(list.find("\"alias\":[\"pbx.example.test\",\"localhost\"]"), std::string::npos) << list;
    EXPECT_NE(curl(url("domaininfo")).find("\"name\":\"pbx.example.test\""), std::string::npos);
}

TEST_F(domain_archive, a_did_number_is_added_and_deleted)
{
    EXPECT_EQ(curl("-d '{\"cmd\":\"add\",\"did\":\"+1 415-555-0100\",\"dom\":\"1\",\"user\":\"1\",\"outbound\":\"true\"}' " +
                   url("did")),
              "{}\n200");
    const std::string listed = curl(url("did"));
    EXPECT_NE(listed.find(R"({"did":"+14155550100","dom":"1","user":"1","ani":"+14155550100"})"), std::string::npos)
        << listed;
    EXPECT_EQ(curl("-d '{\"cmd\":\"delete\",\"did\":\"+14155550100\"}' " + url("did")), "true\n200");
    EXPECT_EQ(curl(url("did")).find("+14155550100"), std::string::npos);
    EXPECT_EQ(curl("-d '{\"cmd\":\"delete\",\"did\":\"+14155550100\"}' " + url("did")), "\n404");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
