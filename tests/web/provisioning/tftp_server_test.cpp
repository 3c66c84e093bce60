// TFTP transfers driven packet by packet from a loopback socket of the test:
// block numbers that wrap from 65535 to 0, an ACK for an older block that
// changes nothing, a file whose read fails ending with an ERROR rather than a
// short block that would pass for the whole file, a folder file's copy
// shared by the transfers running at once but read again once it changed,
// timers that come before their due time doing nothing, and the names a
// read request reduces to.
#include "web/provisioning/tftp_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/locked_tables_fixture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str loopback(static_cast<unsigned char>(127), static_cast<unsigned char>(0), static_cast<unsigned char>(0),
                   static_cast<unsigned char>(1));

class tftp_server_test : public locked_tables_fixture {
protected:
    void SetUp() override
    {
        locked_tables_fixture::SetUp();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        phone = ip_port(loopback, ntohs(address.sin_port));
    }
    void TearDown() override
    {
        tftp_transfers.clear();
        close(fd);
        locked_tables_fixture::TearDown();
    }

    // The next datagram the phone gets (empty after a second without one).
    std::string receive()
    {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 1000) != 1) return std::string();
        char buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    static int block_of(const std::string& packet) { return (uint8_t(packet[2]) << 8) | uint8_t(packet[3]); }
    static str ack(int block)
    {
        return str(static_cast<unsigned char>(0), static_cast<unsigned char>(4), static_cast<unsigned char>(block >> 8),
                   static_cast<unsigned char>(block & 0xff));
    }

    int fd = -1;
    ip_port phone;
};

TEST_F(tftp_server_test, block_numbers_wrap_and_an_old_ack_changes_nothing)
{
    ASSERT_TRUE(tftp_open_transfer(str(std::string(1100, 'x').c_str()), phone, str("p.cfg")));
    ASSERT_EQ(tftp_transfers.size(), 1u);
    tftp_result& transfer = tftp_transfers.begin()->second;
    std::string packet = receive();
    ASSERT_EQ(packet.size(), 516u);
    EXPECT_EQ(block_of(packet), 1);
    // Deep into a long transfer: the block in flight is the last number.
    transfer.block = 65535;
    tftp_transfer_input(transfer, ack(65535), phone);
    packet = receive();
    ASSERT_EQ(packet.size(), 516u);
    EXPECT_EQ(block_of(packet), 0);
    // An ACK of the block before sends nothing again.
    tftp_transfer_input(transfer, ack(65535), phone);
    EXPECT_EQ(receive(), std::string());
    tftp_transfer_input(transfer, ack(0), phone);
    packet = receive();
    ASSERT_EQ(packet.size(), 4u + 76u);
    EXPECT_EQ(block_of(packet), 1);
    tftp_transfer_input(transfer, ack(1), phone);
    EXPECT_TRUE(tftp_transfers.empty());
}

TEST_F(tftp_server_test, a_failed_read_ends_with_an_error_not_a_short_block)
{
    // A directory opens for reading, but reading it fails.
    const int directory = open("/", O_RDONLY);
    ASSERT_GE(directory, 0);
    ASSERT_TRUE(tftp_open_file_transfer(directory, phone, str("fw.bin")));
    const std::string packet = receive();
    ASSERT_GE(packet.size(), 5u);
    EXPECT_EQ(packet[1], 5) << "opcode";
    EXPECT_EQ(packet.substr(4), std::string("Read error") + '\0');
    EXPECT_TRUE(tftp_transfers.empty());
}

TEST_F(tftp_server_test, a_folder_file_is_shared_while_unchanged_and_read_again_once_changed)
{
    working_folder folder;
    const auto write_file = [](char fill) {
        std::ofstream(std::string("fw.bin"), std::ios::binary | std::ios::trunc) << std::string(1100, fill);
    };
    write_file('a');
    ASSERT_TRUE(tftp_open_file_transfer(open("fw.bin", O_RDONLY), phone, str("fw.bin")));
    ASSERT_TRUE(tftp_open_file_transfer(open("fw.bin", O_RDONLY), phone, str("fw.bin")));
    EXPECT_EQ(tftp_shared_folder_files(), 1u);
    for (int i = 0; i < 2; i++) EXPECT_EQ(receive().substr(4), std::string(512, 'a')) << i;
    const int first_port = tftp_transfers.begin()->first;

    // Rewritten in place with the same size: only its times tell.
    write_file('b');
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "fw.bin", times, 0), 0);
    ASSERT_TRUE(tftp_open_file_transfer(open("fw.bin", O_RDONLY), phone, str("fw.bin")));
    EXPECT_EQ(receive().substr(4), std::string(512, 'b'));
    EXPECT_EQ(tftp_shared_folder_files(), 1u);

    // A transfer that started before the change ends with the old bytes.
    tftp_result& first = tftp_transfers.at(first_port);
    tftp_transfer_input(first, ack(1), phone);
    EXPECT_EQ(receive().substr(4), std::string(512, 'a'));
    tftp_transfer_input(first, ack(2), phone);
    EXPECT_EQ(receive().substr(4), std::string(76, 'a'));
    tftp_transfer_input(first, ack(3), phone);
    EXPECT_EQ(tftp_transfers.count(first_port), 0u);
    EXPECT_EQ(tftp_shared_folder_files(), 1u);
    // The last transfer reading the file lets its copy go.
    tftp_transfers.clear();
    EXPECT_EQ(tftp_shared_folder_files(), 0u);
}

TEST_F(tftp_server_test, timers_before_their_due_time_change_nothing)
{
    ASSERT_TRUE(tftp_open_transfer(str(std::string(1100, 'x').c_str()), phone, str("p.cfg")));
    const int port = tftp_transfers.begin()->first;
    ASSERT_EQ(block_of(receive()), 1);
    tftp_transfer_input(tftp_transfers.at(port), ack(1), phone);
    const std::string second = receive();
    ASSERT_EQ(block_of(second), 2);
    // The retransmission timer armed for block 1 comes while block 2 is not
    // due yet, and so does the close timer.
    tftp_retransmit(port);
    tftp_close_transfer(port);
    EXPECT_EQ(receive(), std::string());
    ASSERT_EQ(tftp_transfers.count(port), 1u);

    // Once due, block 2 goes out again, up to four sendings in all.
    for (int sending = 2; sending <= tftp_max_sendings; sending++) {
        tftp_transfers.at(port).retransmit_due = rtimestamp();
        tftp_retransmit(port);
        EXPECT_EQ(receive(), second) << sending;
    }
    tftp_transfers.at(port).retransmit_due = rtimestamp();
    tftp_retransmit(port);
    EXPECT_EQ(tftp_transfers.count(port), 0u);

    // A transfer ends by the close timer once it is due.
    ASSERT_TRUE(tftp_open_transfer(str("short"), phone, str("q.cfg")));
    const int other = tftp_transfers.begin()->first;
    receive();
    tftp_transfers.at(other).close_due = rtimestamp();
    tftp_close_transfer(other);
    EXPECT_TRUE(tftp_transfers.empty());
}

TEST_F(tftp_server_test, one_address_holds_a_bounded_number_of_transfers)
{
    for (size_t i = 0; i < tftp_max_transfers_per_address; i++)
        ASSERT_TRUE(tftp_open_transfer(str("x"), phone, str("p.cfg"))) << i;
    EXPECT_FALSE(tftp_open_transfer(str("x"), phone, str("p.cfg")));
    EXPECT_EQ(tftp_transfers.size(), tftp_max_transfers_per_address);
    // Another address is still served, and so is this one once a transfer
    // ends.
    const ip_port other(str(static_cast<unsigned char>(127), static_cast<unsigned char>(0),
                            static_cast<unsigned char>(0), static_cast<unsigned char>(2)),
                        phone.port);
    EXPECT_TRUE(tftp_open_transfer(str("x"), other, str("p.cfg")));
    // One of this address's own transfers ends: the map is ordered by the
    // ports the system chose, so its first entry may be the other address's.
    const auto own = std::find_if(tftp_transfers.begin(), tftp_transfers.end(),
                                  [&](const auto& entry) { return entry.second.peer.address == phone.address; });
    ASSERT_NE(own, tftp_transfers.end());
    tftp_transfers.erase(own);
    EXPECT_TRUE(tftp_open_transfer(str("x"), phone, str("p.cfg")));
}

TEST_F(tftp_server_test, text_before_nul)
{
    EXPECT_EQ(text_of(text_before_nul(str("a.cfg\0octet\0", 12))), "a.cfg");
    EXPECT_EQ(text_of(text_before_nul(str("", 0))), "");
    // Without a zero byte there is no name at all.
    EXPECT_EQ(text_of(text_before_nul(str("a.cfg"))), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
