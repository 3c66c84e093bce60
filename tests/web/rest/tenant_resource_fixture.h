// The fixture of the tenant resource tests: the REST fixture's domains and
// accounts, the credentials each test calls with, requests of any content
// type, and the tables these resources add rows to emptied afterwards.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

class tenant_resource_fixture : public rest_fixture {
protected:
    void TearDown() override
    {
        locations.clear();
        acds.clear();
        rest_fixture::TearDown();
    }

    static std::string dadm() { return basic("dadm", "dom-pw"); }
    static std::string oadm() { return basic("oadm", "other-pw"); }
    static std::string alice_login() { return basic("40", "alice-pw"); }
    static std::string refused() { return "HTTP/1.1 403 Permission Denied"; }
    static std::string not_found() { return "HTTP/1.1 404 notfound"; }

    // A request under the first domain's path.
    std::string call(const std::string& method, const std::string& tail, const std::string& who,
                     const std::string& body = "") REQUIRES(ctrl_run_mutex)
    {
        return rest(method, "/rest/domain/pbx.example.test/" + tail, who, body);
    }
    // A domain administrator's request with a body of any content type.
    std::string send(const std::string& method, const std::string& target, const std::string& type,
                     const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return exchange(c, method + " " + target + " HTTP/1.1\r\nHost: pbx.example.test\r\n" + dadm() +
                               "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body);
    }
    // A number the system administrator gives through the DID resource to
    // an account, as a name of the domain given (which need not be the
    // account's); the name as stored.
    std::string give_number(int name_domain, int account, const std::string& number) REQUIRES(ctrl_run_mutex)
    {
        const std::string body = R"({"cmd":"add","did":")" + number + R"(","dom":")" + std::to_string(name_domain) +
                                 R"(","user":")" + std::to_string(account) + "\"}";
        EXPECT_EQ(body_of(rest("POST", "/rest/system/did", basic("sysadm", "sys-pw"), body)), "{}");
        const int row = user_alias.last_where(user_alias_col::user, str(account, 1));
        return text_of(user_alias.get(row, user_alias_col::name));
    }
    str extension_value(int account, extensions_col column) REQUIRES(ctrl_run_mutex)
    {
        return extensions.get(users.get(account, users_col::id).to_int(), column);
    }
};

}  // namespace rest_test
