// The engine's queue of the message link: one drain run takes what was
// posted before it and while it runs, in order; after a text that started a
// dialog it pauses with both of its locks free; and both queues refuse a
// text at their bound, say so once a minute and tell the poster; a posted
// command keeps its place among the texts and reaches the engine as it was
// posted.
#include "server/message_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/link_messages.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> handled;
std::vector<int> pauses;
// Set by the pause when another thread could take both locks meanwhile.
bool locks_free_in_pause = false;

bool record_command(const str& text)
{
    handled.push_back(text_of(text));
    if (text == "posting") morvek_post(str("posted while draining"));
    return text_of(text).rfind("start", 0) == 0;
}

// Threads of the pauses; each may still wait for a lock the drain holds.
std::vector<std::thread>& pause_threads = *new std::vector<std::thread>;

void record_pause(int microseconds)
{
    pauses.push_back(microseconds);
    // Another thread takes the engine's mutex, then posts (the queue's
    // mutex); were either held here, it could not finish.
    auto done = std::make_shared<std::atomic<bool>>(false);
    pause_threads.emplace_back([done] {
        mutex_guard engine(srv_run_mutex);
        morvek_post(str("posted in the pause"));
        *done = true;
    });
    for (int i = 0; i < 5000 && !*done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    locks_free_in_pause = done->load();
    // A thread stuck on a held lock finishes once the drain lets go of it;
    // the test's end joins it.
}

int count_lines(const std::string& part)
{
    int count = 0;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries)
        if (text_of(entry.text).find(part) != std::string::npos) count++;
    log_mutex.unlock();
    return count;
}

class engine_queue_drain : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_dispatch = link_dispatchers.engine;
        saved_pause = link_pause;
        link_dispatchers.engine = record_command;
        link_pause = record_pause;
        clear_srv_queue();
        handled.clear();
        pauses.clear();
        locks_free_in_pause = false;
        // The locks must be real for the pause to show which are held.
        was_single_threaded = single_threaded;
        single_threaded = false;
    }
    void TearDown() override
    {
        link_dispatchers.engine = saved_dispatch;
        link_pause = saved_pause;
        clear_srv_queue();
        {
            // The drain timer may still be armed by a post the test left.
            mutex_guard engine(srv_run_mutex);
            while (one_run()) {
            }
        }
        for (std::thread& pause : pause_threads) pause.join();
        pause_threads.clear();
        single_threaded = was_single_threaded;
    }
    // Runs the one job due on the engine timer queue; false when none was.
    static bool one_run() REQUIRES(srv_run_mutex)
    {
        int id = 0;
        rtimestamp now;
        if (sip_thread_queue.delay(now, id, false) != 0) return false;
        sip_thread_queue.next();
        return true;
    }

    bool (*saved_dispatch)(const str&) = nullptr;
    void (*saved_pause)(int) = nullptr;
    bool was_single_threaded = true;
};

// The posted commands the message dispatcher got: the Setting's name, and
// whether it was the very struct posted (not a copy, not read from a text).
bool record_posted(const posted_message& command)
{
    setting_command scratch;
    const setting_command* setting = link_as(command, scratch);
    const bool as_posted =
        setting == &static_cast<const link_posted<setting_command>&>(command).message;
    handled.push_back("posted " + text_of(setting->name) + (as_posted ? "" : " (copied)"));
    return false;
}

TEST_F(engine_queue_drain, posted_commands_keep_their_place_among_texts_and_arrive_as_posted)
{
    mutex_guard engine(srv_run_mutex);
    const auto saved_message_dispatch = link_dispatchers.engine_message;
    link_dispatchers.engine_message = record_posted;
    const str setting_text = soap_envelope(str("<sns:Setting><Name>a&lt;b</Name><Value>1</Value></sns:Setting>"));
    EXPECT_TRUE(morvek_post(str("first")));
    EXPECT_TRUE(link_send(setting_command{.name = str("a<b"), .value = str("1")}));
    EXPECT_TRUE(morvek_post(str("third")));
    // The view of the queue shows the command as its text would have gone.
    EXPECT_EQ(srv_queue_text(1), setting_text);
    ASSERT_TRUE(one_run());
    EXPECT_EQ(handled, (std::vector<std::string>{"first", "posted a<b", "third"}));
    // Without a dispatcher of messages the engine's dispatcher of texts
    // reads the command as its text.
    link_dispatchers.engine_message = nullptr;
    handled.clear();
    EXPECT_TRUE(link_send(setting_command{.name = str("a<b"), .value = str("1")}));
    ASSERT_TRUE(one_run());
    EXPECT_EQ(handled, (std::vector<std::string>{text_of(setting_text)}));
    link_dispatchers.engine_message = saved_message_dispatch;
}

// A block a raw pointer pinned, as the SIP parser pins each packet it cuts
// into fields, and the fields the dispatcher of messages found lying in it.
const unsigned char* pinned_block = nullptr;
int pinned_length = 0;
std::vector<std::string> fields_in_pinned_block;

void note_if_pinned(const char* name, const str& value)
{
    const unsigned char* bytes = value.peek_bytes();
    if (!value.empty() && bytes >= pinned_block && bytes < pinned_block + pinned_length)
        fields_in_pinned_block.push_back(name);
}

bool record_pinned_fields(const posted_message& command)
{
    if (command.kind() == link_kind::sip_message_command) {
        const auto& message = static_cast<const link_posted<sip_message_command>&>(command).message;
        note_if_pinned("call_id", message.call_id);
        for (const str& id : message.ids) note_if_pinned("ids", id);
        for (const auto& [name, value] : message.headers) {
            note_if_pinned("header name", name);
            note_if_pinned("header value", value);
        }
        handled.push_back("message " + text_of(message.call_id) + " " + text_of(message.headers.at(str("X-A"))));
    } else if (command.kind() == link_kind::replicate_domains_command) {
        const auto& message = static_cast<const link_posted<replicate_domains_command>&>(command).message;
        for (const domain_item& domain : message.domains)
            for (const str& alias : domain.aliases) note_if_pinned("alias", alias);
        handled.push_back("domains " + text_of(message.domains.at(0).aliases.at(0)));
    }
    return false;
}

// What the other half keeps of a posted message (a binding's contact, its
// user) must not keep the sender's whole packet: a field cut from a pinned
// block would share it even as a copy, so the posted message holds every
// text, in lists, headers and items too, in blocks of its own.
TEST_F(engine_queue_drain, a_posted_command_keeps_no_text_in_the_block_it_was_cut_from)
{
    mutex_guard engine(srv_run_mutex);
    const auto saved_message_dispatch = link_dispatchers.engine_message;
    link_dispatchers.engine_message = record_pinned_fields;
    str packet("call-7@host X-A value-1 alias.example ");
    while (packet.length() < 1500) packet += "padding ";
    pinned_block = packet.get_bytes();
    pinned_length = packet.length();
    fields_in_pinned_block.clear();
    EXPECT_TRUE(link_send(sip_message_command{.ids = {packet.midstr(0, 6)},
                                              .call_id = packet.midstr(0, 11),
                                              .headers = {{packet.midstr(12, 3), packet.midstr(16, 7)}}}));
    EXPECT_TRUE(link_send(replicate_domains_command{.domains = {domain_item{.id = 1, .aliases = {packet.midstr(24, 13)}}}}));
    ASSERT_TRUE(one_run());
    EXPECT_EQ(handled, (std::vector<std::string>{"message call-7@host value-1", "domains alias.example"}));
    EXPECT_TRUE(fields_in_pinned_block.empty()) << testing::PrintToString(fields_in_pinned_block);
    link_dispatchers.engine_message = saved_message_dispatch;
}

TEST_F(engine_queue_drain, one_run_takes_every_text_in_the_order_posted)
{
    mutex_guard engine(srv_run_mutex);
    EXPECT_TRUE(morvek_post(str("first")));
    EXPECT_TRUE(morvek_post(str("second")));
    EXPECT_TRUE(morvek_post(str("third")));
    EXPECT_EQ(srv_queue_size(), 3);
    ASSERT_TRUE(one_run());
    EXPECT_EQ(handled, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(one_run()) << "a burst of posts costs one run";

    // A text posted while the run lasts is handled by it; the run it armed
    // again finds the queue empty.
    handled.clear();
    morvek_post(str("posting"));
    morvek_post(str("last"));
    ASSERT_TRUE(one_run());
    EXPECT_EQ(handled, (std::vector<std::string>{"posting", "last", "posted while draining"}));
    ASSERT_TRUE(one_run());
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_FALSE(one_run());
}

// The SIP loop runs the drain: a long queue is taken in batches, each run
// arming the next, so that the loop reads its sockets between two.
TEST_F(engine_queue_drain, a_long_queue_is_drained_in_batches_in_order)
{
    mutex_guard engine(srv_run_mutex);
    const int posted = max_texts_per_drain * 2 + 1;
    std::vector<std::string> expected;
    for (int i = 0; i < posted; i++) {
        expected.push_back("text " + std::to_string(i));
        morvek_post(value_of(expected.back()));
    }
    for (const int after : {max_texts_per_drain, 2 * max_texts_per_drain, posted}) {
        ASSERT_TRUE(one_run());
        EXPECT_EQ(int(handled.size()), after);
        EXPECT_EQ(srv_queue_size(), posted - after);
    }
    EXPECT_EQ(handled, expected);
    EXPECT_FALSE(one_run());
}

TEST_F(engine_queue_drain, a_started_dialog_is_followed_by_a_pause_with_both_locks_free)
{
    mutex_guard engine(srv_run_mutex);
    morvek_post(str("start one"));
    morvek_post(str("plain"));
    ASSERT_TRUE(one_run());
    EXPECT_EQ(pauses, std::vector<int>{dialog_start_pause_us});
    EXPECT_TRUE(locks_free_in_pause);
    // The text another thread posted during the pause is handled in the
    // same run, after those before it.
    EXPECT_EQ(handled, (std::vector<std::string>{"start one", "plain", "posted in the pause"}));
}

TEST_F(engine_queue_drain, the_control_half_posts_its_commands_in_the_envelope)
{
    mutex_guard engine(srv_run_mutex);
    EXPECT_TRUE(send_to_morvek(str("<sns:Reset></sns:Reset>")));
    ASSERT_TRUE(one_run());
    EXPECT_EQ(handled, std::vector<std::string>{text_of(soap_envelope(str("<sns:Reset></sns:Reset>")))});
}

// Both queues at their bound, with no drain running.
class queue_bound : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::SOAP, str("9"));
        clear_log();
        rtimestamp_source = fake_clock;
        fake_now_ns = 0;
    }
    void TearDown() override
    {
        rtimestamp_source = saved_clock;
        set_log_level(log_category::SOAP, str("0"));
        clear_log();
        clear_srv_queue();
        clear_ctrl_queue();
        mutex_guard control(ctrl_run_mutex);
        mutex_guard engine(srv_run_mutex);
        for (timeout_queue* queue : {&sip_thread_queue, &http_thread_queue}) {
            for (;;) {
                int id = 0;
                rtimestamp now;
                if (queue->delay(now, id, false) != 0) break;
                queue->next();
            }
        }
    }
    rtimestamp (*saved_clock)() = rtimestamp_source;
};

TEST_F(queue_bound, a_full_queue_refuses_and_says_so_once_a_minute)
{
    const struct {
        const char* label;
        bool (*post)(const str&);
        int (*size)();
    } queues[] = {{"srv_queue", morvek_post, srv_queue_size}, {"ctrl_queue", out_post, ctrl_queue_size}};
    for (const auto& queue : queues) {
        SCOPED_TRACE(queue.label);
        const std::string line = std::string("SOAP: ") + queue.label + " is full";
        const str text("<x/>");
        for (size_t i = 0; i < max_queued_texts; i++) ASSERT_TRUE(queue.post(text));
        EXPECT_EQ(queue.size(), int(max_queued_texts));
        EXPECT_EQ(count_lines(line), 0);

        EXPECT_FALSE(queue.post(text));
        EXPECT_FALSE(queue.post(text));
        EXPECT_EQ(queue.size(), int(max_queued_texts));
        EXPECT_EQ(count_lines(line), 1);
        fake_now_ns += rtimestamp::s2ticks(59);
        EXPECT_FALSE(queue.post(text));
        EXPECT_EQ(count_lines(line), 1);
        fake_now_ns += rtimestamp::s2ticks(1);
        EXPECT_FALSE(queue.post(text));
        EXPECT_EQ(count_lines(line), 2);
        EXPECT_EQ(count_lines(line + " (100000 texts), 3 refused since the last report"), 1);
    }
    // The control half's sender learns it too.
    EXPECT_FALSE(send_to_morvek(str("<sns:Reset></sns:Reset>")));

    // Room again: accepted, and a later full queue is reported at once.
    clear_srv_queue();
    EXPECT_TRUE(morvek_post(str("<x/>")));
    for (size_t i = 1; i < max_queued_texts; i++) morvek_post(str("<x/>"));
    const std::string first_refusal = "SOAP: srv_queue is full (100000 texts), 1 refused since the last report";
    const int lines_before = count_lines(first_refusal);
    EXPECT_FALSE(morvek_post(str("<x/>")));
    EXPECT_EQ(count_lines(first_refusal), lines_before + 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
