// Which recordings each page may list: an agent its own and those of the
// queues its "playrec" names, a queue its own, a domain administrator his
// domain's; recordings without a call record are never listed.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class recording_resources : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        declare_large_tables();
        recs.clear();
        cdri.clear();
    }
    void TearDown() override
    {
        recs.clear();
        cdri.clear();
        rest_fixture::TearDown();
    }
    // A recording of a call through the group (0: none) taken by the agent,
    // with its call record unless without_record.
    int add_recording(int in_domain, int group, int agent, bool without_record = false) REQUIRES(ctrl_run_mutex)
    {
        const int row = recs.add(false);
        const str call_id = str::sprintf("call-%d", str::make_arg(row));
        recs.set(row, recs_col::c, call_id, false);
        recs.set(row, recs_col::a, group == 0 ? str() : str(group, 1), false);
        recs.set(row, recs_col::e, str(agent, 1), false);
        recs.set(row, recs_col::d, str(in_domain, 1), false);
        recs.set(row, recs_col::s, str("done"), false);
        if (!without_record) {
            const int record = cdri.add(false);
            cdri.set(record, cdri_col::cid, call_id, false);
            cdri.set(record, cdri_col::f, str("\"Caller\" <sip:9@x>"), false);
            cdri.set(record, cdri_col::t, str("sip:70@pbx.example.test"), false);
            cdri.set(record, cdri_col::s, str("1700000000"), false);
        }
        return row;
    }
    std::string root() { return basic("root", "root-pw"); }
    std::string ids(const std::string& path, const std::string& who) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("GET", path, who));
    }
};

// A recording of a domain the super administrator hid is, for another
// system administrator, not there: neither listed nor detailed.
TEST_F(recording_resources, a_hidden_domains_recordings_are_not_there_for_another_system_administrator)
{
    const int shown = add_recording(domain, 0, alice);
    const int hidden = add_recording(other_domain, 0, carol);
    domains.set(other_domain, domains_col::visible, str("false"), false);
    const std::string sysadm = basic("sysadm", "sys-pw");
    EXPECT_EQ(ids("/rest/system/recs", sysadm), "[" + std::to_string(shown) + "]");
    EXPECT_EQ(ids("/rest/system/recs/" + std::to_string(hidden), sysadm),
              ids("/rest/system/recs/" + std::to_string(hidden + 10), sysadm));
    EXPECT_EQ(ids("/rest/system/recs", root()), "[" + std::to_string(hidden) + "," + std::to_string(shown) + "]");
}

TEST_F(recording_resources, each_scope_lists_the_recordings_it_may_see_newest_first)
{
    const int queue_call = add_recording(domain, queue, bob);
    const int alice_direct = add_recording(domain, 0, alice);
    const int bob_direct = add_recording(domain, 0, bob);
    const int other = add_recording(other_domain, 0, carol);
    add_recording(domain, 0, alice, true);
    auto n = [](int id) { return std::to_string(id); };

    EXPECT_EQ(ids("/rest/user/40@pbx.example.test/recs", basic("40", "alice-pw")), "[" + n(alice_direct) + "]");
    set_extension_value(alice, extensions_col::playrec, str("70"));
    EXPECT_EQ(ids("/rest/user/40@pbx.example.test/recs", basic("40", "alice-pw")),
              "[" + n(alice_direct) + "," + n(queue_call) + "]");
    EXPECT_EQ(ids("/rest/acd/70@pbx.example.test/recs", basic("dadm", "dom-pw")), "[" + n(queue_call) + "]");
    EXPECT_EQ(ids("/rest/domain/pbx.example.test/recs", basic("dadm", "dom-pw")),
              "[" + n(bob_direct) + "," + n(alice_direct) + "," + n(queue_call) + "]");
    EXPECT_EQ(ids("/rest/system/recs", root()),
              "[" + n(other) + "," + n(bob_direct) + "," + n(alice_direct) + "," + n(queue_call) + "]");
}

TEST_F(recording_resources, details_leave_out_what_the_scope_may_not_see_or_what_lost_its_record)
{
    const int taken = add_recording(domain, queue, alice);
    const int lost = add_recording(domain, 0, alice, true);
    const int other = add_recording(other_domain, 0, carol);
    const std::string listed = "/rest/domain/pbx.example.test/recs/" + std::to_string(other) + "," +
                               std::to_string(lost) + ",x," + std::to_string(taken);
    EXPECT_EQ(ids(listed, basic("dadm", "dom-pw")),
              "[{\"file\":" + std::to_string(taken) +
                  ",\"from\":\"\\\"Caller\\\" <sip:9@x>\",\"to\":\"sip:70@pbx.example.test\",\"agent\":\"40\","
                  "\"group\":\"70\",\"status\":\"done\",\"time\":\"1700000000\"}]");
    EXPECT_EQ(ids("/rest/domain/pbx.example.test/recs/" + std::to_string(other) + "," + std::to_string(lost),
                  basic("dadm", "dom-pw")),
              "[]");
}

TEST_F(recording_resources, a_caller_outside_the_scope_is_refused_and_only_get_is_served)
{
    add_recording(domain, 0, alice);
    const struct {
        std::string path;
        std::string who;
        const char* status;
    } cases[] = {
        {"/rest/domain/pbx.example.test/recs", basic("oadm", "other-pw"), "HTTP/1.1 403 Permission Denied"},
        {"/rest/system/recs", basic("dadm", "dom-pw"), "HTTP/1.1 403 Permission Denied"},
        {"/rest/user/41@pbx.example.test/recs", basic("40", "alice-pw"), "HTTP/1.1 403 Permission Denied"},
        {"/rest/domain/other.example.test/recs", basic("sysadm", "sys-pw"), "HTTP/1.1 200 Ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_of(rest("GET", c.path, c.who)), c.status) << c.path;
    EXPECT_EQ(status_of(rest("POST", "/rest/system/recs", root(), "{}")), "HTTP/1.1 404 notfound");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
