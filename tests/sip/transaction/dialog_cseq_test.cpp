// Tests of the dialog CSeq counters: start values from a fixed random
// sequence, INVITE numbers reused by ACK and CANCEL, the messages mirrored to
// the control half, dialogs without counter, and the 2^31 bound.
#include "sip/transaction/dialog_cseq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "core/text/random.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::deque<uint32_t> random_words;

// The message elements posted for the control half, oldest first.
std::vector<std::string> posted()
{
    std::vector<std::string> bodies;
    for (int i = 0; i < ctrl_queue_size(); i++) bodies.push_back(posted_body(i));
    return bodies;
}

// Hands out the queued 32-bit words (little-endian, as the generator reads
// them); the kernel's bytes once the queue is empty.
void queued_random(void* buffer, int n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (n >= 4 && !random_words.empty()) {
        uint32_t word = random_words.front();
        random_words.pop_front();
        for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(word >> (8 * i));
        out += 4;
        n -= 4;
    }
    if (n > 0) system_random(out, n);
}

class dialog_cseq_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_ctrl_queue();
        random_words.clear();
        random_source = queued_random;
        size_before = dialog_cseqs_size();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        for (const auto& [call_id, tag] : used) delete_dialog_cseq(call_id, tag);
        EXPECT_EQ(dialog_cseqs_size(), size_before);
        clear_ctrl_queue();
        random_source = system_random;
    }
    // Remembers the dialog for clean-up.
    void use(const char* call_id, const char* tag) { used.emplace_back(str(call_id), str(tag)); }

    int size_before = 0;
    std::vector<std::pair<str, str>> used;
};

TEST_F(dialog_cseq_test, new_counter_starts_below_32768_and_counts_up)
{
    mutex_guard engine(srv_run_mutex);
    struct row {
        uint32_t word;
        uint32_t first;
    } rows[] = {{0, 0}, {0xFFFFFFFF, 32767}, {0x12348005, 5}};
    for (const row& r : rows) {
        use("leg@host", "t1");
        random_words = {r.word};
        create_dialog_cseq(str("leg@host"), str("t1"), true);
        EXPECT_EQ(get_dialog_cseq(str("INVITE"), str("leg@host"), str("t1")), r.first);
        EXPECT_EQ(next_cseq(str("INVITE"), str("leg@host"), str("t1")), r.first);
        EXPECT_EQ(next_cseq(str("BYE"), str("leg@host"), str("t1")), r.first + 1);
        // Creating again leaves the running counter alone.
        create_dialog_cseq(str("leg@host"), str("t1"), false);
        EXPECT_EQ(next_cseq(str("INFO"), str("leg@host"), str("t1")), r.first + 2);
        delete_dialog_cseq(str("leg@host"), str("t1"));
    }
}

TEST_F(dialog_cseq_test, ack_and_cancel_reuse_the_invite_number)
{
    mutex_guard engine(srv_run_mutex);
    use("c1", "t");
    create_dialog_cseq(str("c1"), str("t"), true);
    // Before any INVITE there is no number to reuse.
    EXPECT_EQ(next_cseq(str("ACK"), str("c1"), str("t")), 0u);
    EXPECT_EQ(next_cseq(str("CANCEL"), str("c1"), str("t")), 0u);

    ASSERT_TRUE(load_dialog_cseq(str("c1"), str("t"), 17));
    EXPECT_EQ(next_cseq(str("INVITE"), str("c1"), str("t")), 17u);
    EXPECT_EQ(next_cseq(str("CANCEL"), str("c1"), str("t")), 17u);
    EXPECT_EQ(next_cseq(str("ACK"), str("c1"), str("t")), 17u);
    EXPECT_EQ(get_dialog_cseq(str("CANCEL"), str("c1"), str("t")), 17u);
    EXPECT_EQ(next_cseq(str("BYE"), str("c1"), str("t")), 18u);
    EXPECT_EQ(get_dialog_cseq(str("REGISTER"), str("c1"), str("t")), 19u);
    EXPECT_EQ(get_dialog_cseq(str("ACK"), str("c1"), str("t")), 17u);
    // A later INVITE takes over.
    EXPECT_EQ(next_cseq(str("INVITE"), str("c1"), str("t")), 19u);
    EXPECT_EQ(next_cseq(str("ACK"), str("c1"), str("t")), 19u);

    // Loading restarts the INVITE number too; the mirror flag stays.
    ASSERT_TRUE(load_dialog_cseq(str("c1"), str("t"), 40));
    EXPECT_EQ(next_cseq(str("ACK"), str("c1"), str("t")), 0u);
    EXPECT_EQ(next_cseq(str("NOTIFY"), str("c1"), str("t")), 40u);
    EXPECT_TRUE(posted().empty());
}

TEST_F(dialog_cseq_test, notify_numbers_are_mirrored_escaped)
{
    mutex_guard engine(srv_run_mutex);
    use("a&b<c", "x\"y");
    create_dialog_cseq(str("a&b<c"), str("x\"y"), false);
    ASSERT_TRUE(load_dialog_cseq(str("a&b<c"), str("x\"y"), 5));
    EXPECT_EQ(next_cseq(str("SUBSCRIBE"), str("a&b<c"), str("x\"y")), 5u);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(next_cseq(str("NOTIFY"), str("a&b<c"), str("x\"y")), 6u);
    ASSERT_EQ(posted().size(), 1u);
    // The number the next request gets, not the one just used.
    EXPECT_EQ(posted()[0],
              "<sns:CSeqSet><CallId>a&amp;b&lt;c</CallId><Tag>x&quot;y</Tag><Number>7</Number></sns:CSeqSet>");

    // A counter made by loading is mirrored.
    use("fresh", "");
    ASSERT_TRUE(load_dialog_cseq(str("fresh"), str(""), 3));
    EXPECT_EQ(next_cseq(str("NOTIFY"), str("fresh"), str("")), 3u);
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_EQ(posted()[1], "<sns:CSeqSet><CallId>fresh</CallId><Tag></Tag><Number>4</Number></sns:CSeqSet>");
}

TEST_F(dialog_cseq_test, delete_always_tells_the_control_half)
{
    mutex_guard engine(srv_run_mutex);
    create_dialog_cseq(str("gone"), str("t"), false);
    EXPECT_EQ(dialog_cseqs_size(), size_before + 1);
    delete_dialog_cseq(str("gone"), str("t"));
    EXPECT_EQ(dialog_cseqs_size(), size_before);
    EXPECT_EQ(get_dialog_cseq(str("BYE"), str("gone"), str("t")), 0u);
    delete_dialog_cseq(str("never"), str("a&b"));
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_EQ(posted()[0], "<sns:CSeqDelete><CallId>gone</CallId><Tag>t</Tag></sns:CSeqDelete>");
    EXPECT_EQ(posted()[1], "<sns:CSeqDelete><CallId>never</CallId><Tag>a&amp;b</Tag></sns:CSeqDelete>");
}

TEST_F(dialog_cseq_test, tag_and_call_id_both_select_the_counter)
{
    mutex_guard engine(srv_run_mutex);
    use("c", "");
    use("c", "t");
    ASSERT_TRUE(load_dialog_cseq(str("c"), str(""), 100));
    ASSERT_TRUE(load_dialog_cseq(str("c"), str("t"), 200));
    EXPECT_EQ(dialog_cseqs_size(), size_before + 2);
    EXPECT_EQ(next_cseq(str("BYE"), str("c"), str("")), 100u);
    EXPECT_EQ(next_cseq(str("BYE"), str("c"), str("t")), 200u);
    EXPECT_EQ(get_dialog_cseq(str("BYE"), str("c"), str("T")), 0u);
}

TEST_F(dialog_cseq_test, dialog_without_counter_draws_each_time)
{
    mutex_guard engine(srv_run_mutex);
    transport_test::log_capture log;
    // The generator's extremes: 2^32 - 2 and above are drawn again, so the
    // largest number handed out is 2^31 - 1, never 2^31.
    struct row {
        std::vector<uint32_t> words;
        uint32_t number;
    } rows[] = {
        {{0}, 1},
        {{0x7FFFFFFE}, 0x7FFFFFFF},
        {{0x7FFFFFFF}, 1},
        {{0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD}, 0x7FFFFFFF},
    };
    for (const row& r : rows) {
        random_words.assign(r.words.begin(), r.words.end());
        EXPECT_EQ(next_cseq(str("OPTIONS"), str("loose"), str("t")), r.number);
        EXPECT_TRUE(random_words.empty());
    }
    EXPECT_EQ(dialog_cseqs_size(), size_before);
    EXPECT_EQ(get_dialog_cseq(str("OPTIONS"), str("loose"), str("t")), 0u);
    EXPECT_EQ(log.count_containing("Unregistered subscription"), 0);

    random_words = {41};
    EXPECT_EQ(next_cseq(str("NOTIFY"), str("loose"), str("t")), 42u);
    EXPECT_EQ(log.level_of("Unregistered subscription loose (tag=t)"), 1);
    EXPECT_EQ(dialog_cseqs_size(), size_before);
    EXPECT_TRUE(posted().empty());
}

TEST_F(dialog_cseq_test, numbers_stop_below_two_to_the_31)
{
    mutex_guard engine(srv_run_mutex);
    use("top", "t");
    ASSERT_TRUE(load_dialog_cseq(str("top"), str("t"), max_cseq_number - 1));
    EXPECT_EQ(next_cseq(str("INVITE"), str("top"), str("t")), 0x7FFFFFFEu);
    EXPECT_EQ(next_cseq(str("BYE"), str("top"), str("t")), 0x7FFFFFFFu);
    EXPECT_EQ(next_cseq(str("NOTIFY"), str("top"), str("t")), 0x7FFFFFFFu);
    EXPECT_EQ(get_dialog_cseq(str("BYE"), str("top"), str("t")), 0x7FFFFFFFu);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], "<sns:CSeqSet><CallId>top</CallId><Tag>t</Tag><Number>2147483647</Number></sns:CSeqSet>");

    // A stored number out of range is refused and changes nothing.
    const uint32_t refused[] = {0x80000000u, 0xFFFFFFFFu};
    for (uint32_t number : refused) {
        EXPECT_FALSE(load_dialog_cseq(str("top"), str("t"), number));
        EXPECT_EQ(get_dialog_cseq(str("BYE"), str("top"), str("t")), 0x7FFFFFFFu);
        EXPECT_FALSE(load_dialog_cseq(str("other"), str("t"), number));
        EXPECT_EQ(dialog_cseqs_size(), size_before + 1);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
