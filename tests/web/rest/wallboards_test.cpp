// The activity log of an extension (shown with its times as numbers, emptied)
// and the wallboards: the queues a user works in or manages, statistics of
// chosen queues only where the caller may see them, and a queue's own
// wallboard for its domain's administrators.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/web/rest/tenant_resource_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class user_wallboards : public tenant_resource_fixture {
protected:
    void SetUp() override
    {
        tenant_resource_fixture::SetUp();
        sales = make_account(domain, {"72"}, "acds");
        support = make_account(domain, {"73"}, "acds");
        theirs = make_account(other_domain, {"80"}, "acds");
        queue_row(queue, "Front", "40", "");
        queue_row(sales, "Sales", "", "40-45");
        queue_row(support, "Support", "41", "");
        queue_row(theirs, "Theirs", "", "*");
    }
    void queue_row(int account, const char* display, const char* agents, const char* manager)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = acds.add(false);
        acds.set(row, acds_col::display, str(display), false);
        acds.set(row, acds_col::agents, str(agents), false);
        acds.set(row, acds_col::manager, str(manager), false);
        users.set(account, users_col::id, str(row, 1), false);
    }
    // The queue names of a statistics document.
    static std::vector<std::string> queues_of(const std::string& body)
    {
        std::vector<std::string> names;
        const json parsed(value_of(body));
        for (const auto& member : parsed.member_object(str("acds")).get_map()) names.push_back(text_of(member.key));
        return names;
    }
    int sales = 0;
    int support = 0;
    int theirs = 0;
};

TEST_F(user_wallboards, a_user_sees_the_queues_worked_in_or_managed)
{
    const std::string list = "/rest/user/40@pbx.example.test/wallboard";
    EXPECT_EQ(body_of(rest("GET", list, alice_login())),
              R"([{"display":"Front","name":"70"},{"display":"Sales","name":"72"}])");
    EXPECT_EQ(body_of(rest("GET", "/rest/user/41@pbx.example.test/wallboard", basic("41", "bob-pw"))),
              R"([{"display":"Sales","name":"72"},{"display":"Support","name":"73"}])");
    // "*" lets every extension of the queue's domain see it.
    EXPECT_EQ(body_of(rest("GET", "/rest/user/50@other.example.test/wallboard", basic("oadm", "other-pw"))),
              R"([{"display":"Theirs","name":"80"}])");

    // Statistics: an administrator may pick any queue of the domain, the
    // user only those of the list; empty items and names of no queue drop.
    EXPECT_EQ(queues_of(body_of(rest("GET", list + "/70,,73,41,nosuch", dadm()))),
              (std::vector<std::string>{"70", "73"}));
    EXPECT_EQ(queues_of(body_of(rest("GET", list + "/70,,73,72", alice_login()))),
              (std::vector<std::string>{"70", "72"}));
    EXPECT_EQ(status_of(rest("GET", list + "/73", alice_login())), not_found());
    // Another domain's queue is no queue of this user's domain.
    EXPECT_EQ(status_of(rest("GET", list + "/80", dadm())), not_found());
    // Nor when a number made it a name of this domain too.
    const std::string number = give_number(domain, theirs, "5550180");
    EXPECT_EQ(status_of(rest("GET", list + "/" + number, dadm())), not_found());
    EXPECT_EQ(status_of(rest("GET", list + "/" + number, alice_login())), not_found());
    EXPECT_EQ(status_of(rest("GET", list, oadm())), refused());
    EXPECT_EQ(status_of(rest("GET", list, basic("41", "bob-pw"))), refused());
    EXPECT_EQ(status_of(rest("POST", list, alice_login(), "{}")), not_found());
    EXPECT_EQ(status_of(rest("DELETE", list, alice_login())), not_found());
}

TEST_F(user_wallboards, a_queue_wallboard_is_its_domains_administrators)
{
    const std::string path = "/rest/acd/70@pbx.example.test/wallboard";
    EXPECT_EQ(queues_of(body_of(rest("GET", path, dadm()))), (std::vector<std::string>{"70"}));
    EXPECT_EQ(status_of(rest("GET", path, oadm())), refused());
    EXPECT_EQ(status_of(rest("GET", path, alice_login())), refused());
    EXPECT_EQ(status_of(rest("GET", "/rest/acd/80@other.example.test/wallboard", dadm())), refused());
    EXPECT_EQ(status_of(rest("POST", path, dadm(), "{}")), not_found());
    EXPECT_EQ(status_of(rest("DELETE", path, dadm())), not_found());
}

TEST_F(user_wallboards, the_activity_log_is_shown_to_the_account_and_emptied)
{
    const std::string path = "/rest/user/40@pbx.example.test/log";
    EXPECT_EQ(body_of(rest("GET", path, alice_login())), "[]");
    account_requester requester;
    requester.variables[str("ipadr")] = str("192.0.2.7");
    requester.variables[str("login_name")] = str("[dadm@pbx.example.test]");
    extlog.clear();
    // Stored as the rows store times: 5 ms past a second is ".5".
    for (const char* stamp : {"1700000000.5", "1700000000.120"}) {
        const int row = extlog.add(false);
        extlog.set(row, extlog_col::u, str(alice, 1), false);
        extlog.set(row, extlog_col::t, str(stamp), false);
        extlog.set(row, extlog_col::a, str("192.0.2.7"), false);
        extlog.set(row, extlog_col::w, str("[dadm@pbx.example.test]"), false);
        extlog.set(row, extlog_col::m, str(stamp[11] == '5' ? "Set \"dnd\"" : "second"), false);
    }
    add_extlog(bob, requester, str("bob's"));
    EXPECT_EQ(body_of(rest("GET", path, alice_login())),
              R"([{"time":1700000000.005,"who":"[dadm@pbx.example.test]","src":"192.0.2.7","msg":"Set \"dnd\""},)"
              R"({"time":1700000000.120,"who":"[dadm@pbx.example.test]","src":"192.0.2.7","msg":"second"}])");
    add_extlog(alice, requester, str("third"));
    const std::string three = body_of(rest("GET", path, alice_login()));
    EXPECT_NE(three.find(R"("msg":"third"}])"), std::string::npos) << three;
    EXPECT_TRUE(std::regex_search(three, std::regex(R"(\{"time":[0-9]+\.[0-9]{3},"who":"\[dadm@pbx.example.test\]","src":"192.0.2.7","msg":"third"\})")))
        << three;

    EXPECT_EQ(status_of(rest("GET", path, oadm())), refused());
    EXPECT_EQ(status_of(rest("DELETE", path, basic("41", "bob-pw"))), refused());
    EXPECT_EQ(status_of(rest("POST", path, alice_login(), "{}")), not_found());
    EXPECT_EQ(body_of(rest("DELETE", path, dadm())), "true");
    EXPECT_EQ(body_of(rest("GET", path, alice_login())), "[]");
    EXPECT_EQ(extlog.count(extlog_col::u, str(bob, 1)), 1);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
