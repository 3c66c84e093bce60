// The transcoder on the RTP path, per 10 ms frame: µ-law and A-law both ways
// through the tables, against a µ-law encoder that computes each code word
// (segment search and shift) in the same run, GSM through libgsm, and
// G.726-32 and G.722 both ways beside spandsp's coders on the same frame
// when the build found them (G.722 at 16 kHz on its side, the rate our
// bridge codes). Prints the table/computed and ours/spandsp ratios after the
// runs. Then whole channels on speech that espeak-ng says (sox brings it
// to 8 and 16 kHz, once per run): G.729A encode and decode against bcg729,
// G.722 against spandsp, each printed as the channels one core carries
// (seconds of speech coded both ways per second of CPU).
#include <benchmark/benchmark.h>
#ifdef VANTREL_BENCH_SPANDSP
#include <spandsp.h>
#endif
#ifdef VANTREL_BENCH_BCG729
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "media/codecs/codec.h"
#include "media/codecs/codec_table.h"
#include "media/codecs/g722.h"
#include "media/codecs/g729a/g729a.h"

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
BENCHMARK_CAPTURE(transcode, g726_encode, int(codec_id::g726_32), true);
BENCHMARK_CAPTURE(transcode, g726_decode, int(codec_id::g726_32), false);
BENCHMARK_CAPTURE(transcode, g722_encode, int(codec_id::g722), true);
BENCHMARK_CAPTURE(transcode, g722_decode, int(codec_id::g722), false);

#ifdef VANTREL_BENCH_SPANDSP
void spandsp_g726(benchmark::State& state, bool encode)
{
    g726_state_t* coder = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    int16_t linear[frame_samples];
    std::memcpy(linear, speech_like_frame(frame_samples).peek_bytes(), sizeof linear);
    uint8_t payload[frame_samples / 2];
    int16_t decoded[frame_samples];
    g726_encode(coder, payload, linear, frame_samples);
    for (auto _ : state) {
        if (encode) benchmark::DoNotOptimize(g726_encode(coder, payload, linear, frame_samples));
        else benchmark::DoNotOptimize(g726_decode(coder, decoded, payload, frame_samples / 2));
    }
    g726_free(coder);
    state.SetItemsProcessed(state.iterations() * frame_samples);
}
BENCHMARK_CAPTURE(spandsp_g726, g726_encode, true);
BENCHMARK_CAPTURE(spandsp_g726, g726_decode, false);

void spandsp_g722(benchmark::State& state, bool encode)
{
    g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* decoder = g722_decode_init(nullptr, 64000, 0);
    int16_t wideband[2 * frame_samples];
    std::memcpy(wideband, speech_like_frame(2 * frame_samples).peek_bytes(), sizeof wideband);
    uint8_t payload[frame_samples];
    int16_t decoded[2 * frame_samples];
    g722_encode(encoder, payload, wideband, 2 * frame_samples);
    for (auto _ : state) {
        if (encode) benchmark::DoNotOptimize(g722_encode(encoder, payload, wideband, 2 * frame_samples));
        else benchmark::DoNotOptimize(g722_decode(decoder, decoded, payload, frame_samples));
    }
    g722_encode_free(encoder);
    g722_decode_free(decoder);
    state.SetItemsProcessed(state.iterations() * frame_samples);
}
BENCHMARK_CAPTURE(spandsp_g722, g722_encode, true);
BENCHMARK_CAPTURE(spandsp_g722, g722_decode, false);
#endif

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

// A spoken passage at the rate, whole 10 ms frames; empty when espeak-ng or
// sox is missing. Made once per rate.
const std::vector<int16_t>& speech(int rate)
{
    static std::map<int, std::vector<int16_t>> made;
    auto found = made.find(rate);
    if (found != made.end()) return found->second;
    std::vector<int16_t>& samples = made[rate];
    char pattern[] = "/tmp/vantrel_codec_bench_XXXXXX";
    if (!mkdtemp(pattern)) return samples;
    const std::string dir = pattern;
    const std::string say = "espeak-ng -w " + dir +
                            "/speech.wav \"The quick brown fox jumps over the lazy dog. Please call me back at "
                            "seven three nine, extension forty two. The meeting moved to Thursday afternoon.\" "
                            ">/dev/null 2>&1";
    // -R -D: the same samples every run.
    const std::string convert = "sox -R -D " + dir + "/speech.wav -t raw -r " + std::to_string(rate) +
                                " -b 16 -c 1 -e signed-integer " + dir + "/speech.raw norm -3 >/dev/null 2>&1";
    if (std::system(say.c_str()) == 0 && std::system(convert.c_str()) == 0) {
        std::ifstream in(dir + "/speech.raw", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t frame = size_t(rate / 100);
        samples.resize(bytes.size() / 2 / frame * frame);
        std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
    }
    std::filesystem::remove_all(dir);
    return samples;
}

// Seconds of speech coded both ways per CPU second: the channels of that
// codec one core carries.
void count_channels(benchmark::State& state, size_t samples, int rate)
{
    state.counters["channels_per_core"] =
        benchmark::Counter(double(state.iterations()) * double(samples) / rate, benchmark::Counter::kIsRate);
}

// One channel both ways: each 10 ms frame encoded, and its bytes decoded.
void g729a_channel(benchmark::State& state)
{
    const std::vector<int16_t>& input = speech(8000);
    if (input.empty()) {
        state.SkipWithError("no speech (espeak-ng and sox)");
        return;
    }
    static g729a_state encoder, decoder;
    int16_t output[g729a_frame_samples];
    for (auto _ : state) {
        g729a_init_state(encoder);
        g729a_init_state(decoder);
        for (size_t at = 0; at < input.size(); at += g729a_frame_samples) {
            uint8_t frame[g729a_frame_bytes];
            g729a_encode_frame(encoder, &input[at], frame);
            g729a_decode_frame(decoder, frame, output);
        }
        benchmark::DoNotOptimize(output);
    }
    count_channels(state, input.size(), 8000);
}
BENCHMARK(g729a_channel)->Unit(benchmark::kMillisecond);

void g722_channel(benchmark::State& state)
{
    const std::vector<int16_t>& input = speech(8000);
    if (input.empty()) {
        state.SkipWithError("no speech (espeak-ng and sox)");
        return;
    }
    g722 encoder, decoder;
    uint8_t codes[frame_samples];
    int16_t output[frame_samples];
    for (auto _ : state) {
        encoder.reset();
        decoder.reset();
        for (size_t at = 0; at < input.size(); at += frame_samples) {
            encoder.encode(frame_samples, &input[at], codes);
            decoder.decode(frame_samples, codes, output);
        }
        benchmark::DoNotOptimize(output);
    }
    count_channels(state, input.size(), 8000);
}
BENCHMARK(g722_channel)->Unit(benchmark::kMillisecond);

#ifdef VANTREL_BENCH_BCG729
void bcg729_channel(benchmark::State& state)
{
    const std::vector<int16_t>& input = speech(8000);
    if (input.empty()) {
        state.SkipWithError("no speech (espeak-ng and sox)");
        return;
    }
    int16_t output[g729a_frame_samples];
    for (auto _ : state) {
        bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
        bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
        for (size_t at = 0; at < input.size(); at += g729a_frame_samples) {
            uint8_t frame[g729a_frame_bytes];
            uint8_t length = 0;
            bcg729Encoder(encoder, &input[at], frame, &length);
            bcg729Decoder(decoder, frame, length, 0, 0, 0, output);
        }
        closeBcg729EncoderChannel(encoder);
        closeBcg729DecoderChannel(decoder);
        benchmark::DoNotOptimize(output);
    }
    count_channels(state, input.size(), 8000);
}
BENCHMARK(bcg729_channel)->Unit(benchmark::kMillisecond);
#endif

#ifdef VANTREL_BENCH_SPANDSP
// spandsp codes 16 kHz; the same passage at that rate, 160 samples to the
// 80 bytes of 10 ms.
void spandsp_g722_channel(benchmark::State& state)
{
    const std::vector<int16_t>& input = speech(16000);
    if (input.empty()) {
        state.SkipWithError("no speech (espeak-ng and sox)");
        return;
    }
    uint8_t codes[frame_samples];
    int16_t output[2 * frame_samples];
    for (auto _ : state) {
        g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
        g722_decode_state_t* decoder = g722_decode_init(nullptr, 64000, 0);
        for (size_t at = 0; at < input.size(); at += 2 * frame_samples) {
            const int bytes = g722_encode(encoder, codes, &input[at], 2 * frame_samples);
            g722_decode(decoder, output, codes, bytes);
        }
        g722_encode_free(encoder);
        g722_decode_free(decoder);
        benchmark::DoNotOptimize(output);
    }
    count_channels(state, input.size(), 16000);
}
BENCHMARK(spandsp_g722_channel)->Unit(benchmark::kMillisecond);
#endif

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
            const auto channels = run.counters.find("channels_per_core");
            if (channels != run.counters.end()) channels_per_core[name] = channels->second.value;
            // ADPCM runs by operation: ours through the transcoder, the
            // peer's directly.
            const size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            const std::string operation = name.substr(slash + 1);
            if (name.rfind("transcode/", 0) == 0) ours_ns[operation] = run.GetAdjustedRealTime();
            if (name.rfind("spandsp_", 0) == 0) peer_ns[operation] = run.GetAdjustedRealTime();
        }
    }
    double table_ns = 0;
    double computed_ns = 0;
    std::map<std::string, double> ours_ns;
    std::map<std::string, double> peer_ns;
    std::map<std::string, double> channels_per_core;
};

void print_channels(const ratio_reporter& reporter, const char* codec, const std::string& ours,
                    const char* peer_name, const std::string& peer)
{
    const auto o = reporter.channels_per_core.find(ours);
    if (o == reporter.channels_per_core.end()) return;
    std::printf("%s encode+decode, channels per core: ours %.0f", codec, o->second);
    const auto p = reporter.channels_per_core.find(peer);
    if (p != reporter.channels_per_core.end() && p->second > 0)
        std::printf(", %s %.0f (ours/peer %.2f)", peer_name, p->second, o->second / p->second);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.table_ns > 0 && reporter.computed_ns > 0) {
        std::printf("µ-law encode of 10 ms, table/computed: %.2f\n", reporter.table_ns / reporter.computed_ns);
    }
    for (const auto& [operation, ns] : reporter.ours_ns) {
        const auto peer = reporter.peer_ns.find(operation);
        if (peer != reporter.peer_ns.end() && peer->second > 0) {
            std::printf("%s of 10 ms, ours/spandsp: %.2f\n", operation.c_str(), ns / peer->second);
        }
    }
    print_channels(reporter, "G.729A", "g729a_channel", "bcg729", "bcg729_channel");
    print_channels(reporter, "G.722", "g722_channel", "spandsp", "spandsp_g722_channel");
    benchmark::Shutdown();
}
