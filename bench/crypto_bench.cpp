// Throughput of the digests, HMAC and RC4 on buffers of typical sizes (a TLS
// record, a SIP message, a small packet). After the runs, SHA-256 on 16 KiB
// is set beside "openssl speed" of the same size when openssl is installed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace {

std::vector<unsigned char> buffer(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t n = 0; n < size; n++) bytes[n] = uint8_t(n * 31 + 7);
    return bytes;
}

void sha256_bytes(benchmark::State& state)
{
    auto data = buffer(size_t(state.range(0)));
    unsigned char out[32];
    sha256 digest;
    for (auto _ : state) {
        digest.update(data.data(), data.size());
        digest.finish(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(sha256_bytes)->Arg(64)->Arg(1024)->Arg(16384);

void sha512_bytes(benchmark::State& state)
{
    auto data = buffer(size_t(state.range(0)));
    unsigned char out[64];
    sha512 digest;
    for (auto _ : state) {
        digest.update(data.data(), data.size());
        digest.finish(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(sha512_bytes)->Arg(16384);

void sha1_bytes(benchmark::State& state)
{
    auto data = buffer(size_t(state.range(0)));
    unsigned char out[20];
    for (auto _ : state) {
        sha1_ctx ctx;
        sha1_reset(ctx);
        sha1_update(ctx, data.data(), data.size());
        sha1_finish(ctx, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(sha1_bytes)->Arg(16384);

void md5_bytes(benchmark::State& state)
{
    auto data = buffer(size_t(state.range(0)));
    unsigned char out[16];
    for (auto _ : state) {
        md5 digest;
        digest.update(data.data(), data.size());
        digest.final_binary(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(md5_bytes)->Arg(16384);

// The MAC of one TLS record or SRTP packet, key preparation included.
void hmac_sha1_str(benchmark::State& state)
{
    auto data = buffer(size_t(state.range(0)));
    str key(data.data(), 20), message(data.data(), int(data.size()));
    for (auto _ : state) benchmark::DoNotOptimize(hmac_sha1(key, message));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(hmac_sha1_str)->Arg(172)->Arg(16384);

void rc4_bytes(benchmark::State& state)
{
    auto data = buffer(size_t(state.range(0)));
    cipher_rc4 cipher;
    cipher.set_key(str(data.data(), 16));
    for (auto _ : state) {
        cipher.crypt(data.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(rc4_bytes)->Arg(16384);

// Remembers the rate of one run while printing as usual.
class rate_reporter : public benchmark::ConsoleReporter {
public:
    double sha256_rate = 0;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.benchmark_name() != "sha256_bytes/16384") continue;
            auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) sha256_rate = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// openssl speed's last line gives bytes per second in thousands ("123.45k").
double openssl_sha256_rate()
{
    FILE* pipe = popen("openssl speed -seconds 3 -bytes 16384 -evp sha256 2>/dev/null", "r");
    if (!pipe) return 0;
    char line[512];
    std::string last;
    while (std::fgets(line, sizeof line, pipe)) last = line;
    if (pclose(pipe) != 0) return 0;
    size_t end = last.rfind('k');
    if (end == std::string::npos) return 0;
    size_t start = last.find_last_of(' ', end);
    return std::atof(last.substr(start + 1, end - start - 1).c_str()) * 1000;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.sha256_rate > 0) {
        double peer = openssl_sha256_rate();
        std::printf("\nSHA-256, 16 KiB: %.0f MB/s", reporter.sha256_rate / 1e6);
        if (peer > 0) std::printf(", openssl speed %.0f MB/s, ratio %.2f", peer / 1e6, reporter.sha256_rate / peer);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
