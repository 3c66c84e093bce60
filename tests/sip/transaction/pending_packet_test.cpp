// The bound on the pending packet records: past it, the oldest records that
// only absorb repeats go, never one that still waits for an answer, with one
// log line a minute while it lasts.
#include "sip/transaction/pending_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "tests/sip/transport/transport_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

class pending_bound : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        clear_sip_tables();
        saved_limit = pending_packet_limit;
        pending_packet_limit = 10;
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        clear_sip_tables();
        pending_packet_limit = saved_limit;
    }

    // A request still waiting for its answer.
    int32_t waiting_request(const std::string& call_id) REQUIRES(srv_run_mutex)
    {
        const int32_t number = create_pending_packet(value_of(call_id));
        pending_packet& packet = *find_pending_packet(number);
        packet.message.is_request = true;
        packet.message.method = str("INVITE");
        packet.message.call_id = value_of(call_id);
        return number;
    }

    // An answer of ours that has gone out and is kept for repeats.
    int32_t sent_answer(const std::string& call_id) REQUIRES(srv_run_mutex)
    {
        const int32_t number = create_pending_packet(value_of(call_id));
        pending_packet& packet = *find_pending_packet(number);
        packet.message.is_request = false;
        packet.message.status = 200;
        packet.message.call_id = value_of(call_id);
        packet.destination = ip_port(loopback4(), 5062);
        return number;
    }

    static void run_engine_timers()
    {
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
    }

    static int bound_lines(const log_capture& log)
    {
        int n = 0;
        for (const auto& entry : log.entries())
            if (text_of(entry.text).find("transaction records reached") != std::string::npos) n++;
        return n;
    }

    int32_t saved_limit = 0;
};

TEST_F(pending_bound, the_oldest_records_that_only_absorb_repeats_go_first)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    const uint64_t dropped_before = pending_packets_dropped;
    std::vector<int32_t> requests;
    std::vector<int32_t> answers;
    // Oldest first: answers and waiting requests mixed, then a completed
    // request, which may go as well.
    for (int i = 0; i < 6; i++) {
        answers.push_back(sent_answer("answer-" + std::to_string(i)));
        requests.push_back(waiting_request("request-" + std::to_string(i)));
    }
    const int32_t completed = waiting_request("completed");
    find_pending_packet(completed)->completed = true;
    for (int i = 6; i < 12; i++) answers.push_back(sent_answer("answer-" + std::to_string(i)));
    ASSERT_EQ(pending_packets.size(), 19u);

    // Nothing is dropped inside the creating call: its callers hold records.
    EXPECT_EQ(pending_packets.size(), 19u);
    run_engine_timers();
    EXPECT_EQ(pending_packets.size(), 10u);
    EXPECT_EQ(pending_packets_dropped - dropped_before, 9u);
    for (int32_t number : requests) EXPECT_NE(find_pending_packet(number), nullptr) << "a waiting request stays";
    // The nine dropped: the eight oldest answers and the completed request.
    for (size_t i = 0; i < answers.size(); i++)
        EXPECT_EQ(find_pending_packet(answers[i]) != nullptr, i >= 8) << "answer " << i;
    EXPECT_EQ(find_pending_packet(completed), nullptr);
    // The index follows the records.
    EXPECT_EQ(pending_packets_by_callid.size(), pending_packets.size());
    EXPECT_EQ(bound_lines(log), 1);

    // Still at the bound a moment later: dropped again, but no second line
    // within the minute.
    sent_answer("later-1");
    sent_answer("later-2");
    run_engine_timers();
    EXPECT_EQ(pending_packets.size(), 10u);
    EXPECT_EQ(bound_lines(log), 1);
}

TEST_F(pending_bound, records_that_wait_for_answers_are_never_dropped)
{
    mutex_guard engine(srv_run_mutex);
    for (int i = 0; i < 15; i++) waiting_request("waiting-" + std::to_string(i));
    run_engine_timers();
    EXPECT_EQ(pending_packets.size(), 15u);
    // A trim that found nothing is not tried again at every new record.
    waiting_request("one-more");
    EXPECT_EQ(sip_thread_queue.size(), 0);
    // Once records can go, a later trim takes them.
    for (auto& [number, packet] : pending_packets) packet.completed = true;
    pending_packet_limit = 20;
    for (int i = 0; i < 4; i++) waiting_request("fresh-" + std::to_string(i));
    run_engine_timers();
    EXPECT_LE(pending_packets.size(), 20u);
}

TEST_F(pending_bound, a_new_spell_at_the_bound_is_logged_again)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    for (int spell = 0; spell < 2; spell++) {
        clear_sip_tables();
        for (int i = 0; i < 12; i++) sent_answer("spell-" + std::to_string(i));
        run_engine_timers();
        EXPECT_EQ(pending_packets.size(), 10u);
    }
    EXPECT_EQ(bound_lines(log), 2);
}

}  // namespace

// The bound comes from setting sip_transaction_records as the engine's copy of the settings
// changes it; what is no positive number gives the default.
TEST_F(pending_bound, the_setting_moves_the_bound)
{
    mutex_guard engine(srv_run_mutex);
    const engine_setting_functions saved_hooks = engine_setting_hooks;
    const bool saved_finished = srv_settings_finished;
    const str saved_value = srv_read_registry(setting::sip_transaction_records);
    engine_setting_hooks.limit_transaction_records = read_pending_packet_limit;
    srv_settings_finished = true;
    const struct {
        const char* value;
        int32_t limit;
    } cases[] = {
        {"50000", 50000}, {" 300 ", 300}, {"1", 1}, {"0", default_pending_packet_limit},
        {"-5", default_pending_packet_limit}, {"12k", default_pending_packet_limit},
        {"", default_pending_packet_limit}, {"2147483648", default_pending_packet_limit},
        {"2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        pending_packet_limit = 7;
        store_engine_setting(setting::sip_transaction_records, str(c.value));
        EXPECT_EQ(pending_packet_limit, c.limit);
    }
    // Past the new bound the oldest answers go.
    store_engine_setting(setting::sip_transaction_records, str("3"));
    for (int i = 0; i < 5; i++) sent_answer("answer-" + std::to_string(i));
    run_engine_timers();
    EXPECT_EQ(pending_record_count(), 3u);
    engine_setting_hooks = saved_hooks;
    srv_settings_finished = saved_finished;
    store_engine_setting(setting::sip_transaction_records, saved_value);
}

}  // namespace VANTREL_TEST_FILE_ID
