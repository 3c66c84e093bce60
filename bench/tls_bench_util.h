// Shared by the TLS handshake benches: the RSA-2048 identity they serve with,
// a loopback server of ours for "openssl s_time", and the run that sets our
// server beside "openssl s_server" with the same key, certificate and suite.
#pragma once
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
#include <string>
#include <thread>

#include "crypto/rsa.h"
#include "crypto/tls/tls.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"

struct server_identity {
    str certificate_pem;
    str key_pem;
};

// One RSA-2048 key and self-signed certificate for the whole run, in the
// store as the default pair.
inline const server_identity& identity()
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

// Our server for s_time: one connection at a time, on a thread of its own;
// sessions says whether it hands out session ids.
class loopback_server {
public:
    int port = 0;

    explicit loopback_server(bool sessions = false) : sessions(sessions) {}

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
        if (sessions) endpoint.enable_session(true);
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

    bool sessions;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// Handshakes per second of "openssl s_time -new" with the cipher against a
// port: the connections it reports over the wall-clock time of its run (its
// own "real seconds" are whole seconds only).
inline double s_time_rate(int port, const std::string& cipher)
{
    auto started = std::chrono::steady_clock::now();
    std::string command = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 5 -cipher " +
                          cipher + " 2>/dev/null";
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

inline void write_text(const std::string& path, const str& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.get_chars(), text.length());
}

struct handshake_rates {
    double ours = 0;
    double theirs = 0;
};

// s_time with the cipher against our server (sessions as loopback_server
// takes it), then against openssl s_server with the same key and certificate.
// False when openssl is not installed or no scratch folder could be made.
inline bool measure_against_openssl(const std::string& cipher, bool sessions, handshake_rates& rates)
{
    if (std::system("openssl version >/dev/null 2>&1") != 0) return false;
    const server_identity& id = identity();
    char folder[] = "/tmp/vantrel-tls-bench-XXXXXX";
    if (!mkdtemp(folder)) return false;
    std::string certificate_path = std::string(folder) + "/cert.pem";
    std::string key_path = std::string(folder) + "/key.pem";
    write_text(certificate_path, id.certificate_pem);
    write_text(key_path, id.key_pem);

    {
        loopback_server server(sessions);
        if (server.start()) rates.ours = s_time_rate(server.port, cipher);
    }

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
               key_path.c_str(), "-cipher", cipher.c_str(), "-no_tls1_3", "-quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        usleep(500000);
        rates.theirs = s_time_rate(port, cipher);
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }
    std::remove(certificate_path.c_str());
    std::remove(key_path.c_str());
    rmdir(folder);
    return true;
}

inline void print_rates(const handshake_rates& rates)
{
    std::printf("  our server %.1f/s, openssl s_server %.1f/s", rates.ours, rates.theirs);
    if (rates.ours > 0 && rates.theirs > 0) std::printf(", ratio ours/openssl %.2f", rates.ours / rates.theirs);
    std::printf("\n");
}
