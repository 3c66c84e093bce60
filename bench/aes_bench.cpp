// AES throughput: CBC and GCM over TLS-record-sized buffers, the str form the callers
// use, and one encrypted table value. After the runs, measures `openssl speed`
// on the same machine (with and without AES-NI) and prints our rate beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/string/str.h"
#include "crypto/aes.h"
#include "crypto/aes_gcm.h"

namespace {

const str key_128("0123456789abcdef");
const str iv_16("fedcba9876543210");

aes cipher_for(int mode, bool for_decrypting)
{
    aes cipher;
    cipher.init(128, mode);
    if (for_decrypting)
        cipher.set_decrypt_key(key_128, iv_16);
    else
        cipher.set_encrypt_key(key_128, iv_16);
    return cipher;
}

void aes128_cbc_encrypt(benchmark::State& state)
{
    aes cipher = cipher_for(aes::mode_cbc, false);
    str buffer(static_cast<unsigned char>(0x5a), int(state.range(0)));
    unsigned char* bytes = buffer.get_writable_bytes();
    for (auto _ : state) {
        cipher.encrypt(bytes, bytes, size_t(buffer.length()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void aes128_cbc_decrypt(benchmark::State& state)
{
    aes cipher = cipher_for(aes::mode_cbc, true);
    str buffer(static_cast<unsigned char>(0x5a), int(state.range(0)));
    unsigned char* bytes = buffer.get_writable_bytes();
    for (auto _ : state) {
        cipher.decrypt(bytes, bytes, size_t(buffer.length()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// As the record layer calls it: a new str result per record.
void aes128_cbc_encrypt_str(benchmark::State& state)
{
    aes cipher = cipher_for(aes::mode_cbc, false);
    str record(static_cast<unsigned char>(0x5a), int(state.range(0)));
    for (auto _ : state) {
        str sealed = cipher.encrypt(record);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// As an encrypted column uses it: a fresh key setup per value.
void aes128_cfb_value(benchmark::State& state)
{
    str value(static_cast<unsigned char>(0x5a), int(state.range(0)));
    for (auto _ : state) {
        aes cipher;
        cipher.init(128, aes::mode_cfb);
        cipher.set_encrypt_key(key_128, iv_16);
        str sealed = cipher.encrypt(value);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// A TLS 1.2 GCM record: 13 bytes of additional data, a 12-byte nonce, the
// tag written behind the ciphertext.
void aes128_gcm_seal(benchmark::State& state)
{
    aes_gcm cipher;
    cipher.set_key(key_128);
    str buffer(static_cast<unsigned char>(0x5a), int(state.range(0)) + aes_gcm::tag_size);
    unsigned char* bytes = buffer.get_writable_bytes();
    const unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const unsigned char aad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0x40, 0};
    for (auto _ : state) {
        cipher.seal(nonce, sizeof nonce, aad, sizeof aad, bytes, size_t(state.range(0)), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(aes128_cbc_encrypt)->Arg(1024)->Arg(16384);
BENCHMARK(aes128_gcm_seal)->Arg(1024)->Arg(16384);
BENCHMARK(aes128_cbc_decrypt)->Arg(1024)->Arg(16384);
BENCHMARK(aes128_cbc_encrypt_str)->Arg(1024)->Arg(16384);
BENCHMARK(aes128_cfb_value)->Arg(64);

// Bytes per second of `openssl speed -mr` for 16384-byte blocks: the last
// field of its "+F:" line. 0 when openssl is missing or says something else.
double openssl_rate(const char* command)
{
    FILE* pipe = popen(command, "r");
    if (!pipe) return 0;
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (text.rfind("+F:", 0) != 0) continue;
        size_t last = text.rfind(':');
        rate = std::strtod(text.c_str() + last + 1, nullptr);
    }
    pclose(pipe);
    return rate;
}

class peer_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        struct peer {
            const char* ours;
            const char* label;
            const char* command;
        };
        // Clearing the AES-NI and SSSE3 capability bits leaves openssl its
        // plain table code, the like-for-like comparison.
        const peer peers[] = {
            {"aes128_cbc_encrypt/16384", "openssl -evp (AES-NI)",
             "openssl speed -seconds 2 -mr -evp aes-128-cbc 2>/dev/null"},
            {"aes128_cbc_encrypt/16384", "openssl, no -evp",
             "openssl speed -seconds 2 -mr aes-128-cbc 2>/dev/null"},
            {"aes128_cbc_encrypt/16384", "openssl -evp, tables only",
             "OPENSSL_ia32cap='~0x200020200000000' openssl speed -seconds 2 -mr -evp aes-128-cbc 2>/dev/null"},
            {"aes128_cbc_decrypt/16384", "openssl -evp -decrypt (AES-NI)",
             "openssl speed -seconds 2 -mr -decrypt -evp aes-128-cbc 2>/dev/null"},
            {"aes128_cbc_decrypt/16384", "openssl -evp -decrypt, tables only",
             "OPENSSL_ia32cap='~0x200020200000000' openssl speed -seconds 2 -mr -decrypt -evp aes-128-cbc "
             "2>/dev/null"},
            {"aes128_gcm_seal/16384", "openssl -evp aes-128-gcm",
             "openssl speed -seconds 2 -mr -evp aes-128-gcm 2>/dev/null"},
        };
        std::printf("\nAES-128, 16384-byte buffers, MB/s (10^6 bytes)\n");
        for (const peer& p : peers) {
            auto it = rates.find(p.ours);
            if (it == rates.end()) continue;  // filtered out of this run
            double ours = it->second;
            double theirs = openssl_rate(p.command);
            if (theirs <= 0) {
                std::printf("  %-36s not measured (openssl missing?)\n", p.label);
                continue;
            }
            std::printf("  %-28s ours %8.1f  %-36s %8.1f  ratio %5.2f\n", p.ours, ours / 1e6, p.label,
                        theirs / 1e6, ours / theirs);
        }
    }

private:
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    peer_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
