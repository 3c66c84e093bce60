// Elliptic-curve operations per second: X25519, P-256 key generation (fixed
// base) and ECDH (checked peer point, variable base), ECDSA P-256 signing and
// verification. After the runs each is set beside the matching line of
// "openssl speed ecdhx25519 ecdhp256 ecdsap256" when openssl is installed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/random.h"
#include "crypto/ecdsa.h"
#include "crypto/p256.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"

namespace {

void ops_counter(benchmark::State& state)
{
    state.counters["ops"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void x25519_shared(benchmark::State& state)
{
    str scalar = random_bytes(32);
    str peer = x25519_base(random_bytes(32));
    unsigned char out[32];
    for (auto _ : state) {
        x25519_scalar_mult(out, scalar.get_bytes(), peer.get_bytes());
        benchmark::DoNotOptimize(out);
    }
    ops_counter(state);
}
BENCHMARK(x25519_shared)->Unit(benchmark::kMicrosecond);

void p256_keygen(benchmark::State& state)
{
    str key = p256_private_key();
    for (auto _ : state) benchmark::DoNotOptimize(p256_public_point(key));
    ops_counter(state);
}
BENCHMARK(p256_keygen)->Unit(benchmark::kMicrosecond);

void p256_shared(benchmark::State& state)
{
    str key = p256_private_key();
    str peer = p256_public_point(p256_private_key());
    for (auto _ : state) benchmark::DoNotOptimize(p256_shared_secret(key, peer));
    ops_counter(state);
}
BENCHMARK(p256_shared)->Unit(benchmark::kMicrosecond);

void ecdsa_sign(benchmark::State& state)
{
    str key = p256_private_key();
    str digest = sha256_binary(str("benchmark"));
    for (auto _ : state) benchmark::DoNotOptimize(ecdsa_p256_sign(key, digest));
    ops_counter(state);
}
BENCHMARK(ecdsa_sign)->Unit(benchmark::kMicrosecond);

void ecdsa_verify(benchmark::State& state)
{
    str key = p256_private_key();
    str point = p256_public_point(key);
    str digest = sha256_binary(str("benchmark"));
    str signature = ecdsa_p256_sign(key, digest);
    for (auto _ : state) benchmark::DoNotOptimize(ecdsa_p256_verify(point, digest, signature));
    ops_counter(state);
}
BENCHMARK(ecdsa_verify)->Unit(benchmark::kMicrosecond);

// Remembers each benchmark's rate while printing as usual.
class rate_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto found = run.counters.find("ops");
            if (found != run.counters.end()) rates[run.benchmark_name()] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// openssl speed prints "256 bits ecdh (nistp256)   0.0001s  19243.5" for the
// exchanges and "... ecdsa (nistp256)  sign-time verify-time sign/s verify/s".
struct openssl_rates {
    double x25519 = 0, p256 = 0, sign = 0, verify = 0;
};

openssl_rates openssl_speed()
{
    openssl_rates rates;
    FILE* pipe = popen("openssl speed -seconds 3 ecdhx25519 ecdhp256 ecdsap256 2>/dev/null", "r");
    if (!pipe) return rates;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        size_t close = text.find(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        std::string time1, time2;
        if (text.find("ecdh (X25519)") != std::string::npos) {
            fields >> time1 >> rates.x25519;
        } else if (text.find("ecdh (nistp256)") != std::string::npos) {
            fields >> time1 >> rates.p256;
        } else if (text.find("ecdsa (nistp256)") != std::string::npos) {
            fields >> time1 >> time2 >> rates.sign >> rates.verify;
        }
    }
    pclose(pipe);
    return rates;
}

void compare(const char* what, double ours, double theirs)
{
    if (ours <= 0) return;  // left out by --benchmark_filter
    std::printf("%-28s %10.0f/s", what, ours);
    if (theirs > 0) std::printf("   openssl %10.0f/s   openssl is %.2fx faster", theirs, theirs / ours);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!reporter.rates.empty()) {
        openssl_rates peer = openssl_speed();
        std::printf("\n");
        compare("X25519 shared secret", reporter.rates["x25519_shared"], peer.x25519);
        compare("P-256 ECDH shared secret", reporter.rates["p256_shared"], peer.p256);
        compare("P-256 key generation", reporter.rates["p256_keygen"], 0);
        compare("ECDSA P-256 sign", reporter.rates["ecdsa_sign"], peer.sign);
        compare("ECDSA P-256 verify", reporter.rates["ecdsa_verify"], peer.verify);
    }
    benchmark::Shutdown();
    return 0;
}
