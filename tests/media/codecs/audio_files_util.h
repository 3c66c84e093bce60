// For the tests of the audio files: a fixture that runs each test in a
// fresh working folder (audio file names are relative to it), with an empty
// request queue, WAV cache and queue towards the control half; helpers that
// make files with sox and read them back as samples; and the FileWritten
// messages the audio file thread posted.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "media/codecs/audio_thread.h"
#include "server/message_link.h"
#include "tests/media/codecs/audio_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/working_folder.h"

class audio_files_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = std::make_unique<working_folder>();
        folder = work->folder.string();
        forget_queued_work();
    }

    void TearDown() override
    {
        forget_queued_work();
        work.reset();
    }

    static void forget_queued_work()
    {
        audio_requests_mutex.lock();
        audio_requests.clear();
        audio_requests_mutex.unlock();
        wav_cache_mutex.lock();
        wav_cache.clear();
        wav_cache_mutex.unlock();
        clear_ctrl_queue();
    }

    std::unique_ptr<working_folder> work;
    std::string folder;
};

inline bool run_sox(const std::string& command)
{
    const int status = std::system((command + " 2>&1").c_str());
    if (status != 0) ADD_FAILURE() << "command failed (status " << status << "): " << command;
    return status == 0;
}

inline std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<int16_t> samples_of(const std::string& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

using audio_test::samples_of;

// What sox decodes a file to: 16-bit samples at 8 kHz, mono.
inline std::vector<int16_t> sox_decode(const std::string& path)
{
    const std::string raw = path + ".decoded.raw";
    if (!run_sox("sox " + path + " -t raw -r 8000 -c 1 -e signed-integer -b 16 " + raw)) return {};
    const std::vector<int16_t> samples = samples_of(file_bytes(raw));
    std::remove(raw.c_str());
    return samples;
}

inline uint32_t le32_at(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// The Message and File of every FileWritten in the queue towards the
// control half, in order.
inline std::vector<std::string> files_written()
{
    std::vector<std::string> names;
    for (int i = 0;; i++) {
        const std::string text = text_of(ctrl_queue_text(i));
        if (text.empty()) break;
        const size_t start = text.find("<File>");
        if (text.find("FileWritten") == std::string::npos || start == std::string::npos) continue;
        names.push_back(text.substr(start + 6, text.find("</File>") - start - 6));
    }
    return names;
}
