// The thread pieces that run inside a test process: the engine-to-control
// queue and its drain on the control timer queue, and the media thread's
// scheduling with and without the right to raise it. start_threads itself
// is seen in the process test (ps -L), since its threads never end.
#include "server/threads.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/message_link.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string>& dispatched()
{
    static std::vector<std::string> texts;
    return texts;
}

void record_dispatch(const str& text)
{
    dispatched().push_back(text_of(text));
    // A message handled while the queue is open may bring the engine to post
    // another, which the same run must take too.
    if (text == "second") out_post(str("posted while dispatching"));
}

bool logged(const std::string& text)
{
    bool found = false;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) found = found || text_of(entry.text) == text;
    log_mutex.unlock();
    return found;
}

class log_lines : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::GENERAL, str("9"));
        set_log_level(log_category::SOAP, str("9"));
        clear_log();
    }
    void TearDown() override
    {
        set_log_level(log_category::GENERAL, str("0"));
        set_log_level(log_category::SOAP, str("0"));
        clear_log();
    }
};

class control_queue : public log_lines {
protected:
    void SetUp() override
    {
        log_lines::SetUp();
        dispatched().clear();
        link_dispatchers.control = record_dispatch;
    }
    void TearDown() override
    {
        link_dispatchers.control = nullptr;
        log_lines::TearDown();
    }
};

TEST_F(control_queue, posts_are_drained_in_order_by_one_pending_run)
{
    const int pending_before = http_thread_queue.size();
    out_post(str("first"));
    out_post(str("second"));
    out_post(str("third"));
    EXPECT_EQ(ctrl_queue_size(), 3);
    // Every post re-arms one handle: one run is pending, due at once.
    EXPECT_EQ(http_thread_queue.size(), pending_before + 1);
    int id = 0;
    rtimestamp now;
    EXPECT_EQ(http_thread_queue.delay(now, id, false), 0);
    EXPECT_TRUE(dispatched().empty());

    http_thread_queue.next();
    EXPECT_EQ(dispatched(), (std::vector<std::string>{"first", "second", "third", "posted while dispatching"}));
    EXPECT_EQ(ctrl_queue_size(), 0);
    // The post made during the run armed the drain again; that run finds an
    // empty queue and dispatches nothing.
    EXPECT_EQ(http_thread_queue.size(), pending_before + 1);
    http_thread_queue.next();
    EXPECT_EQ(dispatched().size(), 4u);
    EXPECT_EQ(http_thread_queue.size(), pending_before);
}

TEST_F(control_queue, texts_posted_by_other_threads_all_arrive_once)
{
    const int pending_before = http_thread_queue.size();
    single_threaded = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; t++)
        posters.emplace_back([t] {
            for (int i = 0; i < 250; i++) out_post(str((std::to_string(t) + ":" + std::to_string(i)).c_str()));
        });
    for (std::thread& poster : posters) poster.join();
    single_threaded = true;
    EXPECT_EQ(ctrl_queue_size(), 1000);
    EXPECT_EQ(http_thread_queue.size(), pending_before + 1);
    http_thread_queue.next();
    ASSERT_EQ(dispatched().size(), 1000u);
    // Each poster's texts keep their order.
    std::vector<int> next(4, 0);
    for (const std::string& text : dispatched()) {
        const int t = text[0] - '0';
        EXPECT_EQ(text.substr(2), std::to_string(next[size_t(t)]++));
    }
}

TEST_F(log_lines, the_media_scheduling_is_logged_as_it_turned_out)
{
    bool raised = false;
    std::thread media([&raised] { raised = raise_media_scheduling(); });
    media.join();
    if (raised) {
        EXPECT_TRUE(logged("Set scheduling priority to 1"));
    } else {
        EXPECT_TRUE(logged("Could not set scheduling priority"));
    }
}

TEST(media_scheduling, without_the_right_to_raise_it_the_thread_logs_and_runs_on)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No real-time priority allowed, and no privilege to override that.
        rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::GENERAL, str("9"));
        clear_log();
        if (raise_media_scheduling()) _exit(1);
        _exit(logged("Could not set scheduling priority") ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
