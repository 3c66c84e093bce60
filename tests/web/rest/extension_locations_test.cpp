// The emergency locations of a domain's extensions: the location that
// applies with its address, the choices each extension has, and only a
// location of the domain given to an extension named exactly.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "tests/web/rest/tenant_resource_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class extension_locations : public tenant_resource_fixture {
protected:
    int add_location(int in_domain, const char* name, int owner) REQUIRES(ctrl_run_mutex)
    {
        const int row = locations.add(false);
        locations.set(row, locations_col::domain, str(in_domain, 1), false);
        locations.set(row, locations_col::name, str(name), false);
        locations.set(row, locations_col::street, str(std::string(name).append(" street").c_str()), false);
        locations.set(row, locations_col::city, str("Springfield"), false);
        if (owner != 0) locations.set(row, locations_col::user, str(owner, 1), false);
        return row;
    }
};

TEST_F(extension_locations, extension_locations_show_the_location_that_applies_and_the_choices)
{
    const int shared = add_location(domain, "Head office", 0);
    const int alices = add_location(domain, "Alice home", alice);
    const int foreign = add_location(other_domain, "Elsewhere", 0);
    domains.set(domain, domains_col::default_location, str(shared, 1), false);
    users.set(bob, users_col::location, str(alices, 1), false);
    const std::string s = std::to_string(shared), a = std::to_string(alices);
    const std::string expected =
        R"([{"user":"40","options":[{"id":")" + s + R"(", "name":"Head office"},{"id":")" + a +
        R"(", "name":"Alice home"}],"locid":")" + s +
        R"(","locname":"Head office","street":"Head office street","city":"Springfield","state":"","country":""},)"
        R"({"user":"41","options":[{"id":")" + s + R"(", "name":"Head office"}],"locid":")" + a +
        R"(","locname":"Alice home","street":"Alice home street","city":"Springfield","state":"","country":""}])";
    EXPECT_EQ(body_of(call("GET", "location", dadm())), expected) << "queues and hunt groups are not listed";
    domains.set(domain, domains_col::default_location, str(), false);
    const std::string without = body_of(call("GET", "location", dadm()));
    EXPECT_NE(without.find(R"("locid":"0","locname":"","street":"","city":"")"), std::string::npos) << without;

    // Only a location of the domain, or none, can be given.
    const struct {
        std::string body;
        std::string stored;
    } cases[] = {
        {R"({"user":"40","loc":")" + a + "\"}", a},
        {R"({"user":"40","loc":")" + std::to_string(foreign) + "\"}", a},
        {R"({"user":"40","loc":"12x"})", a},
        {R"({"user":"40","loc":"99999"})", a},
        {R"({"user":"40","loc":)" + s + "}", ""},
        {R"({"user":"40","loc":")" + s + "\"}", s},
        {R"({"user":"50","loc":")" + a + "\"}", s},
        {"nonsense", s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_of(call("POST", "location", dadm(), c.body)), "{}") << c.body;
        EXPECT_EQ(text_of(users.get(alice, users_col::location)), c.stored) << c.body;
    }
    EXPECT_EQ(text_of(users.get(carol, users_col::location)), "");
    // A name of the domain that a number made for another domain's account.
    const std::string number = give_number(domain, carol, "5550150");
    EXPECT_EQ(body_of(call("POST", "location", dadm(), R"({"user":")" + number + R"(","loc":")" + a + "\"}")),
              "{}");
    EXPECT_EQ(text_of(users.get(carol, users_col::location)), "");
    // The alias name as written, letter case included.
    user_alias.set(users.get(bob, users_col::alias).to_int(), user_alias_col::name, str("bob"), false);
    EXPECT_EQ(body_of(call("PUT", "location", dadm(), R"({"user":"BOB","loc":""})")), "{}");
    EXPECT_EQ(text_of(users.get(bob, users_col::location)), a);
    // Another domain's location that a form stored as the choice or the
    // default shows no address of that domain.
    users.set(alice, users_col::location, str(foreign, 1), false);
    domains.set(domain, domains_col::default_location, str(foreign, 1), false);
    const std::string shown = body_of(call("GET", "location", dadm()));
    EXPECT_EQ(shown.find("Elsewhere"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("locid":")" + std::to_string(foreign) + R"(","locname":"","street":"","city":"")"),
              std::string::npos)
        << shown;
    EXPECT_EQ(status_of(call("GET", "location", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "location", dadm())), not_found());
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
