// The transcoder on the RTP path, per 10 ms frame: µ-law and A-law both ways
// through the tables, against a µ-law encoder that computes each code word
// (segment search and shift) in the same run, and GSM through libgsm. Prints
// the table/computed ratio after the runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/string/str.h"
#include "media/codecs/codec.h"
#include "media/codecs/codec_table.h"

namespace {

constexpr int frame_samples = 80;

str speech_like_frame(int samples)
{
    std::vector<int16_t> linear(samples);
    for (int i = 0; i < samples; i++) {
        linear[i] = int16_t(9000 * std::sin(i * 0.21) + 3000 * std::sin(i * 1.7) + 400 * std::sin(i * 2.9));
    }
    return str(linear.data(), 2 * samples);
}

// The code word worked out per sample, as encoders without a table do.
str computed_ulaw_encode(const str& samples)
{
    str codes;
    const int n = samples.length() / 2;
    codes.writable(n);
    unsigned char* out = codes.get_writable_bytes();
    const unsigned char* in = samples.peek_bytes();
    for (int i = 0; i < n; i++) {
        int16_t sample;
        std::memcpy(&sample, in + 2 * i, 2);
        int value = sample / 4;
        const int mask = value < 0 ? 0x7F : 0xFF;
        int magnitude = value < 0 ? -value : value;
        if (magnitude > 8158) magnitude = 8158;
        const int biased = magnitude + 33;
        int segment = 0;
        while (segment < 7 && biased >= (64 << segment)) segment++;
        out[i] = uint8_t(mask ^ (segment << 4 | ((biased >> (segment + 1)) & 0x0F)));
    }
    return codes;
}

void ulaw_encode_table(benchmark::State& state)
{
    codec c;
    const str frame = speech_like_frame(frame_samples);
    for (auto _ : state) benchmark::DoNotOptimize(c.encode(codec_id::pcmu, frame));
    state.SetItemsProcessed(state.iterations() * frame_samples);
}
BENCHMARK(ulaw_encode_table);

void ulaw_encode_computed(benchmark::State& state)
{
    const str frame = speech_like_frame(frame_samples);
    for (auto _ : state) benchmark::DoNotOptimize(computed_ulaw_encode(frame));
    state.SetItemsProcessed(state.iterations() * frame_samples);
}
BENCHMARK(ulaw_encode_computed);

void transcode(benchmark::State& state, int number, bool encode)
{
    codec c;
    const str frame = speech_like_frame(frame_samples);
    const str payload = c.encode(number, frame);
    for (auto _ : state) {
        if (encode) benchmark::DoNotOptimize(c.encode(number, frame));
        else benchmark::DoNotOptimize(c.decode(number, payload, true));
    }
    state.SetItemsProcessed(state.iterations() * frame_samples);
}
BENCHMARK_CAPTURE(transcode, ulaw_decode, int(codec_id::pcmu), false);
BENCHMARK_CAPTURE(transcode, alaw_encode, int(codec_id::pcma), true);
BENCHMARK_CAPTURE(transcode, alaw_decode, int(codec_id::pcma), false);

// GSM per 20 ms frame: one encode of two 10 ms halves, one decode.
void gsm_frame(benchmark::State& state)
{
    codec sender;
    codec receiver;
    const str half = speech_like_frame(frame_samples);
    for (auto _ : state) {
        sender.encode(codec_id::gsm, half);
        const str payload = sender.encode(codec_id::gsm, half);
        benchmark::DoNotOptimize(receiver.decode(codec_id::gsm, payload, true));
    }
    state.SetItemsProcessed(state.iterations() * 2 * frame_samples);
}
BENCHMARK(gsm_frame);

// Collects each run's time per iteration to print the ratio at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (name == "ulaw_encode_table") table_ns = run.GetAdjustedRealTime();
            if (name == "ulaw_encode_computed") computed_ns = run.GetAdjustedRealTime();
        }
    }
    double table_ns = 0;
    double computed_ns = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.table_ns > 0 && reporter.computed_ns > 0) {
        std::printf("µ-law encode of 10 ms, table/computed: %.2f\n", reporter.table_ns / reporter.computed_ns);
    }
    benchmark::Shutdown();
}
