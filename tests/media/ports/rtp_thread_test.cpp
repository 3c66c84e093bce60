// The running RTP thread: it serves a port whose sockets have descriptors
// above 1024, runs a timer armed by another thread while it waits, and lets
// go of a closed socket before its number can name another one; ICE checks
// are answered in the family they came by.
#include "media/ports/rtp_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/net/ip_address.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/media/ports/rtp_receive_util.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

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
    for (int i = 0; i < 3; i++) peer.send_to(port, rtp_packet_bytes(0, 100 + i, 160u * i, 0x5555, str(char(0xFF), 160)));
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

// The registrations of the process's epoll sets, read from /proc: for each
// descriptor number watched, the inode of the file watched under it.
std::vector<std::pair<int, unsigned long>> epoll_registrations()
{
    std::vector<std::pair<int, unsigned long>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target.string() != "anon_inode:[eventpoll]") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("tfd:", 0) != 0) continue;
            std::istringstream words(line);
            std::string word;
            int fd = -1;
            unsigned long inode = 0;
            while (words >> word) {
                if (word == "tfd:") words >> fd;
                if (word.rfind("ino:", 0) == 0) inode = std::stoul(word.substr(4), nullptr, 16);
            }
            found.emplace_back(fd, inode);
        }
    }
    return found;
}

bool registered(int fd, unsigned long inode)
{
    for (const auto& [watched, watched_inode] : epoll_registrations())
        if (watched == fd && watched_inode == inode) return true;
    return false;
}

unsigned long inode_of(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<unsigned long>(info.st_ino) : 0;
}

// A port is cleared while the loop waits, and another socket of the process
// takes the number of its RTP socket at once. The loop must not be left
// with the old socket in its set (a copy of the descriptor keeps that socket
// alive here, as a child process that has not yet run its program would).
TEST_F(rtp_thread_test, a_closed_socket_leaves_the_poller_before_its_number_is_reused)
{
    call_port& port = new_port(str("reused descriptor"));
    port.payload_map.add(0, codec_id::pcmu);
    allocate_ports(port);
    ASSERT_NE(port.rtp_port, 0);
    const int fd = port.rtp_socket4.get_socket();
    const unsigned long old_inode = inode_of(fd);

    std::atomic<bool> stop{false};
    srv_run_mutex.unlock();
    std::thread loop([&stop] { run_rtp_loop(stop); });
    bool watched = false;
    for (int wait = 0; wait < 500 && !watched; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        watched = registered(fd, old_inode);
    }
    EXPECT_TRUE(watched) << "the loop never watched the port's socket";

    const int kept = dup(fd);
    srv_run_mutex.lock();
    port.clear();
    // Another part of the process opens a socket: it gets the lowest free
    // number, the one just closed.
    const int reused = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    srv_run_mutex.unlock();
    ASSERT_EQ(reused, fd);
    // The old socket is out of the set as soon as the port let it go.
    EXPECT_FALSE(registered(fd, old_inode));
    // And it stays out once the loop has compared its table again: each
    // pass runs the due timers before it compares, so a timer armed after
    // another one ran runs in a later pass than that comparison.
    srv_run_mutex.lock();
    media_sockets_changed(0);
    srv_run_mutex.unlock();
    for (int round = 0; round < 2; round++) {
        timer_runs = 0;
        timeout timer;
        timer.callback(rtp_thread_queue, 0, callback_argument(count_timer));
        for (int wait = 0; wait < 500 && timer_runs.load() == 0; wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(timer_runs.load(), 1);
    }
    EXPECT_FALSE(registered(fd, old_inode));

    stop_rtp_loop(stop);
    loop.join();
    srv_run_mutex.lock();
    close(reused);
    close(kept);
}

// A browser checks the candidate it was given, IPv4 or IPv6: the answer
// goes back from the socket the check came in on, and its XOR-MAPPED-ADDRESS,
// unmasked as RFC 5389 15.2 says (the cookie, and for IPv6 the transaction
// id after it), names the checking socket's own address and port.
TEST_F(rtp_thread_test, an_ice_check_is_answered_with_its_source_in_its_own_family)
{
    struct check_case {
        const char* address;
        int family;
    };
    for (const check_case c : {check_case{"127.0.0.1", 1}, check_case{"::1", 2}}) {
        SCOPED_TRACE(c.address);
        const str local = parse_ip_address(str(c.address));
        udp browser;
        ASSERT_TRUE(browser.bind(0, local, true));
        const ip_port browser_address(local, browser.get_port());

        call_port& port = new_port(str("ice"));
        allocate_ports(port);
        ASSERT_NE(port.rtp_port, 0);
        port.webrtc = true;
        const stun_packet check = signed_ice_check(port);
        const str& request = check.raw;
        udp& socket = c.family == 2 ? port.rtp_socket6 : port.rtp_socket4;
        serve_ice(port, socket, request, browser_address);
        EXPECT_EQ(port.ice_validated_source, browser_address);

        pollfd waiting{browser.get_socket(), POLLIN, 0};
        poll(&waiting, 1, 1000);
        str answer_bytes;
        ip_port from;
        ASSERT_TRUE(browser.try_recv(answer_bytes, from));
        EXPECT_EQ(from.port, socket.get_port());
        const stun_packet answer(answer_bytes, true);
        EXPECT_EQ(answer.type, 0x0101);
        EXPECT_TRUE(answer.check_integrity(port.ice_local_pwd));
        const str value = answer.xor_mapped_address;
        ASSERT_EQ(value.length(), 4 + local.length());
        const unsigned char* bytes = value.get_bytes();
        EXPECT_EQ(bytes[1], c.family);
        EXPECT_EQ(((bytes[2] << 8) | bytes[3]) ^ 0x2112, browser.get_port());
        const str mask = uint32_be(0x2112A442) + check.transaction_id;
        str unmasked;
        for (int i = 0; i < local.length(); i++) unmasked += char(bytes[4 + i] ^ mask.get_bytes()[i]);
        EXPECT_EQ(ip_to_text(unmasked, false), str(c.address));
        erase_call_port(port.index);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
