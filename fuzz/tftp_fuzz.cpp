// Fuzz target for the TFTP server: the input is a run of datagrams, each a
// two-byte length (its top bit: sent from another port of the phone's
// address) and its bytes. The first reaches the server socket; the rest go
// to the transfer it opened, or to the server again when none is open.
// Uploads are on, the shipped plug-and-play files render, and "tftp/" holds
// one file of three blocks. Every datagram the phone gets is a well-formed
// DATA, ACK or ERROR; no file is made outside the upload folder; and
// nothing crashes or trips a sanitizer.
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "fuzz/fuzz_check.h"
#include "prov/pnp_description.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/udp_socket.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "server/settings.h"
#include "web/provisioning/tftp_server.h"

namespace fs = std::filesystem;

namespace {

struct phone_socket {
    int fd = -1;
    ip_port address;
};

udp& server = *new udp;
phone_socket phone;
phone_socket stranger;
std::set<std::string> folder_before;

phone_socket open_phone()
{
    phone_socket result;
    result.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    check(result.fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(result.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    socklen_t length = sizeof address;
    check(::getsockname(result.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    result.address = ip_port(parse_ip_address(str("127.0.0.1")), ntohs(address.sin_port));
    return result;
}

std::set<std::string> folder_listing()
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::current_path().parent_path()))
        if (entry.path().string().find("/tftp_uploads/") == std::string::npos)
            names.insert(entry.path().string());
    return names;
}

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    // The working folder sits one level down, so that a name leading out
    // of it would show in the folder above.
    char outer[] = "vantrel_tftp_fuzz_XXXXXX";
    check(mkdtemp(outer) != nullptr);
    const fs::path work = fs::absolute(outer) / "work";
    fs::create_directories(work / "tftp");
    fs::create_directories(work / tftp_upload_folder);
    fs::current_path(work);
    std::ofstream("tftp/SEP001565A1B2C3.cnf.xml", std::ios::binary) << std::string(1100, 'x');
    init_registry();
    init_tables();
    ctrl_write_setting(setting::tftp_write, str("true"));
    http_dir = str(VANTREL_WEB_FILES);
    load_pnp_description(read_whole_file(http_dir + "pnp.xml", true));
    check(!pnp_entries.empty());
    check(server.bind(0, parse_ip_address(str("127.0.0.1")), true));
    phone = open_phone();
    stranger = open_phone();
    stranger.address.address = phone.address.address;
    folder_before = folder_listing();
}

// Every datagram a phone's socket holds is a packet the server may send;
// how many there were.
int check_received(int fd)
{
    int count = 0;
    unsigned char packet[2048];
    for (;; count++) {
        const ssize_t n = ::recv(fd, packet, sizeof packet, 0);
        if (n < 0) break;
        check(n >= 4 && packet[0] == 0);
        switch (packet[1]) {
        case 3:
            check(n <= 4 + tftp_block_size);
            break;
        case 4:
            check(n == 4);
            break;
        case 5:
            check(packet[n - 1] == 0);
            break;
        default:
            check(false);
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    set_up();
    if (size > 20000) return 0;
    size_t at = 0;
    bool first = true;
    // A read or write request from the phone is answered, whatever it names.
    const bool request = size >= 4 && (data[0] & 0x80) == 0 && (data[0] << 8 | data[1]) >= 2 && data[2] == 0 &&
                         (data[3] == 1 || data[3] == 2);
    while (size - at >= 2) {
        const bool from_stranger = (data[at] & 0x80) != 0;
        const size_t length = size_t((data[at] & 0x7F) << 8 | data[at + 1]);
        at += 2;
        const size_t taken = length < size - at ? length : size - at;
        const str datagram(data + at, int(taken));
        at += taken;
        const ip_port& source = from_stranger ? stranger.address : phone.address;
        if (first || tftp_transfers.empty()) tftp_input(server, datagram, source);
        else tftp_transfer_input(tftp_transfers.begin()->second, datagram, source);
        first = false;
        check(tftp_transfers.size() <= tftp_max_transfers);
    }
    tftp_transfers.clear();
    check(tftp_shared_folder_files() == 0);
    const int answers = check_received(phone.fd);
    check(!request || answers > 0);
    check_received(stranger.fd);
    // Uploads stay inside their folder, and are emptied for the next input.
    check(folder_listing() == folder_before);
    for (const fs::directory_entry& entry : fs::directory_iterator(tftp_upload_folder)) fs::remove_all(entry.path());
    return 0;
}
