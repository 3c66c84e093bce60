// RSA private and public operations per second for the usual key sizes, the
// exponentiation under them, and key generation. After the runs, RSA-2048
// signing is set beside "openssl speed rsa2048" when openssl is installed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "crypto/sha256.h"

namespace {

// One key per size for the whole run: generating a 4096-bit key takes a
// second or so.
rsa_keypair& key_of(int bits)
{
    static std::map<int, rsa_keypair> keys;
    auto found = keys.find(bits);
    if (found != keys.end()) return found->second;
    rsa_keypair& key = keys[bits];
    key.generate(bits);
    return key;
}

// A full PKCS#1 v1.5 signature: blinded CRT private operation and its check.
void rsa_sign(benchmark::State& state)
{
    rsa_keypair& key = key_of(int(state.range(0)));
    str digest = sha256_binary(str("benchmark"));
    for (auto _ : state) benchmark::DoNotOptimize(key.sign_digest(rsa_hash::sha256, digest));
    state.counters["ops"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(rsa_sign)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);

void rsa_verify(benchmark::State& state)
{
    rsa_keypair& key = key_of(int(state.range(0)));
    str digest = sha256_binary(str("benchmark"));
    str signature = key.sign_digest(rsa_hash::sha256, digest);
    for (auto _ : state) {
        benchmark::DoNotOptimize(key.verify_digest(rsa_hash::sha256, digest, signature));
    }
    state.counters["ops"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(rsa_verify)->Arg(2048)->Unit(benchmark::kMicrosecond);

// One exponentiation modulo a 1024-bit prime with a 1024-bit exponent: half
// of an RSA-2048 private operation.
void pow_mod_half(benchmark::State& state)
{
    rsa_keypair& key = key_of(2048);
    vint_modulus prime(key.get_p());
    vint exponent = key.get_d() % (key.get_p() - vint_one);
    vint base = key.get_q() % key.get_p();
    for (auto _ : state) benchmark::DoNotOptimize(prime.pow(base, exponent));
}
BENCHMARK(pow_mod_half)->Unit(benchmark::kMicrosecond);

void rsa_generate(benchmark::State& state)
{
    for (auto _ : state) {
        rsa_keypair key;
        benchmark::DoNotOptimize(key.generate(int(state.range(0))));
    }
}
BENCHMARK(rsa_generate)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(5);

// Remembers the signing rate of RSA-2048 while printing as usual.
class rate_reporter : public benchmark::ConsoleReporter {
public:
    double sign_rate = 0;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.benchmark_name() != "rsa_sign/2048") continue;
            auto found = run.counters.find("ops");
            if (found != run.counters.end()) sign_rate = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The "rsa 2048 bits" line of openssl speed: time per sign, time per verify,
// signs per second, verifies per second.
double openssl_sign_rate()
{
    FILE* pipe = popen("openssl speed -seconds 5 rsa2048 2>/dev/null", "r");
    if (!pipe) return 0;
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        if (text.rfind("rsa 2048 bits", 0) != 0) continue;
        std::istringstream fields(text.substr(13));
        std::string sign_time, verify_time;
        fields >> sign_time >> verify_time >> rate;
    }
    pclose(pipe);
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.sign_rate > 0) {
        double peer = openssl_sign_rate();
        std::printf("\nRSA-2048 sign: %.0f/s", reporter.sign_rate);
        if (peer > 0) {
            std::printf(", openssl speed %.0f/s, openssl is %.2fx faster", peer,
                        peer / reporter.sign_rate);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
