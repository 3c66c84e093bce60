// The TFTP server (RFC 1350): phones read plain files of the "tftp/" folder
// or their provisioning files rendered for them, and may upload files when
// setting tftp_write allows it. Uploads are kept apart from "tftp/", in
// tftp_upload_folder, which the web server does not serve: what a phone
// uploads (its settings, its call lists) is read back only over TFTP. A
// write request that would not be stored (uploads off, an unsafe name, a
// link that leads out of the folder) is refused at once. Every transfer
// runs lock-step on a UDP port of its own; the main loop hands the server
// sockets' datagrams to tftp_input and watches the transfer sockets through
// watch_tftp_transfers and serve_tftp_transfers. Everything runs on the
// control half with ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

// Where uploaded files are stored, relative to the working directory.
constexpr const char* tftp_upload_folder = "tftp_uploads";

// Data bytes of every DATA block; no option extension changes it.
constexpr int tftp_block_size = 512;
// A folder file up to this size is read whole once and its copy shared by
// the transfers of the same file running at once; a larger one is read
// block by block from its descriptor.
constexpr int64_t tftp_shared_file_limit = 32 * 1024 * 1024;
// A block is sent at most this many times, a second apart.
constexpr int tftp_max_sendings = 4;
constexpr int tftp_retransmit_seconds = 1;
// A transfer with nothing sent (read) or received (write) for this long ends.
constexpr int tftp_close_seconds = 60;
// An upload beyond this size is refused with ERROR 3 and nothing is stored.
constexpr int64_t tftp_upload_limit = 16 * 1024 * 1024;
// Transfers open at once, in all and from one address: each holds a
// socket, and a request proves nothing about its sender. One address
// stands for a whole office behind its router at a power-up.
constexpr size_t tftp_max_transfers = 1024;
constexpr size_t tftp_max_transfers_per_address = 256;

// One transfer, under the local port of its socket in tftp_transfers.
struct tftp_result {
    tftp_result() = default;
    tftp_result(const tftp_result&) = delete;
    tftp_result& operator=(const tftp_result&) = delete;
    // Closes the descriptor in file mode and lets go of a shared folder file;
    // the timers go with their handles.
    ~tftp_result();

    udp socket;
    ip_port peer;
    // Data comes from descriptor rather than from content.
    bool file_mode = false;
    int descriptor = -1;
    // Read from memory: the whole file, shared with the other transfers of
    // the same folder file, and how much of it has been sent.
    str content;
    int content_offset = 0;
    // The folder file whose shared copy content is, while it holds one.
    bool shares_folder_file = false;
    uint64_t folder_file_device = 0;
    uint64_t folder_file_inode = 0;
    // The timers are armed once and moved on lazily: a callback that comes
    // before its due time below arms itself again for it, so a block
    // acknowledged in time costs no timer operation.
    timeout close_timer;
    timeout retransmit_timer;
    bool close_armed = false;
    bool retransmit_armed = false;
    rtimestamp close_due;
    rtimestamp retransmit_due;
    // The last DATA packet sent, for retransmission.
    unsigned char last_packet[4 + tftp_block_size] = {};
    int last_packet_length = 0;
    int send_count = 0;
    // Read: the block in flight. Write: the block expected next.
    uint16_t block = 1;
    bool last_block_sent = false;
    str file_name;
    // Write: the data received so far, in block order without repeats.
    str received;
    bool write_complete = false;
    bool is_write = false;
};

extern std::map<int, tftp_result>& tftp_transfers;

// A datagram on a server socket: read and write requests.
void tftp_input(udp& socket, const str& data, const ip_port& source) REQUIRES(ctrl_run_mutex);
// A datagram on a transfer socket: ACK, DATA and ERROR. Anyone but the
// transfer's peer gets ERROR 5 and changes nothing.
void tftp_transfer_input(tftp_result& transfer, const str& data, const ip_port& source) REQUIRES(ctrl_run_mutex);
void tftp_read_request(udp& socket, const str& data, const ip_port& source) REQUIRES(ctrl_run_mutex);
void tftp_write_request(udp& socket, const str& data, const ip_port& source) REQUIRES(ctrl_run_mutex);
// True when the name is safe, opens inside "tftp/" (or, for a file a phone
// uploaded, inside tftp_upload_folder) and its transfer started.
bool tftp_send_folder_file(const str& name, const ip_port& peer) REQUIRES(ctrl_run_mutex);
// Starts a read transfer from memory or from an open descriptor (taken
// over); false when no transfer socket could be opened. A regular file's
// descriptor within tftp_shared_file_limit is read at once (a copy that
// another transfer holds of it unchanged, by size and change times, is
// shared) and closed; a failed read ends the transfer with an ERROR.
bool tftp_open_transfer(const str& content, const ip_port& peer, const str& name) REQUIRES(ctrl_run_mutex);
bool tftp_open_file_transfer(int descriptor, const ip_port& peer, const str& name) REQUIRES(ctrl_run_mutex);
// Sends the transfer's next block; a failed read of its file ends the
// transfer with an ERROR instead (false).
bool tftp_send_block(tftp_result& transfer) REQUIRES(ctrl_run_mutex);
// Timer callbacks by local port; each does nothing but arm itself again
// when it comes before the transfer's due time.
void tftp_retransmit(int32_t port) REQUIRES(ctrl_run_mutex);
void tftp_close_transfer(int32_t port) REQUIRES(ctrl_run_mutex);
void tftp_send_ack(tftp_result& transfer, uint16_t block);
void tftp_send_error(udp& socket, int code, const str& message, const ip_port& peer);
// Folder files whose copy is shared now, for the tests.
size_t tftp_shared_folder_files();
// The bytes before the first zero byte; empty when there is none.
str text_before_nul(const str& data);

// The main loop's share: every transfer socket in the coming wait, then the
// datagrams of those found readable.
void watch_tftp_transfers() REQUIRES(ctrl_run_mutex);
void serve_tftp_transfers() REQUIRES(ctrl_run_mutex);
