// The control half's registration link: the stored subscription CSeq rows
// (set, delete, start-up load with stale rows dropped), the password answer
// and the policy command's form.
#include "ctrl/registration_link.h"

#include <gtest/gtest.h>

#include <string>

#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "tests/support/str_test_util.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class registration_link : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        cseqs.clear();
        clear_srv_queue();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        cseqs.clear();
        clear_srv_queue();
        registration_link_hooks = registration_link_duties();
    }
    std::string command(int index) { return queued_command(index); }
};

TEST_F(registration_link, cseq_rows_are_set_deleted_and_loaded_at_start)
{
    mutex_guard control(ctrl_run_mutex);
    take_message_text<soap_cseq_set>(str("<CallId>a&amp;1</CallId><Tag>t</Tag><Number>18</Number>"));
    take_message_text<soap_cseq_set>(str("<CallId>a&amp;1</CallId><Tag>t</Tag><Number>19</Number>"));
    take_message_text<soap_cseq_set>(str("<CallId>a&amp;1</CallId><Tag></Tag><Number>4</Number>"));
    ASSERT_EQ(cseqs.size(), 2);
    const int row = cseqs.find(cseqs_col::i, str("a&1"), cseqs_col::t, str("t"));
    EXPECT_EQ(cseqs.get(row, cseqs_col::n), "19");
    // A day ahead, in the row time form.
    const atimestamp expiry(cseqs.get(row, cseqs_col::e));
    EXPECT_NEAR(double(expiry.get_time()), double(atimestamp::now().get_time() + 86400), 5.0);

    // An empty tag matches only the row with an empty tag.
    take_message_text<soap_cseq_delete>(str("<CallId>a&amp;1</CallId><Tag></Tag>"));
    EXPECT_EQ(cseqs.size(), 1);
    take_message_text<soap_cseq_delete>(str("<CallId>nobody</CallId><Tag>t</Tag>"));
    EXPECT_EQ(cseqs.size(), 1);

    // A row past its day and a row without expiry go at start-up without a
    // CSeqLoad.
    const int stale = cseqs.add(false);
    cseqs.set(stale, cseqs_col::i, str("old"), false);
    cseqs.set(stale, cseqs_col::e, atimestamp(atimestamp::now().get_time() - 10).get_string(), false);
    const int empty = cseqs.add(false);
    cseqs.set(empty, cseqs_col::i, str("none"), false);
    send_cseq_load();
    ASSERT_EQ(srv_queue_size(), 1);
    EXPECT_EQ(command(0), "<sns:CSeqLoad><CallId>a&amp;1</CallId><Tag>t</Tag><Number>19</Number></sns:CSeqLoad>");
    EXPECT_EQ(cseqs.size(), 1);
}

TEST_F(registration_link, a_password_request_is_always_answered)
{
    mutex_guard control(ctrl_run_mutex);
    // No registrar, or an unknown account: only the index.
    take_message_text<soap_request_password>(str("<Index>p&lt;1</Index><User>40</User><Domain>pbx.example.test</Domain>"));
    registration_link_hooks.account_password = [](const str& user, const str& domain, str& password) {
        if (user != "40" || domain != "pbx.example.test") return false;
        password = str("s&1");
        return true;
    };
    take_message_text<soap_request_password>(str("<Index>p2</Index><User>41</User><Domain>pbx.example.test</Domain>"));
    take_message_text<soap_request_password>(str("<Index>p3</Index><User>40</User><Domain>pbx.example.test</Domain>"));
    ASSERT_EQ(srv_queue_size(), 3);
    EXPECT_EQ(command(0), "<sns:SendPassword><Index>p&lt;1</Index></sns:SendPassword>");
    EXPECT_EQ(command(1), "<sns:SendPassword><Index>p2</Index></sns:SendPassword>");
    EXPECT_EQ(command(2),
              "<sns:SendPassword><Index>p3</Index><Username>40</Username><Password>s&amp;1</Password></sns:SendPassword>");
}

TEST_F(registration_link, messages_reach_the_registrar_with_their_values)
{
    static std::string seen;
    seen.clear();
    registration_link_hooks.registration_request_update = [](const str& call_id, uint32_t cseq, const str& expires,
                                                              const str& body) {
        seen += "RRU " + text_of(call_id) + " " + std::to_string(cseq) + " " + text_of(expires) + " " +
                text_of(body) + ";";
    };
    registration_link_hooks.registration_expired = [](const str& call_id) {
        seen += "end " + text_of(call_id) + ";";
    };
    mutex_guard control(ctrl_run_mutex);
    take_message_text<soap_rru>(str("<Call-ID>r&amp;1</Call-ID><CSeq>+7</CSeq><Expires>60</Expires><Body>&lt;b/&gt;</Body>"));
    take_message_text<soap_register_expires>(str("<sns:Call-ID>e1</sns:Call-ID><Call-ID>e2</Call-ID>"));
    EXPECT_EQ(seen, "RRU r&1 7 60 <b/>;end e2;");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
