// The in-band detectors per 10 ms frame, as the receive path feeds them:
// DTMF recognition, call-progress tone detection and the DTMF generator.
// Beside them, when the build found spandsp, its DTMF receiver on the same
// frames and seven of its Goertzel filters run over the tone detector's
// blocks; the ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "media/codecs/dtmf.h"
#include "media/codecs/tone_detection.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

#ifdef VANTREL_BENCH_SPANDSP
#include <spandsp.h>
#endif

namespace {

constexpr int frame_samples = 80;

// 2 s of digits: 80 ms of tone, 80 ms of silence, at -12 dBFS per tone.
std::vector<int16_t> digit_audio()
{
    const double rows[4] = {697, 770, 852, 941};
    const double columns[4] = {1209, 1336, 1477, 1633};
    std::vector<int16_t> samples;
    const double amplitude = 32767 * std::pow(10.0, -12 / 20.0);
    for (int d = 0; samples.size() < 16000; d++) {
        for (int n = 0; n < 640; n++) {
            const double t = n / 8000.0;
            samples.push_back(int16_t(amplitude * (std::sin(2 * M_PI * rows[d % 4] * t) +
                                                   std::sin(2 * M_PI * columns[(d / 4) % 4] * t))));
        }
        samples.insert(samples.end(), 640, 0);
    }
    return samples;
}

// 2 s of a 480 + 620 Hz busy tone at -20 dBFS, 500 ms on and off.
std::vector<int16_t> busy_audio()
{
    std::vector<int16_t> samples(16000, 0);
    const double amplitude = 32767 * std::pow(10.0, -20 / 20.0);
    for (int n = 0; n < 16000; n++) {
        if ((n / 4000) % 2) continue;
        const double t = n / 8000.0;
        samples[n] = int16_t(amplitude * (std::sin(2 * M_PI * 480 * t) + std::sin(2 * M_PI * 620 * t)));
    }
    return samples;
}

std::vector<str> frames_of(const std::vector<int16_t>& samples)
{
    std::vector<str> frames;
    for (size_t at = 0; at + frame_samples <= samples.size(); at += frame_samples) {
        frames.emplace_back(samples.data() + at, frame_samples * 2);
    }
    return frames;
}

void set_gains()
{
    mutex_guard engine(srv_run_mutex);
    store_engine_setting(setting::dtmf_gain, str("512"));
    store_engine_setting(setting::tone_gain, str("256"));
}

void dtmf_recognition_frame(benchmark::State& state)
{
    set_gains();
    const std::vector<str> frames = frames_of(digit_audio());
    dtmf_recognition detector;
    mutex_guard engine(srv_run_mutex);
    size_t next = 0;
    for (auto _ : state) {
        detector.feed(frames[next]);
        str heard = detector.get_dtmf_nums();
        benchmark::DoNotOptimize(heard);
        if (++next == frames.size()) next = 0;
    }
}

void tone_detection_frame(benchmark::State& state)
{
    set_gains();
    const std::vector<str> frames = frames_of(busy_audio());
    tone_detection detector;
    // A high limit, so the detector keeps working through the whole run.
    detector.set_parameters(50, 1 << 30);
    mutex_guard engine(srv_run_mutex);
    size_t next = 0;
    for (auto _ : state) {
        detector.feed(frames[next]);
        benchmark::DoNotOptimize(detector.disconnected());
        if (++next == frames.size()) next = 0;
    }
}

void dtmf_generator_frame(benchmark::State& state)
{
    dtmf_generator generator;
    for (auto _ : state) {
        str frame = generator.get_10ms(5);
        benchmark::DoNotOptimize(frame);
    }
}

BENCHMARK(dtmf_recognition_frame);
BENCHMARK(tone_detection_frame);
BENCHMARK(dtmf_generator_frame);

#ifdef VANTREL_BENCH_SPANDSP
void spandsp_dtmf_rx_frame(benchmark::State& state)
{
    const std::vector<int16_t> samples = digit_audio();
    dtmf_rx_state_t* receiver = dtmf_rx_init(nullptr, nullptr, nullptr);
    char digits[64];
    size_t at = 0;
    for (auto _ : state) {
        dtmf_rx(receiver, samples.data() + at, frame_samples);
        benchmark::DoNotOptimize(dtmf_rx_get(receiver, digits, sizeof digits - 1));
        at += frame_samples;
        if (at + frame_samples > samples.size()) at = 0;
    }
    dtmf_rx_free(receiver);
}

// The same filter work as the tone detector: seven Goertzel filters over
// 640-sample blocks, fed 80 samples at a time.
void spandsp_goertzel_bank_frame(benchmark::State& state)
{
    const std::vector<int16_t> samples = busy_audio();
    const float frequencies[7] = {350, 400, 425, 440, 450, 480, 620};
    goertzel_descriptor_t descriptors[7];
    goertzel_state_t filters[7];
    for (int f = 0; f < 7; f++) {
        make_goertzel_descriptor(&descriptors[f], frequencies[f], 640);
        goertzel_init(&filters[f], &descriptors[f]);
    }
    size_t at = 0;
    for (auto _ : state) {
        for (int f = 0; f < 7; f++) {
            if (goertzel_update(&filters[f], samples.data() + at, frame_samples) < frame_samples) {
                benchmark::DoNotOptimize(goertzel_result(&filters[f]));
            }
        }
        at += frame_samples;
        if (at + frame_samples > samples.size()) at = 0;
    }
}

BENCHMARK(spandsp_dtmf_rx_frame);
BENCHMARK(spandsp_goertzel_bank_frame);
#endif

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) ns_per_frame[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const char* pairs[][2] = {{"dtmf_recognition_frame", "spandsp_dtmf_rx_frame"},
                                  {"tone_detection_frame", "spandsp_goertzel_bank_frame"}};
        for (const auto& pair : pairs) {
            if (!ns_per_frame.count(pair[0])) continue;
            if (!ns_per_frame.count(pair[1])) {
                std::printf("%s: %.0f ns per 10 ms frame (no spandsp in this build)\n", pair[0], ns_per_frame[pair[0]]);
                continue;
            }
            std::printf("%s: %.0f ns per 10 ms frame, %s %.0f ns: ratio %.2f\n", pair[0], ns_per_frame[pair[0]],
                        pair[1], ns_per_frame[pair[1]], ns_per_frame[pair[0]] / ns_per_frame[pair[1]]);
        }
    }

private:
    std::map<std::string, double> ns_per_frame;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
