// The JSON form of a whole call's record: member order, empty arrays,
// account ids shown by name, a call never connected.
#include "pbx/cdr/call_record_delivery.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/md5.h"
#include "server/installation_id.h"
#include "tests/pbx/cdr/cdr_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class call_record_json : public cdr_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        cdr_fixture::SetUp();
        cdri.clear();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cdri.clear();
        cdr_fixture::TearDown();
    }
};

TEST_F(call_record_json, members_in_order_with_names_for_account_ids_and_empty_arrays)
{
    const int row = cdr.add(false);
    for (const auto& [column, value] : {std::pair<cdr_col, const char*>{cdr_col::i, "abc@pbx"}, {cdr_col::d, ""},
                                        {cdr_col::f, "\"A\" <sip:40@x>"}, {cdr_col::t, "sip:41@x"}, {cdr_col::t0, "1700000000.5"},
                                        {cdr_col::t2, "1700000003.120"}})
        cdr.set(row, column, str(value), false);
    cdr.set(row, cdr_col::d, str(example, 1), true);
    const int leg = cdre.add(false);
    cdre.set(leg, cdre_col::cid, str("abc@pbx"), false);
    cdre.set(leg, cdre_col::u, str(anna, 1), false);
    cdre.set(leg, cdre_col::o, str("I"), true);
    const int other = cdre.add(false);  // another call's leg
    cdre.set(other, cdre_col::cid, str("other@pbx"), true);

    const std::string expected =
        "{\"system\":\"" + text_of(md5_hex(installation_identifier())) +
        "\",\"domain\":\"example\",\"callid\":\"abc@pbx\",\"from\":\"\\\"A\\\" <sip:40@x>\",\"to\":\"sip:41@x\","
        "\"start\":\"1700000000.5\",\"connect\":\"\",\"end\":\"1700000003.120\",\"recordings\":[],\"trunklegs\":[],"
        "\"extensionlegs\":[{\"callid\":\"\",\"from\":\"\",\"to\":\"\",\"direction\":\"I\",\"extension\":\"40\","
        "\"redirect\":\"\",\"idle\":\"\",\"start\":\"\",\"connect\":\"\",\"end\":\"\",\"ipadr\":\"\",\"quality\":\"\","
        "\"type\":\"\",\"cmc\":\"\",\"codec\":\"\"}],\"states\":[]}";
    EXPECT_EQ(text_of(finished_call_json(row)), expected);
    EXPECT_EQ(text_of(md5_hex(installation_identifier())).size(), 32u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
