// Test audio made by sox: a file is a list of segments (silence, sines at
// given levels, white noise), each rendered by sox and joined by sox into one
// raw file of 16-bit mono samples at 8 kHz, which is read back and fed to a
// detector in 10 ms frames. A missing or failing sox fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace sox_audio {

// Below this a level means "no noise".
constexpr double no_noise = -200;

struct sine {
    double hz;
    double dbfs;  // peak level, 0 dBFS = full scale
};

struct segment {
    int ms;
    std::vector<sine> sines;  // none: silence, unless there is noise
    double noise_dbfs = no_noise;
};

inline segment silence(int ms)
{
    return {ms, {}};
}

inline segment tones(int ms, std::initializer_list<sine> sines, double noise_dbfs = no_noise)
{
    return {ms, std::vector<sine>(sines), noise_dbfs};
}

inline segment noise(int ms, double dbfs)
{
    return {ms, {}, dbfs};
}

// Repeats on/off steps: count times the tone segment, each followed by the
// silence of off_ms.
inline std::vector<segment> cadence(const segment& on, int off_ms, int count)
{
    std::vector<segment> out;
    for (int i = 0; i < count; i++) {
        out.push_back(on);
        out.push_back(silence(off_ms));
    }
    return out;
}

inline std::vector<segment> join(std::initializer_list<std::vector<segment>> parts)
{
    std::vector<segment> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A temporary folder for the files of one test, removed with it.
class workdir {
public:
    workdir()
    {
        char pattern[] = "/tmp/vantrel_sox_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~workdir()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    workdir(const workdir&) = delete;
    workdir& operator=(const workdir&) = delete;

    std::string path;
};

inline const char* raw_format()
{
    return "-t raw -r 8000 -b 16 -c 1 -e signed-integer";
}

inline bool run(const std::string& command)
{
    const int status = std::system((command + " 2>&1").c_str());
    if (status != 0) ADD_FAILURE() << "sox failed (status " << status << "): " << command;
    return status == 0;
}

// The samples of the segments, as the bytes of a raw file (host order on
// this little-endian machine: sox writes little-endian by default).
inline std::string render(const std::vector<segment>& segments)
{
    workdir dir;
    if (dir.path.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    // -R: the same noise every run; -D: no dither, so silence is digital.
    std::string join_command = "sox -R -D";
    for (size_t i = 0; i < segments.size(); i++) {
        const segment& part = segments[i];
        const std::string file = dir.path + "/part" + std::to_string(i) + ".raw";
        const std::string samples = std::to_string(part.ms * 8) + "s";
        std::ostringstream command;
        command << std::fixed << std::setprecision(8) << "sox -R -D";
        const int channels = int(part.sines.size()) + (part.noise_dbfs > no_noise ? 1 : 0);
        if (channels == 0) {
            command << " -r 8000 -c 1 -n " << raw_format() << " " << file << " trim 0 " << samples;
        } else {
            // One generated channel per sine (and one of noise), mixed down
            // with each channel's own gain.
            command << " -r 8000 -c " << channels << " -n " << raw_format() << " " << file << " synth " << samples;
            for (const sine& s : part.sines) command << " sine " << s.hz;
            if (part.noise_dbfs > no_noise) command << " whitenoise";
            command << " remix ";
            for (int c = 0; c < channels; c++) {
                const double dbfs = c < int(part.sines.size()) ? part.sines[c].dbfs : part.noise_dbfs;
                command << (c ? "," : "") << (c + 1) << "v" << std::pow(10.0, dbfs / 20.0);
            }
        }
        if (!run(command.str())) return {};
        join_command += std::string(" ") + raw_format() + " " + file;
    }
    const std::string whole = dir.path + "/whole.raw";
    if (!run(join_command + " " + raw_format() + " " + whole)) return {};
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int expected = 0;
    for (const segment& part : segments) expected += part.ms * 16;
    EXPECT_EQ(int(bytes.size()), expected) << "sox made a file of another length";
    return bytes;
}

}  // namespace sox_audio
