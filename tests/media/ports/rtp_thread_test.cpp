// The running RTP thread: it serves a port whose sockets have descriptors
// above 1024, and runs a timer armed by another thread while it waits.
#include "media/ports/rtp_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/media/ports/rtp_receive_util.h"

namespace {

using rtp_thread_test = port_table_test;

std::atomic<int> timer_runs{0};

void count_timer()
{
    timer_runs++;
}

TEST_F(rtp_thread_test, a_port_with_descriptors_above_1024_is_served_and_timers_run)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4096) {
        if (limit.rlim_max < 4096) limit.rlim_max = 4096;
        limit.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    // Fill the low descriptors, so that the port's sockets land above 1024.
    std::vector<int> fillers;
    const int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    while (fillers.empty() || fillers.back() < 1100) fillers.push_back(dup(null_fd));

    call_port& port = new_port(str("high descriptors"));
    port.payload_map.add(0, codec_id::pcmu);
    allocate_ports(port);
    ASSERT_NE(port.rtp_port, 0);
    EXPECT_GT(port.rtp_socket4.get_socket(), 1024);

    std::atomic<bool> stop{false};
    srv_run_mutex.unlock();
    std::thread loop([&stop] { run_rtp_loop(stop); });

    rtp_peer peer;
    for (int i = 0; i < 3; i++) peer.send_to(port, rtp_packet(0, 100 + i, 160u * i, 0x5555, str(char(0xFF), 160)));
    timeout timer;
    timer_runs = 0;
    timer.callback(rtp_thread_queue, rtimestamp::ms2ticks(20), callback_argument(count_timer));

    int received = 0;
    for (int wait = 0; wait < 200 && (received < 3 || timer_runs.load() == 0); wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        srv_run_mutex.lock();
        received = port.rx_packets;
        srv_run_mutex.unlock();
    }
    stop_rtp_loop(stop);
    loop.join();
    srv_run_mutex.lock();

    EXPECT_EQ(received, 3);
    EXPECT_EQ(port.rx_seq, 102);
    EXPECT_EQ(port.learned_source, peer.address());
    EXPECT_EQ(timer_runs.load(), 1);
    for (int fd : fillers) close(fd);
    close(null_fd);
}

}  // namespace
