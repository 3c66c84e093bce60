// The call record pages (newest first, a record without a call id using up
// its place, each leg's trunk or account once, non-numeric ids as strings)
// and the trunk list's switches read without regard to case.
#include <gtest/gtest.h>

#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class record_lists : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        // The call records come in the background at a real start.
        declare_large_tables();
    }
    void TearDown() override
    {
        cdr.clear();
        cdrt.clear();
        cdre.clear();
        rest_fixture::TearDown();
    }
    std::string sysadm() const { return basic("sysadm", "sys-pw"); }
    std::string page(const std::string& range) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("GET", "/rest/system/cdr/" + range, sysadm()));
    }
    int record(const std::string& call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = cdr.add(false);
        cdr.set(row, cdr_col::i, str(call_id.c_str()), false);
        cdr.set(row, cdr_col::d, str("3"), false);
        cdr.set(row, cdr_col::f, str("40"), false);
        cdr.set(row, cdr_col::t, str("41"), false);
        cdr.set(row, cdr_col::t0, str("100"), false);
        return row;
    }
    template <class C>
    void leg(typed_table<C>& rows, C column, const std::string& call_id, const char* value) REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        rows.set(row, C::cid, str(call_id.c_str()), false);
        rows.set(row, column, str(value), false);
    }
    // The ids of the page's entries, in order.
    static std::string ids(const std::string& body)
    {
        std::string found;
        for (size_t at = body.find("\"call_id\":\""); at != std::string::npos; at = body.find("\"call_id\":\"", at + 1)) {
            const size_t start = at + 11;
            found += (found.empty() ? "" : " ") + body.substr(start, body.find('"', start) - start);
        }
        return found;
    }
};

TEST_F(record_lists, pages_count_from_the_newest_record)
{
    EXPECT_EQ(body_of(rest("GET", "/rest/system/cdr/count", sysadm())), "0");
    EXPECT_EQ(page("0-10"), "[]");
    for (int i = 1; i <= 25; i++) record("c" + std::to_string(i));
    cdr.set(cdr.last() - 2, cdr_col::i, str(), false);  // c23
    EXPECT_EQ(body_of(rest("GET", "/rest/system/cdr/count", sysadm())), "25");
    EXPECT_EQ(ids(page("0-5")), "c25 c24 c22 c21");
    EXPECT_EQ(ids(page("10-13")), "c15 c14 c13");
    EXPECT_EQ(ids(page("22-40")), "c3 c2 c1");
    for (const char* empty : {"5-3", "", "x", "7"}) EXPECT_EQ(page(empty), "[]") << empty;
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/cdr/count", sysadm())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/cdr/count", basic("dadm", "dom-pw"))),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(record_lists, an_entry_lists_each_leg_once_and_text_ids_as_strings)
{
    const int row = record("call-1");
    cdr.set(row, cdr_col::t1, str("105"), false);
    cdr.set(row, cdr_col::t2, str("160"), false);
    leg(cdrt, cdrt_col::i, "call-1", "7");
    leg(cdrt, cdrt_col::i, "call-1", "7");
    leg(cdrt, cdrt_col::i, "call-1", "gw");
    leg(cdre, cdre_col::u, "call-1", "12");
    leg(cdre, cdre_col::u, "call-1", "011");
    leg(cdre, cdre_col::u, "other", "13");
    EXPECT_EQ(page("0-1"), "[{\"id\":" + std::to_string(row) +
                               R"(,"call_id":"call-1","domain":3,"from":"40","to":"41","start":"100","connect":"105",)"
                               R"("end":"160","extensions":[12,"011"],"trunks":[7,"gw"]}])");
}

TEST_F(record_lists, trunks_show_their_switches_without_regard_to_case)
{
    const int first = trunks.add(false);
    trunks.set(first, trunks_col::name, str("Carrier \"A\""), false);
    trunks.set(first, trunks_col::type, str("gateway"), false);
    trunks.set(first, trunks_col::domain, str(domain, 1), false);
    trunks.set(first, trunks_col::dis, str("TRUE"), false);
    const int second = trunks.add(false);
    trunks.set(second, trunks_col::global, str("True"), false);
    trunks.set(second, trunks_col::dis, str("no"), false);
    EXPECT_EQ(body_of(rest("GET", "/rest/system/trunks", sysadm())),
              "{\"" + std::to_string(first) + R"(":{"name":"Carrier \"A\"","type":"gateway","domain":)" +
                  std::to_string(domain) + R"(,"disabled":true,"global":false},")" + std::to_string(second) +
                  R"(":{"name":"","type":"","domain":0,"disabled":false,"global":true}})");
    EXPECT_EQ(status_of(rest("POST", "/rest/system/trunks", sysadm(), "{}")), "HTTP/1.1 404 notfound");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
