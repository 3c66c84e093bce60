// ECDHE-RSA handshakes per second: our client against our server in memory
// (X25519, and the key exchange primitives alone for both groups), and,
// after the runs, "openssl s_time -new" with ECDHE-RSA-AES128-GCM-SHA256
// against our server on loopback beside the same against "openssl s_server"
// with the same key and certificate, when openssl is installed.
#include <benchmark/benchmark.h>

#include "crypto/ecdh.h"

#include "bench/tls_bench_util.h"

namespace {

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

void compare_with_openssl()
{
    handshake_rates rates;
    if (!measure_against_openssl("ECDHE-RSA-AES128-GCM-SHA256", false, rates)) return;
    std::printf("\nECDHE-RSA handshakes per second with openssl s_time -new\n"
                "(ECDHE-RSA-AES128-GCM-SHA256, X25519, RSA-2048):\n");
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
