// The spectrum of a recording as sox measures it (`sox FILE -n stat
// -freq`): sox prints the power of every frequency bin for each window it
// analyses; the powers are summed over the windows, so a recording whose
// tone has gaps or jumps of phase (a frame lost on the way) still shows that
// tone, where one filter over the whole file would see the jumps cancel it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct sox_spectrum {
    // Summed power by bin frequency (Hz); empty when sox could not read it.
    std::map<double, double> power;
    double total = 0;

    explicit sox_spectrum(const std::filesystem::path& file)
    {
        const std::filesystem::path out = file.string() + ".freq.txt";
        const std::string command = "sox '" + file.string() + "' -n stat -freq >'" + out.string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) return;
        std::ifstream stream(out);
        std::string line;
        while (std::getline(stream, line)) {
            std::istringstream fields(line);
            double frequency = 0;
            double value = 0;
            std::string rest;
            // The statistics after the spectrum have words in them.
            if (!(fields >> frequency >> value) || (fields >> rest)) continue;
            // Direct current and the lowest bins say nothing of a tone.
            if (frequency < 50) continue;
            power[frequency] += value;
            total += value;
        }
    }
    bool empty() const { return power.empty() || total <= 0; }
    // The frequency of the strongest bin.
    double dominant() const
    {
        double best = 0;
        double best_power = -1;
        for (const auto& [frequency, value] : power) {
            if (value > best_power) {
                best_power = value;
                best = frequency;
            }
        }
        return best;
    }
    // The share of the power within width Hz either side of the frequency.
    double share_near(double frequency, double width = 15) const
    {
        if (empty()) return 0;
        double near = 0;
        for (auto at = power.lower_bound(frequency - width); at != power.end() && at->first <= frequency + width; ++at)
            near += at->second;
        return near / total;
    }
};
