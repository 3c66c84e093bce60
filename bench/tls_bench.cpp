// Full TLS handshakes per second: our client against our server in memory,
// and, after the runs, "openssl s_time -new" against our server on loopback
// set beside the same against "openssl s_server" with the same key, suite
// and certificate, when openssl is installed.
#include <benchmark/benchmark.h>

#include "bench/tls_bench_util.h"

namespace {

void full_handshake(benchmark::State& state)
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
        if (!server.handshake_done) state.SkipWithError("handshake failed");
    }
    state.counters["handshakes"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(full_handshake)->Unit(benchmark::kMillisecond);

void compare_with_openssl()
{
    handshake_rates rates;
    if (!measure_against_openssl("AES128-GCM-SHA256", true, rates)) return;
    std::printf("\nFull handshakes per second with openssl s_time -new (AES128-GCM-SHA256, RSA-2048):\n");
    print_rates(rates);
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
