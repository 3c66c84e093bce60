// Goertzel over 50 ms blocks: a block holds a code when one low-group and
// one high-group frequency carry most of its energy; a run of blocks of the
// same code is one prompt.
#include "tests/support/prompt_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace prompt_finder {

namespace {

// Above DTMF (up to 1633 Hz and its tolerance) and the call progress tones
// and beeps of the prompt set, clear of the fax answer tone (2100 Hz) and
// below the telephone band's edge; every one a multiple of the 20 Hz bin,
// four bins apart.
constexpr int low_group[] = {1720, 1800, 1880, 1960};
constexpr int high_group[] = {2180, 2260, 2340, 2420, 2500, 2580, 2660, 2740, 2820, 2900};
constexpr int low_count = sizeof low_group / sizeof low_group[0];
constexpr int high_count = sizeof high_group / sizeof high_group[0];

// The energy of the frequency in the block, as a share of the block's
// energy: 0.5 each for two tones of equal level.
double share(const int16_t* x, int n, int frequency, double energy)
{
    const double w = 2.0 * M_PI * frequency / sample_rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; i++) {
        const double s0 = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * power / (double(n) * energy);
}

// The code of the block, -1 when it holds none.
int block_code(const int16_t* x)
{
    double energy = 0;
    for (int i = 0; i < block; i++) energy += double(x[i]) * x[i];
    // Below about -50 dBFS: silence, whatever its spectrum.
    if (energy < block * 100.0 * 100.0) return -1;
    int best_low = 0, best_high = 0;
    double low = 0, high = 0;
    for (int i = 0; i < low_count; i++) {
        const double s = share(x, block, low_group[i], energy);
        if (s > low) low = s, best_low = i;
    }
    for (int i = 0; i < high_count; i++) {
        const double s = share(x, block, high_group[i], energy);
        if (s > high) high = s, best_high = i;
    }
    if (low < 0.3 || high < 0.3 || low + high < 0.8) return -1;
    return best_low * high_count + best_high;
}

int16_t clamp16(double v)
{
    return int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

void put16(std::ofstream& out, int v)
{
    out.put(char(v & 0xFF));
    out.put(char((v >> 8) & 0xFF));
}

void put32(std::ofstream& out, uint32_t v)
{
    put16(out, int(v & 0xFFFF));
    put16(out, int(v >> 16));
}

std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int code_count()
{
    return low_count * high_count;
}

std::pair<int, int> code_tones(int code)
{
    return {low_group[code / high_count], high_group[code % high_count]};
}

std::vector<int16_t> tone_prompt(int code, int milliseconds)
{
    const auto [low, high] = code_tones(code);
    const int n = milliseconds * sample_rate / 1000;
    std::vector<int16_t> samples(n);
    for (int i = 0; i < n; i++) {
        const double t = double(i) / sample_rate;
        samples[i] = clamp16(8192.0 * (std::sin(2 * M_PI * low * t) + std::sin(2 * M_PI * high * t)));
    }
    return samples;
}

bool write_wav(const std::filesystem::path& file, const std::vector<int16_t>& samples)
{
    std::ofstream out(file, std::ios::binary);
    const uint32_t data = uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + data);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, sample_rate);
    put32(out, sample_rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, data);
    for (int16_t s : samples) put16(out, s);
    return bool(out);
}

int16_t ulaw_to_linear(uint8_t code)
{
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

int16_t alaw_to_linear(uint8_t code)
{
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else if (segment == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (segment - 1);
    return int16_t((a & 0x80) ? t : -t);
}

uint8_t linear_to_ulaw(int16_t sample)
{
    int pcm = sample >> 2;
    int mask = 0xFF;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    }
    pcm = std::min(pcm, 8159) + 0x21;
    int segment = 0;
    while (segment < 8 && pcm > (0x40 << segment) - 1) segment++;
    if (segment >= 8) return uint8_t(0x7F ^ mask);
    return uint8_t(((segment << 4) | ((pcm >> (segment + 1)) & 0x0F)) ^ mask);
}

uint8_t linear_to_alaw(int16_t sample)
{
    int pcm = sample >> 3;
    int mask = 0xD5;
    if (pcm < 0) {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    int segment = 0;
    while (segment < 8 && pcm > (0x20 << segment) - 1) segment++;
    if (segment >= 8) return uint8_t(0x7F ^ mask);
    const int value = (segment << 4) | ((segment < 2 ? pcm >> 1 : pcm >> segment) & 0x0F);
    return uint8_t(value ^ mask);
}

std::vector<heard_prompt> find_prompts(const std::vector<int16_t>& samples, int min_ms)
{
    std::vector<heard_prompt> heard;
    heard_prompt run;
    // Blocks without the run's code since its last block: one such block (a
    // lost packet, a click) inside a prompt does not end it.
    int missed = 0;
    const auto close_run = [&] {
        if (run.code >= 0 && run.length_ms >= min_ms) heard.push_back(run);
        run = heard_prompt();
        missed = 0;
    };
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        const int code = block_code(samples.data() + at);
        const int ms = int(at * 1000 / sample_rate);
        if (run.code >= 0 && code == run.code) {
            run.length_ms = ms + block_ms - run.start_ms;
            missed = 0;
            continue;
        }
        if (run.code >= 0 && code < 0 && ++missed <= 1) continue;
        close_run();
        if (code >= 0) run = heard_prompt{code, ms, block_ms};
    }
    close_run();
    return heard;
}

std::vector<stretch> sound_stretches(const std::vector<int16_t>& samples, int bridge_ms)
{
    std::vector<stretch> found;
    int quiet_ms = 0;
    bool open = false;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        double energy = 0;
        for (int i = 0; i < block; i++) energy += double(samples[at + i]) * samples[at + i];
        // -45 dBFS: far above G.711's idle noise, far below speech.
        const bool loud = energy / block > std::pow(32768.0 * std::pow(10.0, -45.0 / 20), 2);
        const int ms = int(at * 1000 / sample_rate);
        if (loud) {
            if (!open || quiet_ms > bridge_ms) {
                found.push_back(stretch{ms, 0});
            }
            found.back().length_ms = ms + block_ms - found.back().start_ms;
            open = true;
            quiet_ms = 0;
        } else if (open) {
            quiet_ms += block_ms;
        }
    }
    return found;
}

std::vector<int16_t> rtp_audio(const std::string& capture, int destination_port)
{
    const std::string command = "tshark -r " + shell_quoted(capture) +
                                " -o rtp.heuristic_rtp:TRUE -Y 'rtp && udp.dstport == " +
                                std::to_string(destination_port) +
                                "' -T fields -e rtp.ssrc -e rtp.p_type -e rtp.timestamp -e rtp.payload 2>/dev/null";
    struct packet {
        uint32_t timestamp;
        int type;
        std::string payload;
    };
    std::map<std::string, std::vector<packet>> streams;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string ssrc, payload;
        int type = -1;
        unsigned long timestamp = 0;
        if (!(fields >> ssrc >> type >> timestamp >> payload)) continue;
        payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
        streams[ssrc].push_back(packet{uint32_t(timestamp), type, payload});
    }
    const std::vector<packet>* longest = nullptr;
    for (const auto& [ssrc, packets] : streams)
        if (!longest || packets.size() > longest->size()) longest = &packets;
    std::vector<int16_t> audio;
    if (!longest) return audio;
    const uint32_t first = longest->front().timestamp;
    for (const packet& p : *longest) {
        if (p.type != 0 && p.type != 8) continue;
        const uint32_t offset = p.timestamp - first;
        // A jump of more than a minute is a new stream start, not a loss.
        if (offset > 60u * sample_rate) continue;
        const size_t count = p.payload.size() / 2;
        if (audio.size() < offset + count) audio.resize(offset + count, 0);
        for (size_t i = 0; i < count; i++) {
            const uint8_t code = uint8_t(std::stoi(p.payload.substr(2 * i, 2), nullptr, 16));
            audio[offset + i] = p.type == 0 ? ulaw_to_linear(code) : alaw_to_linear(code);
        }
    }
    return audio;
}

bool tone_prompt_set::add(const std::filesystem::path& folder, const std::string& name, int milliseconds)
{
    const int code = int(name_of_code.size());
    if (code >= code_count()) return false;
    std::filesystem::create_directories(folder);
    if (!write_wav(folder / (name + ".wav"), tone_prompt(code, milliseconds))) return false;
    name_of_code[code] = name;
    return true;
}

std::vector<std::string> tone_prompt_set::names(const std::vector<heard_prompt>& heard) const
{
    std::vector<std::string> result;
    for (const heard_prompt& prompt : heard) {
        const auto found = name_of_code.find(prompt.code);
        result.push_back(found == name_of_code.end() ? std::string("?") : found->second);
    }
    return result;
}

}  // namespace prompt_finder
