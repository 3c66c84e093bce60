// The TFTP server; see tftp_server.h.
#include "web/provisioning/tftp_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/text/query_string.h"
#include "core/text/string_list.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "web/provisioning/pnp_requests.h"
#include "prov/pnp_paths.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "server/private_file.h"
#include "server/run_server.h"
#include "web/server/fixed_paths.h"
#include "web/templates/account_page_keywords.h"

namespace {

constexpr unsigned char opcode_rrq = 1;
constexpr unsigned char opcode_wrq = 2;
constexpr unsigned char opcode_data = 3;
constexpr unsigned char opcode_ack = 4;
constexpr unsigned char opcode_error = 5;

// RFC 1350 error codes.
constexpr int error_undefined = 0;
constexpr int error_not_found = 1;
constexpr int error_access_violation = 2;
constexpr int error_disk_full = 3;
constexpr int error_unknown_transfer = 5;

// Variables the server sets itself; a query text in the name never names them.
const char* const server_variables[] = {"ip", "filename", "resource", "host", "auth", "macauth", "match",
                                        "content-type"};

void prov_log(int level, const str& text)
{
    if (log_enabled(log_category::PROV, level)) log_add_message(log_category::PROV, level, 0, text, empty_str);
}

uint16_t block_of(const str& data)
{
    const unsigned char* bytes = data.peek_bytes();
    return uint16_t((bytes[2] << 8) | bytes[3]);
}

str block_bytes(unsigned char opcode, uint16_t block)
{
    return str(static_cast<unsigned char>(0), opcode, static_cast<unsigned char>(block >> 8),
               static_cast<unsigned char>(block & 0xff));
}

void end_transfer(int port)
{
    tftp_transfers.erase(port);
}

// A socket on a port the system chooses, bound to the address given (empty:
// the IPv4 any address); its port, 0 when it could not be opened.
int open_transfer_socket(udp& socket, const str& address)
{
    if (!socket.bind(0, address, true)) return 0;
    const int port = socket.get_port();
    if (port <= 0) return 0;
    prov_log(7, str::sprintf("Open TFTP port %d", str::make_arg(port)));
    return port;
}

// Step 5 of a read request: the name's query text, then what the server knows.
pnp_vars request_variables(const str& name, const str& resource, const str& mac, const str& model,
                           const ip_port& peer) REQUIRES(ctrl_run_mutex)
{
    pnp_vars variables;
    const int query = name.find("?");
    if (query >= 0) parse_query_string(name.midstr(query + 1), variables);
    for (const char* reserved : server_variables) variables.erase(str(reserved));
    variables[str("ip")] = peer.address;
    variables[str("filename")] = name;
    variables[str("resource")] = resource;
    variables[str("host")] = get_prov_address(0, peer.address);
    if (!mac.empty()) variables[str("mac")] = mac;
    if (!model.empty()) variables[str("model")] = model;
    return variables;
}

str real_path_text(const str& path)
{
    char resolved[PATH_MAX];
    str terminated = path;
    terminated += char(0);
    return ::realpath(terminated.get_chars(), resolved) ? str(resolved) : str();
}

// The directories of the name that exist already must lie inside the
// folder: a link among them that leads elsewhere, which reading refuses
// too, is not written through. What does not exist yet is made inside.
bool upload_stays_inside(const str& name)
{
    const str folder(tftp_upload_folder);
    const str inside = real_path_text(folder);
    if (inside.empty()) return true;
    str directory = folder;
    const std::vector<str> parts = split_vector(name, '/');
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        if (parts[i].empty()) continue;
        const str next = directory + "/" + parts[i];
        str terminated = next;
        terminated += char(0);
        struct stat status {};
        if (::lstat(terminated.get_chars(), &status) != 0) break;
        directory = next;
    }
    const str real = real_path_text(directory);
    return real == inside || (real.length() > inside.length() && real.leftstr(inside.length() + 1) == inside + "/");
}

// Whether a write request may go ahead: uploads on, a safe name, and no
// folder of it a link that leads out of the upload folder.
bool upload_allowed(const str& name) REQUIRES(ctrl_run_mutex)
{
    if (ctrl_read_registry(setting::tftp_write) != "true" || !is_safe_file_name(name)) return false;
    const str trimmed = name.trim(str(" \t\r\n"));
    if (trimmed.empty() || !upload_stays_inside(trimmed)) {
        prov_log(4, str::sprintf("TFTP: %s leads out of the upload folder", str::make_arg(trimmed)));
        return false;
    }
    return true;
}

// Stores a completed upload. The setting and the name were checked at the
// write request; they are checked again, since the setting or a link in
// the folder may have changed while the data came.
void store_upload(const tftp_result& transfer) REQUIRES(ctrl_run_mutex)
{
    prov_log(6, str::sprintf("TFTP: Receive %s: %d bytes", str::make_arg(transfer.file_name),
                             str::make_arg(transfer.received.length())));
    if (!upload_allowed(transfer.file_name)) return;
    const str path = str(tftp_upload_folder) + "/" + transfer.file_name.trim(str(" \t\r\n"));
    // What a phone uploads may hold its credentials.
    if (!write_private_file(transfer.received, path))
        prov_log(3, str::sprintf("TFTP: Could not store %s", str::make_arg(path)));
}

// The close timer's due time moves with every packet; the handle is armed
// only when it is idle (see tftp_close_transfer).
void arm_close_timer(tftp_result& transfer, int port, const rtimestamp& now)
{
    transfer.close_due = now;
    transfer.close_due += rtimestamp::s2ticks(tftp_close_seconds);
    if (transfer.close_armed) return;
    transfer.close_armed = true;
    transfer.close_timer.callback(http_thread_queue, transfer.close_due, callback_argument(tftp_close_transfer, port));
}

// A copy of a folder file shared by the transfers reading it at once: one
// read per file rather than one per block and transfer. It is known by its
// device and inode and used only while its size and change times are those
// read with it; the last transfer using it lets it go.
struct folder_file_key {
    uint64_t device;
    uint64_t inode;
    bool operator<(const folder_file_key& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

struct folder_file {
    int64_t size = 0;
    timespec modified{};
    timespec changed{};
    str content;
    int users = 0;
};

std::map<folder_file_key, folder_file>& folder_files = *new std::map<folder_file_key, folder_file>;

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The whole file from its start; false on a read error.
bool read_whole_descriptor(int descriptor, int64_t size_hint, str& content)
{
    std::vector<unsigned char> bytes(size_t(size_hint) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t count = ::pread(descriptor, bytes.data() + filled, bytes.size() - filled, off_t(filled));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        filled += size_t(count);
        if (filled > size_t(tftp_shared_file_limit) * 2) return false;
    }
    content = str(bytes.data(), int(filled));
    return true;
}

// Gives the transfer the content of its descriptor's file, shared when
// another transfer holds an unchanged copy. False when the file is left to
// be read block by block (not a regular file, or a large one); read_failed
// when reading it failed.
bool take_folder_file(tftp_result& transfer, bool& read_failed)
{
    read_failed = false;
    struct stat status {};
    if (::fstat(transfer.descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > tftp_shared_file_limit)
        return false;
    const folder_file_key key{uint64_t(status.st_dev), uint64_t(status.st_ino)};
    folder_file& file = folder_files[key];
    if (file.users == 0 || file.size != status.st_size || !same_time(file.modified, status.st_mtim) ||
        !same_time(file.changed, status.st_ctim)) {
        str content;
        if (!read_whole_descriptor(transfer.descriptor, status.st_size, content)) {
            if (file.users == 0) folder_files.erase(key);
            read_failed = true;
            return false;
        }
        // Transfers still sending an older copy keep theirs.
        file.content = content;
        file.size = status.st_size;
        file.modified = status.st_mtim;
        file.changed = status.st_ctim;
    }
    file.users++;
    transfer.content = file.content;
    transfer.content_offset = 0;
    transfer.shares_folder_file = true;
    transfer.folder_file_device = key.device;
    transfer.folder_file_inode = key.inode;
    return true;
}

void release_folder_file(const tftp_result& transfer)
{
    if (!transfer.shares_folder_file) return;
    const auto found = folder_files.find(folder_file_key{transfer.folder_file_device, transfer.folder_file_inode});
    if (found == folder_files.end()) return;
    if (--found->second.users <= 0) folder_files.erase(found);
}

void receive_data(tftp_result& transfer, int port, const str& data) REQUIRES(ctrl_run_mutex)
{
    const uint16_t block = block_of(data);
    if (!transfer.is_write) return;
    arm_close_timer(transfer, port, rtimestamp::now());
    // A block seen before (its ACK was lost) is acknowledged again but kept
    // only once; a block from beyond the next one has no place yet.
    if (block != transfer.block || transfer.write_complete) {
        if (uint16_t(block + 1) == transfer.block) tftp_send_ack(transfer, block);
        return;
    }
    const str payload = data.midstr(4);
    if (int64_t(transfer.received.length()) + payload.length() > tftp_upload_limit) {
        prov_log(4, str::sprintf("TFTP: Upload of %s exceeds %d bytes", str::make_arg(transfer.file_name),
                                 str::make_arg(int(tftp_upload_limit))));
        tftp_send_error(transfer.socket, error_disk_full, str("Disk full or allocation exceeded"), transfer.peer);
        end_transfer(port);
        return;
    }
    transfer.received += payload;
    transfer.block = uint16_t(block + 1);
    if (payload.length() < tftp_block_size) {
        transfer.write_complete = true;
        store_upload(transfer);
        transfer.received.clear();
    }
    tftp_send_ack(transfer, block);
}

// Sends the DATA packet in flight once more, or ends the transfer after
// tftp_max_sendings; the next sending is due a retransmission time later.
void send_last_packet(tftp_result& transfer, int port, const rtimestamp& now) REQUIRES(ctrl_run_mutex)
{
    transfer.send_count++;
    if (transfer.send_count > tftp_max_sendings) {
        prov_log(3, str::sprintf("TFTP: Retransmit timeout on %s", str::make_arg(ip_port_to_text(transfer.peer))));
        end_transfer(port);
        return;
    }
    arm_close_timer(transfer, port, now);
    transfer.socket.set(transfer.peer);
    transfer.socket.send_bytes(transfer.last_packet, transfer.last_packet_length);
    transfer.retransmit_due = now;
    transfer.retransmit_due += rtimestamp::s2ticks(tftp_retransmit_seconds);
    if (transfer.retransmit_armed) return;
    transfer.retransmit_armed = true;
    transfer.retransmit_timer.callback(http_thread_queue, transfer.retransmit_due,
                                       callback_argument(tftp_retransmit, port));
}

tftp_result* new_transfer(const ip_port& peer, const str& name, const str& local_address, int& port)
{
    size_t from_peer = 0;
    for (const auto& [open_port, open] : tftp_transfers)
        if (open.peer.address == peer.address) from_peer++;
    if (tftp_transfers.size() >= tftp_max_transfers || from_peer >= tftp_max_transfers_per_address) {
        prov_log(4, str::sprintf("TFTP: Too many transfers, refusing %s", str::make_arg(ip_port_to_text(peer))));
        port = 0;
        return nullptr;
    }
    udp socket;
    port = open_transfer_socket(socket, local_address);
    if (port == 0) {
        prov_log(3, str::sprintf("TFTP: No transfer port for %s", str::make_arg(ip_port_to_text(peer))));
        return nullptr;
    }
    // A port the system hands out again belongs to the new transfer only.
    tftp_transfers.erase(port);
    tftp_result& transfer = tftp_transfers[port];
    transfer.socket = socket;
    transfer.peer = peer;
    transfer.file_name = name;
    arm_close_timer(transfer, port, rtimestamp::now());
    // The loop's current wait does not know the new socket yet.
    wake_run_server();
    return &transfer;
}

str any_address_for(const ip_port& peer)
{
    return peer.is_ipv6() ? str(static_cast<unsigned char>(0), 16) : str(static_cast<unsigned char>(0), 4);
}

}  // namespace

std::map<int, tftp_result>& tftp_transfers = *new std::map<int, tftp_result>;

tftp_result::~tftp_result()
{
    if (file_mode && descriptor >= 0) ::close(descriptor);
    release_folder_file(*this);
}

size_t tftp_shared_folder_files()
{
    return folder_files.size();
}

str text_before_nul(const str& data)
{
    for (int i = 0; i < data.length(); i++)
        if (data[i] == 0) return data.leftstr(i);
    return str();
}

void tftp_input(udp& socket, const str& data, const ip_port& source)
{
    if (data.length() < 2 || data[0] != 0) return;
    if (data[1] == opcode_rrq) tftp_read_request(socket, data, source);
    else if (data[1] == opcode_wrq) tftp_write_request(socket, data, source);
}

void tftp_read_request(udp& socket, const str& data, const ip_port& source)
{
    str name = text_before_nul(data.midstr(2));
    while (!name.empty() && name[0] == '/') name = name.midstr(1);
    while (!name.empty() && name[0] == '\\') name = name.midstr(1);
    for (const auto& [port, transfer] : tftp_transfers) {
        if (!transfer.is_write && transfer.peer == source && transfer.file_name == name) {
            prov_log(7, str::sprintf("TFTP: Message repetition, dropping read request for %s", str::make_arg(name)));
            return;
        }
    }
    const str peer_text = ip_port_to_text(source);
    prov_log(8, str::sprintf("TFTP: Request for %s from %s", str::make_arg(name), str::make_arg(peer_text)));
    if (tftp_send_folder_file(name, source)) {
        prov_log(8, str::sprintf("TFTP: %s found in the TFTP folder", str::make_arg(name)));
        return;
    }
    const int query = name.find("?");
    str resource = query >= 0 ? name.leftstr(query) : name;
    if (resource.field(0, '/') == "Cisco" && !resource.field(2, '/').empty())
        resource = str("spa") + resource.field(2, '/');
    bool needs_auth = false;
    str mac;
    str model;
    const str entry = find_pnp_entry(resource, str("tftp"), str(), needs_auth, mac, model);
    pnp_vars variables = request_variables(name, resource, mac, model, source);
    if (!entry.empty()) {
        const int domain = find_domain(str("localhost"));
        const std::vector<int> accounts = bind_mac(domain, mac, source.address, false);
        variables[str("auth")] = accounts.empty() ? str("false") : str("true");
        const int log_domain = accounts.empty() ? 0 : account_domain(accounts.front());
        const str content = render_pnp_file(accounts, entry, variables);
        if (!content.empty()) {
            if (tftp_open_transfer(content, source, name)) {
                log_add_with_domain(log_category::PROV, 8, log_domain,
                                    str::sprintf("TFTP: file %s based on template %s is sent to %s",
                                                 str::make_arg(name), str::make_arg(entry), str::make_arg(peer_text)));
            } else {
                tftp_send_error(socket, error_undefined, str("No transfer port"), source);
            }
            return;
        }
        log_add_with_domain(log_category::PROV, 8, log_domain,
                            str::sprintf("TFTP: Request from %s, file %s not found", str::make_arg(peer_text),
                                         str::make_arg(name)));
    }
    prov_log(6, str::sprintf("TFTP: File %s not found", str::make_arg(name)));
    tftp_send_error(socket, error_not_found, str("File Not Found"), source);
}

bool tftp_send_folder_file(const str& name, const ip_port& peer)
{
    if (!is_safe_file_name(name)) return false;
    const str trimmed = name.trim(str(" \t\r\n"));
    int descriptor = open_confined_file(str("tftp"), trimmed);
    // A phone reads back over TFTP what it uploaded there.
    if (descriptor < 0) descriptor = open_confined_file(str(tftp_upload_folder), trimmed);
    if (descriptor < 0) return false;
    if (!tftp_open_file_transfer(descriptor, peer, name)) ::close(descriptor);
    // Found either way: a file that exists is not rendered in its place.
    return true;
}

bool tftp_open_transfer(const str& content, const ip_port& peer, const str& name)
{
    int port = 0;
    tftp_result* transfer = new_transfer(peer, name, any_address_for(peer), port);
    if (!transfer) return false;
    transfer->content = content;
    transfer->content_offset = 0;
    tftp_send_block(*transfer);
    return true;
}

bool tftp_open_file_transfer(int descriptor, const ip_port& peer, const str& name)
{
    int port = 0;
    tftp_result* transfer = new_transfer(peer, name, any_address_for(peer), port);
    if (!transfer) return false;
    transfer->file_mode = true;
    transfer->descriptor = descriptor;
    bool read_failed = false;
    if (take_folder_file(*transfer, read_failed)) {
        transfer->file_mode = false;
        ::close(descriptor);
        transfer->descriptor = -1;
    } else if (read_failed) {
        prov_log(3, str::sprintf("TFTP: Read error on %s", str::make_arg(name)));
        tftp_send_error(transfer->socket, error_undefined, str("Read error"), peer);
        end_transfer(port);
        return true;
    }
    tftp_send_block(*transfer);
    return true;
}

bool tftp_send_block(tftp_result& transfer)
{
    const int port = transfer.socket.get_port();
    unsigned char* data = transfer.last_packet + 4;
    int count = 0;
    if (transfer.file_mode) {
        ssize_t read_count = 0;
        do {
            read_count = ::read(transfer.descriptor, data, tftp_block_size);
        } while (read_count < 0 && errno == EINTR);
        // A failed read must not look like the end of the file to the
        // phone: it would keep the part sent as the whole file.
        if (read_count < 0) {
            prov_log(3, str::sprintf("TFTP: Read error on %s", str::make_arg(transfer.file_name)));
            tftp_send_error(transfer.socket, error_undefined, str("Read error"), transfer.peer);
            end_transfer(port);
            return false;
        }
        count = int(read_count);
    } else {
        const int left = transfer.content.length() - transfer.content_offset;
        count = left < tftp_block_size ? left : tftp_block_size;
        if (count > 0) std::memcpy(data, transfer.content.peek_bytes() + transfer.content_offset, size_t(count));
        transfer.content_offset += count;
    }
    transfer.last_block_sent = count < tftp_block_size;
    transfer.last_packet[0] = 0;
    transfer.last_packet[1] = opcode_data;
    transfer.last_packet[2] = static_cast<unsigned char>(transfer.block >> 8);
    transfer.last_packet[3] = static_cast<unsigned char>(transfer.block & 0xff);
    transfer.last_packet_length = 4 + count;
    transfer.send_count = 0;
    send_last_packet(transfer, port, rtimestamp::now());
    return true;
}

void tftp_retransmit(int32_t port)
{
    const auto found = tftp_transfers.find(port);
    if (found == tftp_transfers.end()) return;
    tftp_result& transfer = found->second;
    transfer.retransmit_armed = false;
    const rtimestamp now = rtimestamp::now();
    // The block this timer was armed for has been acknowledged since; the
    // block in flight now is due later.
    if (now < transfer.retransmit_due) {
        transfer.retransmit_armed = true;
        transfer.retransmit_timer.callback(http_thread_queue, transfer.retransmit_due,
                                           callback_argument(tftp_retransmit, port));
        return;
    }
    send_last_packet(transfer, port, now);
}

void tftp_close_transfer(int32_t port)
{
    const auto found = tftp_transfers.find(port);
    if (found == tftp_transfers.end()) return;
    tftp_result& transfer = found->second;
    transfer.close_armed = false;
    // A packet since the arming moved the due time on.
    if (rtimestamp::now() < transfer.close_due) {
        transfer.close_armed = true;
        transfer.close_timer.callback(http_thread_queue, transfer.close_due, callback_argument(tftp_close_transfer, port));
        return;
    }
    prov_log(7, str::sprintf("Close TFTP port %d", str::make_arg(int(port))));
    end_transfer(port);
}

void tftp_transfer_input(tftp_result& transfer, const str& data, const ip_port& source)
{
    if (data.length() < 4 || data[0] != 0) return;
    // RFC 1350: a packet from another transfer ID is refused without
    // disturbing the transfer.
    if (source != transfer.peer) {
        tftp_send_error(transfer.socket, error_unknown_transfer, str("Unknown transfer ID"), source);
        return;
    }
    const int port = transfer.socket.get_port();
    switch (static_cast<unsigned char>(data[1])) {
    case opcode_ack:
        if (transfer.is_write || block_of(data) != transfer.block) return;
        if (transfer.last_block_sent) {
            prov_log(8, str("TFTP: Transfer finished successfully"));
            end_transfer(port);
            return;
        }
        transfer.block = uint16_t(transfer.block + 1);
        tftp_send_block(transfer);
        return;
    case opcode_data:
        receive_data(transfer, port, data);
        return;
    case opcode_error: {
        const int code = block_of(data);
        str message = data.midstr(4);
        if (!message.empty() && message[message.length() - 1] == 0) message = message.leftstr(message.length() - 1);
        prov_log(code > 0 ? 5 : 9,
                 str::sprintf("TFTP: Received error %d: %s", str::make_arg(code), str::make_arg(message)));
        end_transfer(port);
        return;
    }
    default:
        return;
    }
}

void tftp_write_request(udp& socket, const str& data, const ip_port& source)
{
    const str name = text_before_nul(data.midstr(2));
    // A write that would not be stored is refused at its first packet: no
    // transfer socket, nothing received, and the phone is not told that its
    // file was taken.
    if (!upload_allowed(name)) {
        prov_log(5, str::sprintf("TFTP: Write request for %s from %s refused", str::make_arg(name),
                                 str::make_arg(ip_port_to_text(source))));
        tftp_send_error(socket, error_access_violation, str("Access violation"), source);
        return;
    }
    int port = 0;
    tftp_result* transfer = new_transfer(source, name, socket.get_local().address, port);
    if (!transfer) {
        tftp_send_error(socket, error_undefined, str("No transfer port"), source);
        return;
    }
    transfer->is_write = true;
    transfer->block = 1;
    tftp_send_ack(*transfer, 0);
}

void tftp_send_ack(tftp_result& transfer, uint16_t block)
{
    transfer.socket.set(transfer.peer);
    transfer.socket.send(block_bytes(opcode_ack, block));
}

void tftp_send_error(udp& socket, int code, const str& message, const ip_port& peer)
{
    str packet(static_cast<unsigned char>(0), opcode_error, static_cast<unsigned char>(0),
               static_cast<unsigned char>(code & 0xff));
    packet += message;
    packet += '\0';
    socket.set(peer);
    socket.send(packet);
}

void watch_tftp_transfers()
{
    for (auto entry = tftp_transfers.begin(); entry != tftp_transfers.end();) {
        const udp& socket = entry->second.socket;
        if (!watch_client_socket(socket.get_socket(), socket.get_identity())) {
            entry = tftp_transfers.erase(entry);
            continue;
        }
        ++entry;
    }
}

void serve_tftp_transfers()
{
    // A handler may end any transfer, so the ready ports are taken first and
    // each looked up again when its turn comes.
    std::vector<int> ready;
    for (const auto& [port, transfer] : tftp_transfers)
        if (client_socket_ready(transfer.socket.get_socket()) & client_readable) ready.push_back(port);
    for (int port : ready) {
        const auto found = tftp_transfers.find(port);
        if (found == tftp_transfers.end()) continue;
        str data;
        ip_port source;
        if (!found->second.socket.try_recv(data, source)) continue;
        if (data.empty()) continue;
        tftp_transfer_input(found->second, data, source);
    }
}
