// The DTLS-SRTP side of a browser call, engine and control half together:
// a media port in this process, the control half's DTLS relay, and a
// stand-in browser on loopback made of a small STUN responder in front of
// openssl s_server (DTLS 1.2 with use_srtp). The link's two queues are
// drained here, in the order the timer threads would. The keys that reach
// the port must be the ones openssl exports, SRTP protected with openssl's
// keys must be taken by the port, and a browser whose certificate is not
// the one its SDP fingerprint names gets no keys. DtlsOutput on its own:
// records go out on the port's socket, keys select the suite.
#include "engine/dialogs/webrtc_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/xml/link_fields.h"
#include "ctrl/dtls_relay.h"
#include "ctrl/engine_link.h"
#include "media/ports/rtp_thread.h"
#include "media/ports/srtp_context.h"
#include "sip/transport/stun.h"
#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/media/ports/rtp_receive_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;
using dialog_test::call_id_keys;
using dialog_test::element;
using dialog_test::send_command;

constexpr int binding_request = 0x0001;
constexpr int binding_success = 0x0101;

const char* const port_ufrag = "portufrag";
const char* const port_pwd = "portpassword0123456789ab";
const char* const browser_ufrag = "browserufrag";
const char* const browser_pwd = "browserpassword012345678";

int bound_udp_socket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// A UDP port free on loopback just now, for s_server.
int free_udp_port_number()
{
    const int fd = bound_udp_socket();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

void send_datagram(int fd, int port, const str& data)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    sendto(fd, data.get_chars(), size_t(data.length()), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// A browser's media socket: answers the port's ICE checks with its own
// password and relays DTLS both ways between the port and s_server.
class stand_in_browser {
public:
    stand_in_browser(int port_rtp, int server_port) : port_rtp(port_rtp), server_port(server_port)
    {
        media = bound_udp_socket();
        relay = bound_udp_socket();
        loop = std::thread([this] { run(); });
    }
    ~stand_in_browser()
    {
        stop = true;
        loop.join();
        close(media);
        close(relay);
    }
    // The browser's first check, which makes the port answer and check back.
    void check_port()
    {
        stun_packet check(binding_request, str(), true);
        check.username = str(port_ufrag) + ":" + browser_ufrag;
        check.set_integrity_key(str(port_pwd));
        check.set_fingerprint();
        send_datagram(media, port_rtp, check.serialize());
    }
    void send_to_port(const str& data) { send_datagram(media, port_rtp, data); }

    int media = -1;

private:
    void run()
    {
        char buffer[65536];
        while (!stop) {
            pollfd sockets[2] = {{media, POLLIN, 0}, {relay, POLLIN, 0}};
            if (poll(sockets, 2, 20) <= 0) continue;
            if (sockets[0].revents & POLLIN) {
                const ssize_t n = recv(media, buffer, sizeof buffer, 0);
                if (n <= 0) continue;
                const str data(buffer, int(n));
                const unsigned first = static_cast<unsigned char>(buffer[0]);
                if (first <= 1) {
                    const stun_packet message(data, true);
                    if (message.type != binding_request) continue;
                    stun_packet answer(binding_success, message.transaction_id, true);
                    answer.set_integrity_key(str(browser_pwd));
                    answer.set_fingerprint();
                    send_datagram(media, port_rtp, answer.serialize());
                } else if (first >= 20 && first <= 63) {
                    send_datagram(relay, server_port, data);
                }
            }
            if (sockets[1].revents & POLLIN) {
                const ssize_t n = recv(relay, buffer, sizeof buffer, 0);
                if (n > 0) send_datagram(media, port_rtp, str(buffer, int(n)));
            }
        }
    }

    int port_rtp;
    int server_port;
    int relay = -1;
    std::atomic<bool> stop{false};
    std::thread loop;
};

// The RTP thread of the test, with srv_run_mutex given up for its life and
// taken back at its end, also when an assertion ends the test early.
class running_rtp_loop {
public:
    running_rtp_loop() NO_THREAD_SAFETY_ANALYSIS
    {
        srv_run_mutex.unlock();
        loop = std::thread([this] { run_rtp_loop(stop); });
    }
    ~running_rtp_loop() NO_THREAD_SAFETY_ANALYSIS
    {
        stop_rtp_loop(stop);
        loop.join();
        srv_run_mutex.lock();
    }

private:
    std::atomic<bool> stop{false};
    std::thread loop;
};

// openssl's certificate for the browser and its SHA-256 fingerprint as
// openssl itself writes it.
struct browser_certificate {
    std::filesystem::path certificate, key;
    std::string fingerprint;

    browser_certificate(const std::filesystem::path& folder, const std::string& name)
        : certificate(folder / (name + ".pem")), key(folder / (name + ".key"))
    {
        command_output("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -keyout " +
                       key.string() + " -out " + certificate.string() + " 2>/dev/null");
        const std::string line =
            command_output("openssl x509 -in " + certificate.string() + " -noout -fingerprint -sha256");
        const size_t equals = line.find('=');
        if (equals != std::string::npos) fingerprint = line.substr(equals + 1, line.find_last_not_of("\r\n") - equals);
    }
};

class browser_dtls : public port_table_test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        port_table_test::SetUp();
        link_dispatchers.engine = morvek_soap_dispatch;
        link_dispatchers.control = vantrel_soap_dispatch;
        install_dialog_commands();
        char path[] = "/tmp/vantrel-dtls-XXXXXX";
        folder = mkdtemp(path);
    }
    void TearDown() override RELEASE(srv_run_mutex) NO_THREAD_SAFETY_ANALYSIS
    {
        peer.reset();
        server.stop();
        if (rtp_loop) {
            {
                mutex_guard control(ctrl_run_mutex);
                close_dtls_relay(value_of(call_id));
            }
            rtp_loop.reset();
        }
        link_dispatchers.engine = nullptr;
        link_dispatchers.control = nullptr;
        clear_srv_queue();
        std::filesystem::remove_all(folder);
        port_table_test::TearDown();
    }

    // A port of a browser call, keyed by Call-ID, with its ICE credentials.
    call_port& browser_port() REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(value_of(call_id));
        port.payload_map.add(0, codec_id::pcmu);
        allocate_ports(port);
        port.ice_local_ufrag = port_ufrag;
        port.ice_local_pwd = port_pwd;
        port.ice_remote_ufrag = browser_ufrag;
        port.ice_remote_pwd = browser_pwd;
        return port;
    }

    // Drains both queues, control half first, as often as the condition
    // asks and at most for the bound; the keys command the control half
    // sent, if any, is kept. Runs with neither mutex held.
    bool pump(const std::function<bool()>& done, milliseconds bound) NO_THREAD_SAFETY_ANALYSIS
    {
        const auto deadline = steady_clock::now() + bound;
        while (steady_clock::now() < deadline) {
            ctrl_run_mutex.lock();
            vantrel_soap();
            ctrl_run_mutex.unlock();
            srv_run_mutex.lock();
            for (int i = 0; i < srv_queue_size(); i++) {
                const std::string text = text_of(srv_queue_text(i));
                const size_t start = text.find("<sns:DtlsOutput>");
                if (start != std::string::npos && text.find("<Message-Type>keys") != std::string::npos) {
                    const size_t end = text.find("</sns:DtlsOutput>");
                    keys_sent = link_fields(value_of(text.substr(start + 16, end - start - 16))).text("Message");
                    keys_commands++;
                }
            }
            morvek_soap();
            srv_run_mutex.unlock();
            if (done()) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    // openssl s_server with the browser's certificate, offering the 80-bit
    // tag profile; its port, 0 when it did not come up.
    int start_server(peer_process& server, const browser_certificate& browser)
    {
        const int server_port = free_udp_port_number();
        const bool started = server.start(
            {"sh", "-c",
             "sleep 30 | exec openssl s_server -dtls1_2 -accept 127.0.0.1:" + std::to_string(server_port) +
                 " -cert " + browser.certificate.string() + " -key " + browser.key.string() +
                 " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 -naccept 1"},
            (folder / "server.txt").string(), (folder / "server_err.txt").string());
        const bool ready = started && wait_until(
                                          [&] {
                                              return read_text(folder / "server.txt").find("ACCEPT") !=
                                                     std::string::npos;
                                          },
                                          seconds(10));
        return ready ? server_port : 0;
    }

    // s_server serving its certificate, the browser's port with the RTP
    // thread running, the relay expecting the announced fingerprint and the
    // stand-in browser in front of s_server. The port; null when s_server
    // did not come up.
    call_port* start_call(const browser_certificate& served, const std::string& announced) REQUIRES(srv_run_mutex)
    {
        const int server_port = start_server(server, served);
        if (server_port == 0) return nullptr;
        call_port& port = browser_port();
        rtp_loop = std::make_unique<running_rtp_loop>();
        {
            mutex_guard control(ctrl_run_mutex);
            open_dtls_relay(value_of(call_id), 0, str(), value_of("sha-256 " + announced));
        }
        peer = std::make_unique<stand_in_browser>(port.rtp_port, server_port);
        return &port;
    }

    const std::string call_id = "call-1@browser";
    peer_process server;
    std::unique_ptr<running_rtp_loop> rtp_loop;
    std::unique_ptr<stand_in_browser> peer;
    std::filesystem::path folder;
    str keys_sent;
    int keys_commands = 0;
};

// What s_server printed as the exported keying material, upper-case hex.
std::string keying_material(const std::string& output)
{
    const size_t at = output.find("Keying material: ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + 17;
    return output.substr(start, output.find_first_of("\r\n", start) - start);
}

TEST_F(browser_dtls, keys_match_openssl_and_srtp_flows_only_from_the_checked_address)
{
    REQUIRE_PEER("openssl");
    call_id_keys keys;
    const browser_certificate browser(folder, "browser");
    ASSERT_FALSE(browser.fingerprint.empty());
    call_port* started = start_call(browser, browser.fingerprint);
    ASSERT_NE(started, nullptr) << read_text(folder / "server_err.txt");
    call_port& port = *started;

    // A DTLS record before any check has been answered is not taken.
    str early(static_cast<unsigned char>(22), 13);
    peer->send_to_port(early);
    std::this_thread::sleep_for(milliseconds(200));
    {
        mutex_guard control(ctrl_run_mutex);
        EXPECT_EQ(ctrl_queue_size(), 0);
    }

    peer->check_port();
    const bool keyed = pump(
        [&] {
            mutex_guard engine(srv_run_mutex);
            return !port.srtp_rx_key.empty();
        },
        seconds(10));
    ASSERT_TRUE(keyed) << read_text(folder / "server.txt");
    ASSERT_TRUE(wait_until([&] { return !keying_material(read_text(folder / "server.txt")).empty(); }, seconds(5)))
        << read_text(folder / "server.txt");
    const std::string exported = keying_material(read_text(folder / "server.txt"));
    EXPECT_EQ(text_of(hex_encode(keys_sent, true)), exported);
    EXPECT_EQ(keys_commands, 1);

    // The browser's SRTP, protected with the server's half of what openssl
    // exported, is taken by the port.
    const str material = hex_decode(value_of(exported));
    srtp_ctx browser_send;
    browser_send.tag_len = 10;
    ASSERT_TRUE(browser_send.set_key(material.midstr(16, 16) + material.midstr(46, 14)));
    for (int i = 0; i < 3; i++) {
        str packet = rtp_packet_bytes(0, 100 + i, 160u * i, 0x4242, str(char(0xFF), 160));
        ASSERT_EQ(browser_send.protect_rtp(packet), srtp_ctx::ok);
        peer->send_to_port(packet);
    }
    int received = 0;
    wait_until(
        [&] {
            mutex_guard engine(srv_run_mutex);
            received = port.rx_packets;
            return received == 3;
        },
        seconds(5));
    EXPECT_EQ(received, 3);

}

TEST_F(browser_dtls, a_certificate_other_than_the_fingerprint_gets_no_keys)
{
    REQUIRE_PEER("openssl");
    call_id_keys keys;
    const browser_certificate browser(folder, "browser");
    const browser_certificate other(folder, "other");
    ASSERT_NE(browser.fingerprint, other.fingerprint);
    system_log_capture log({log_category::TLS});
    // The SDP announced the other certificate.
    call_port* started = start_call(browser, other.fingerprint);
    ASSERT_NE(started, nullptr) << read_text(folder / "server_err.txt");
    call_port& port = *started;
    peer->check_port();
    const std::string refusal = "DTLS peer of call " + call_id + " does not present the certificate of its SDP "
                                                                  "fingerprint";
    EXPECT_TRUE(pump([&] { return log.has(refusal); }, seconds(10)));
    // Time for anything that would still follow.
    pump([] { return false; }, milliseconds(1500));
    EXPECT_EQ(keys_commands, 0);
    {
        mutex_guard engine(srv_run_mutex);
        EXPECT_TRUE(port.srtp_rx_key.empty());
    }
    EXPECT_EQ(keying_material(read_text(folder / "server.txt")), "");

}

// DtlsOutput alone: a record goes out on the port's socket to its
// destination, type names are exact, and the keys' profile chooses the
// suite while the connection end chooses which half the port sends with.
using dtls_output = port_table_test;

TEST_F(dtls_output, sends_records_and_installs_keys_by_profile_and_end)
{
    call_id_keys keys;
    call_port& port = new_port(str("out@browser"));
    allocate_ports(port);
    rtp_peer peer;
    port.rtp_socket4.set(peer.address());
    const std::string record = std::string("\x16\xfe\xfd") + std::string(10, '\x01') + "<&>";
    send_command("DtlsOutput", element("Call-Id", "out@browser") + element("Message-Type", "Send") +
                                   element("Message", "x"));
    send_command("DtlsOutput", element("Call-Id", "out@browser") + element("Message-Type", "send") +
                                   element("Message", text_of(xml_escape(value_of(record)))));
    EXPECT_EQ(text_of(peer.receive()), record);
    EXPECT_EQ(text_of(peer.receive(100)), "");

    std::string material;
    for (int i = 0; i < 60; i++) material += char('A' + i % 26);
    const str bytes = value_of(material);
    const str client = bytes.midstr(0, 16) + bytes.midstr(32, 14);
    const str server = bytes.midstr(16, 16) + bytes.midstr(46, 14);
    struct keys_case {
        std::string profile, end, suite;
        str sending, receiving;
    };
    for (const keys_case& c : {keys_case{std::string("\x00\x01", 2), "client", "AES_CM_128_HMAC_SHA1_80", client, server},
                               keys_case{std::string("\x00\x02", 2), "server", "AES_CM_128_HMAC_SHA1_32", server, client}}) {
        send_command("DtlsOutput", element("Call-Id", "out@browser") + element("Message-Type", "keys") +
                                       element("Message", material) + element("Profile", c.profile) +
                                       element("Mki", "") + element("Connection-End", c.end));
        EXPECT_EQ(text_of(port.crypto_local_suite), c.suite) << c.end;
        EXPECT_EQ(port.srtp_tx_key, c.sending) << c.end;
        EXPECT_EQ(port.srtp_rx_key, c.receiving) << c.end;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
