// ECDHE-RSA handshakes per second: our client against our server in memory
// (X25519, and the key exchange primitives alone for both groups), and,
// after the runs, "openssl s_time -new" with ECDHE-RSA-AES128-GCM-SHA256
// against our server on loopback beside the same against "openssl s_server"
// with the same key and certificate, when openssl is installed.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/ecdh.h"
#include "crypto/rsa.h"
#include "crypto/tls/tls.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"

namespace {

struct server_identity {
    str certificate_pem;
    str key_pem;
};

// One RSA-2048 key and self-signed certificate for the whole run, in the
// store as the default pair.
const server_identity& identity()
{
    static const server_identity* made = [] {
        auto* id = new server_identity;
        rsa_keypair key;
        key.generate(2048);
        str der = make_self_signed_certificate(key, str("bench.example.com"), int64_t(std::time(nullptr)), 30);
        id->certificate_pem = pem_encode(der, "CERTIFICATE");
        id->key_pem = pem_encode(key.private_key_der(), "RSA PRIVATE KEY");
        certificate_store::import(str("default"), str(), id->certificate_pem, id->key_pem);
        return id;
    }();
    return *made;
}

void ecdhe_rsa_handshake(benchmark::State& state)
{
    identity();
    for (auto _ : state) {
        tls client, server;
        client.verify_certs(false);
        client.start_client();
        for (int i = 0; i < 8 && !(client.handshake_done && server.handshake_done); i++) {
            server.receive(client.send(str()));
            client.receive(server.send(str()));
        }
        if (!server.handshake_done || server.ecdh_group_code == 0) state.SkipWithError("ECDHE handshake failed");
    }
    state.counters["handshakes"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ecdhe_rsa_handshake)->Unit(benchmark::kMillisecond);

// One side's share of the exchange: a fresh key pair and the shared secret.
void ecdh_exchange(benchmark::State& state)
{
    const ecdh_group group = ecdh_group(uint16_t(state.range(0)));
    const str peer = ecdh_generate(group).public_key;
    for (auto _ : state) {
        ecdh_keypair mine = ecdh_generate(group);
        benchmark::DoNotOptimize(ecdh_shared_secret(group, mine.private_key, peer));
    }
}
BENCHMARK(ecdh_exchange)->Arg(int(ecdh_group::x25519))->Arg(int(ecdh_group::secp256r1))->Unit(benchmark::kMicrosecond);

// Our server for s_time: one connection at a time, on a thread of its own.
class loopback_server {
public:
    int port = 0;

    bool start()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        worker = std::thread([this] { run(); });
        return true;
    }
    ~loopback_server()
    {
        stopping = true;
        if (worker.joinable()) worker.join();
        if (listener >= 0) close(listener);
    }

private:
    void run()
    {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) serve(fd);
        }
    }
    void serve(int fd)
    {
        tls endpoint;
        char buffer[16384];
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            endpoint.receive(str(buffer, int(n)));
            str out = endpoint.send(str());
            if (!out.empty() && ::send(fd, out.get_chars(), size_t(out.length()), MSG_NOSIGNAL) < 0) break;
            if (endpoint.failed || endpoint.close_notify_received) break;
        }
        close(fd);
    }

    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// Handshakes per second of "openssl s_time -new" against a port: the
// connections it reports over the wall-clock time of its run (its own
// "real seconds" are whole seconds only).
double s_time_rate(int port)
{
    auto started = std::chrono::steady_clock::now();
    std::string command = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) +
                          " -new -time 5 -cipher ECDHE-RSA-AES128-GCM-SHA256 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        size_t at = text.find(" connections in ");
        if (at == std::string::npos || text.find(" real seconds") == std::string::npos) continue;
        rate = std::atof(text.substr(0, at).c_str());
    }
    pclose(pipe);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return seconds > 0 ? rate / seconds : 0;
}

void write_text(const std::string& path, const str& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.get_chars(), text.length());
}

void compare_with_openssl()
{
    if (std::system("openssl version >/dev/null 2>&1") != 0) return;
    const server_identity& id = identity();
    char folder[] = "/tmp/vantrel-ecdhe-bench-XXXXXX";
    if (!mkdtemp(folder)) return;
    std::string certificate_path = std::string(folder) + "/cert.pem";
    std::string key_path = std::string(folder) + "/key.pem";
    write_text(certificate_path, id.certificate_pem);
    write_text(key_path, id.key_pem);

    double ours = 0;
    {
        loopback_server server;
        if (server.start()) ours = s_time_rate(server.port);
    }

    double theirs = 0;
    int port = 0;
    {
        loopback_server probe;  // only to find a free port
        if (probe.start()) port = probe.port;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string accept = "127.0.0.1:" + std::to_string(port);
        execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", certificate_path.c_str(), "-key",
               key_path.c_str(), "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-no_tls1_3", "-quiet",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        usleep(500000);
        theirs = s_time_rate(port);
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }
    std::remove(certificate_path.c_str());
    std::remove(key_path.c_str());
    rmdir(folder);

    std::printf("\nECDHE-RSA handshakes per second with openssl s_time -new\n"
                "(ECDHE-RSA-AES128-GCM-SHA256, X25519, RSA-2048):\n");
    std::printf("  our server %.1f/s, openssl s_server %.1f/s", ours, theirs);
    if (ours > 0 && theirs > 0) std::printf(", ratio ours/openssl %.2f", ours / theirs);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    compare_with_openssl();
    benchmark::Shutdown();
    return 0;
}
