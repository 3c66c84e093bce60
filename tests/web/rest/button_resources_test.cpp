// Button list editing through REST: a list saved from CSV reads back, a user
// reaches only his own list whatever the body says, and a list of another
// domain is not found.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class button_resources : public rest_fixture {
protected:
    int add_list(int in_domain, const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int list = button_lists.add(false);
        button_lists.set(list, button_lists_col::domain, str(in_domain, 1), false);
        button_lists.set(list, button_lists_col::name, str(name), false);
        return list;
    }
    std::string path(const std::string& tail) { return "/rest/domain/pbx.example.test/edit_buttonlist/" + tail; }
};

TEST_F(button_resources, a_list_saved_from_csv_reads_back_in_row_order)
{
    const int list = add_list(domain, "reception");
    const std::string id = std::to_string(list);
    EXPECT_EQ(body_of(rest("GET", path(id), basic("dadm", "dom-pw"))), "[]");
    EXPECT_EQ(body_of(rest("PUT", path(id), basic("dadm", "dom-pw"),
                           R"({"csv":"1;speed;41;Bob;\n2;blf;40;Alice;\n"})")),
              "{}");
    const json keys(value_of(body_of(rest("GET", path(id), basic("dadm", "dom-pw")))));
    ASSERT_EQ(keys.get_array().size(), 2);
    const json& first = keys.get_array()[0];
    const json& second = keys.get_array()[1];
    EXPECT_LT(first.member_string(str("index")).to_int(), second.member_string(str("index")).to_int());
    EXPECT_EQ(text_of(first.member_object(str("settings")).member_string(str("label"))), "Bob");
    EXPECT_EQ(text_of(second.member_object(str("settings")).member_string(str("type"))), "blf");
    EXPECT_EQ(first.member_object(str("settings")).member_string(str("profile")).to_int(), list);
    EXPECT_EQ(status_of(rest("DELETE", path(id), basic("dadm", "dom-pw"))), "HTTP/1.1 404 notfound");
}

TEST_F(button_resources, users_reach_their_own_list_and_other_domains_lists_are_not_found)
{
    const int shared = add_list(domain, "reception");
    const int foreign = add_list(other_domain, "theirs");
    // Another domain's list is neither read nor written through this path.
    EXPECT_EQ(status_of(rest("GET", path(std::to_string(foreign)), basic("root", "root-pw"))),
              "HTTP/1.1 404 notfound");
    EXPECT_EQ(
        status_of(rest("POST", path(std::to_string(foreign)), basic("dadm", "dom-pw"), R"({"csv":"9;speed;1;x;"})")),
        "HTTP/1.1 404 notfound");
    EXPECT_TRUE(buttons.select(buttons_col::profile, str(foreign, 1)).empty());
    EXPECT_EQ(status_of(rest("GET", path("x"), basic("dadm", "dom-pw"))), "HTTP/1.1 404 notfound");

    // A user names himself; naming another extension is refused.
    EXPECT_EQ(status_of(rest("GET", path("x/41"), basic("40", "alice-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("GET", path(std::to_string(shared)), basic("40", "alice-pw"))),
              "HTTP/1.1 403 Permission Denied");
    // "button" and "mode" in the body give a user no administrator's save.
    EXPECT_EQ(
        body_of(rest("POST", path("x/40"), basic("40", "alice-pw"),
                     "{\"button\":\"" + std::to_string(shared) + "\",\"mode\":\"admin\",\"csv\":\"5;speed;50;Own;\"}")),
        "{}");
    EXPECT_TRUE(buttons.select(buttons_col::profile, str(shared, 1)).empty());
    const int own = button_lists.find(button_lists_col::domain, str(domain, 1), button_lists_col::user, str(alice, 1));
    ASSERT_NE(own, 0);
    const std::string mine = body_of(rest("GET", path("x/40"), basic("40", "alice-pw")));
    EXPECT_NE(mine.find("\"label\":\"Own\""), std::string::npos) << mine;
    EXPECT_NE(mine.find("\"profile\":\"" + std::to_string(own) + "\""), std::string::npos) << mine;
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
