// Drives the HTTP client as the server's main loop does, for the HTTP
// client bench (bench/http_client.sh):
//   http_client_load one COUNT SCHEME ADDRESS PATH-PREFIX
//     queues COUNT GETs of PATH-PREFIX0 … to one entry and serves them;
//   http_client_load spread COUNT ENTRIES SCHEME PORT PATH
//     queues COUNT GETs over ENTRIES entries (127.0.0.1 … as their hosts).
// Prints the requests per second, the callbacks by status, and the
// resident memory before, at the peak of the queue and after the drain.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "bench/main_loop_bench_util.h"
#include "clients/http_client.h"
#include "crypto/x509/certificate_store.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/run_server.h"

namespace {

std::map<int, long> statuses;
long callbacks = 0;
long wrong_bodies = 0;
size_t expected_body = 0;

void take(const str&, const str&, const str&, int status, const str& body, const http_headers&)
{
    statuses[status]++;
    callbacks++;
    if (expected_body != 0 && status == 200 && size_t(body.length()) != expected_body) wrong_bodies++;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: http_client_load one COUNT SCHEME ADDRESS PREFIX [BODY-BYTES [CA.pem]]\n"
                             "       http_client_load spread COUNT ENTRIES SCHEME PORT PATH\n");
        return 2;
    }
    const std::string mode = argv[1];
    const long count = std::atol(argv[2]);
    mutex_guard guard(ctrl_run_mutex);
    ctrl_write_setting(setting::max_web_requests, str("500"));
    run_server_hooks.watch_clients = watch_web_clients;
    run_server_hooks.serve_clients = serve_web_clients;
    if (mode == "one" && argc > 7) {
        std::ifstream in(argv[7]);
        const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        certificate_store::import("server", "Bench CA", str(pem.c_str()), str());
    }
    const long before = resident_kib();
    long peak = before;
    const auto started = std::chrono::steady_clock::now();
    long queued = 0;
    // Requests go in as the queues take them (max_web_requests per entry).
    const auto offer = [&] {
        if (mode == "one") {
            expected_body = argc > 6 ? size_t(std::atol(argv[6])) : 0;
            for (; queued < count && queued - callbacks < 500; queued++)
                send_web_get(0, str(), str(argv[3]), str(argv[4]),
                             str((std::string(argv[5]) + std::to_string(queued % 100)).c_str()), take);
        } else {
            const int entries = std::atoi(argv[3]);
            for (; queued < count && queued - callbacks < long(entries) * 500; queued++) {
                const std::string address =
                    "127.0.0." + std::to_string(queued % entries + 1) + ":" + std::string(argv[5]);
                send_web_get(0, str(), str(argv[4]), str(address.c_str()), str(argv[6]), take);
            }
        }
    };
    offer();
    peak = std::max(peak, resident_kib());
    while (callbacks < queued || queued < count) {
        run_server_cycle(10);
        run_due_timers();
        offer();
        peak = std::max(peak, resident_kib());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Idle entries close after 10 s; the allocator gives runs back after 1 s.
    const auto drained = std::chrono::steady_clock::now();
    while (web_client_entries() > 0 && std::chrono::steady_clock::now() - drained < std::chrono::seconds(15)) {
        run_server_cycle(100);
        run_due_timers();
    }
    str::release_free_memory();
    std::printf("requests %ld in %.2f s: %.0f per second\n", count, seconds, double(count) / seconds);
    for (const auto& [status, n] : statuses) std::printf("status %d: %ld\n", status, n);
    std::printf("callbacks %ld, wrong bodies %ld\n", callbacks, wrong_bodies);
    std::printf("resident KiB: before %ld, peak %ld, after %ld\n", before, peak, resident_kib());
    return callbacks == count && wrong_bodies == 0 ? 0 : 1;
}
