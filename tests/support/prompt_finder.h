// Which test prompts a call played, heard in what reached the caller: a
// tone-coded prompt holds two steady tones, one of a low group and one of a
// high group, that name it; the finder decodes the G.711 of an RTP capture
// (read with tshark) and looks for the pairs block by block with the
// Goertzel filter. The tones sit between the DTMF, call progress and fax
// frequencies, so neither the engine's detectors nor the tones of the
// prompt set are taken for a prompt. Also measures where a capture holds
// sound at all, for prompts that are speech.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace prompt_finder {

constexpr int sample_rate = 8000;
// Goertzel block: 50 ms, 20 Hz bins; every code frequency sits on a bin.
constexpr int block = 400;
constexpr int block_ms = block * 1000 / sample_rate;

// Codes 0 to code_count - 1.
int code_count();
// The two frequencies of a code, in Hz.
std::pair<int, int> code_tones(int code);
// The samples of a code's prompt: both tones at a quarter of full scale.
std::vector<int16_t> tone_prompt(int code, int milliseconds);
// Writes samples as an 8 kHz mono 16-bit WAV file.
bool write_wav(const std::filesystem::path& file, const std::vector<int16_t>& samples);

// G.711 (ITU-T G.711 tables as formulas): one coded byte to linear.
int16_t ulaw_to_linear(uint8_t code);
int16_t alaw_to_linear(uint8_t code);
uint8_t linear_to_ulaw(int16_t sample);
uint8_t linear_to_alaw(int16_t sample);

// One prompt heard: its code, where it starts and how long it lasts, in ms
// (to the block, 50 ms).
struct heard_prompt {
    int code = -1;
    int start_ms = 0;
    int length_ms = 0;
};

// The coded prompts in the samples, in order; a code must hold for at least
// min_ms to count.
std::vector<heard_prompt> find_prompts(const std::vector<int16_t>& samples, int min_ms = 150);

// The stretches of sound (level above -45 dBFS), in order; pauses shorter
// than bridge_ms join their neighbours, as the pauses between words.
struct stretch {
    int start_ms = 0;
    int length_ms = 0;
};
std::vector<stretch> sound_stretches(const std::vector<int16_t>& samples, int bridge_ms = 600);

// The audio of the RTP packets of PCMU (0) or PCMA (8) sent to the UDP port
// in the capture, decoded and placed by RTP timestamp (a lost packet is
// silence); the longest stream when several sources sent to the port.
std::vector<int16_t> rtp_audio(const std::string& capture, int destination_port);

// Test prompts by name: each name gets the next free code, and its file
// (NAME.wav, 800 ms long) is written into the folder.
class tone_prompt_set {
public:
    bool add(const std::filesystem::path& folder, const std::string& name, int milliseconds = 800);
    // The names of the prompts heard, in order ("?" for a code of no name).
    std::vector<std::string> names(const std::vector<heard_prompt>& heard) const;

private:
    std::map<int, std::string> name_of_code;
};

}  // namespace prompt_finder
