// The made prompt set against the names the production sources play: every
// "$a/", "$t/" and "$m/" name written in them, and every file the spoken
// numbers compose, resolves to an 8 kHz mono 16-bit file of the set; every
// line of the prompt table was made; and the start-up scan then lists
// English and German among the tone and prompt languages. No file of the
// set holds a tone code of the prompt finder, so tests may mix coded
// prompts with the set's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ctrl/prompt_files.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/prompt_index.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/network_namespace.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = VANTREL_SOURCE_DIR;
const fs::path prompt_set = VANTREL_PROMPT_SET;

std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "$a/NAME.wav", "$t/..." and "$m/..." as written in the sources of the
// server (not its tests, benches or fuzzers), with a file they occur in.
std::map<std::string, std::string> names_in_sources()
{
    std::map<std::string, std::string> names;
    // Prompt names are lower case; comments write placeholders such as
    // "$a/bi_press_N.wav" in capitals.
    const std::regex prompt(R"(\$[amt]/[a-z0-9_]+\.wav)");
    for (auto it = fs::recursive_directory_iterator(source_dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string top = fs::relative(it->path(), source_dir).begin()->string();
        if (it->is_directory() && (top.rfind("build", 0) == 0 || top == "tests" || top == "bench" || top == "fuzz" ||
                                   top.front() == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (!it->is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        const std::string text = read_all(it->path());
        for (std::sregex_iterator m(text.begin(), text.end(), prompt); m != std::sregex_iterator(); ++m)
            names.emplace(m->str(), fs::relative(it->path(), source_dir).string());
    }
    return names;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

class prompt_set_files : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        // The set as the working directory holds it.
        for (const char* folder : {"audio_en", "audio_de", "audio_moh"})
            fs::create_directory_symlink(prompt_set / folder, folder);
    }

    // The files a prompt list plays under the prompt and tone language.
    std::vector<std::string> files_of(const std::string& list, const char* prompt_language,
                                      const char* tone_language) REQUIRES(ctrl_run_mutex)
    {
        set_registry_value(setting::language_audio, str(prompt_language));
        set_registry_value(setting::language_tones, str(tone_language));
        std::vector<std::string> files;
        for (const std::string& item : words(text_of(resolve_audio_files(str(), str(list.c_str())))))
            if (item.rfind("space", 0) != 0) files.push_back(item);
        return files;
    }

    // Files of the set that are missing or not 8 kHz mono 16-bit PCM, by
    // sox's own reading of them.
    static std::string bad_files(const std::set<std::string>& files)
    {
        std::string bad, list;
        for (const std::string& file : files) {
            if (!fs::exists(file) || fs::file_size(file) <= 44)
                bad += file + " is missing or empty\n";
            else
                list += " " + file;
        }
        if (list.empty()) return bad;
        for (const auto& [option, expected] : std::vector<std::pair<std::string, std::string>>{
                 {"-r", "8000"}, {"-c", "1"}, {"-b", "16"}, {"-e", "Signed Integer PCM"}}) {
            std::istringstream answers(command_output("sox --i " + option + list));
            std::istringstream names(list);
            std::string answer, name;
            while (std::getline(answers, answer) && names >> name)
                if (answer != expected) bad += name + ": sox --i " + option + " gives " + answer + "\n";
        }
        return bad;
    }
};

TEST_F(prompt_set_files, every_prompt_the_sources_name_is_an_8khz_mono_file_of_the_set)
{
    REQUIRE_PEER("sox");
    const auto names = names_in_sources();
    // The sources name the attendant's, the calls' and the star codes'
    // prompts: a scan that finds only a handful has missed them.
    ASSERT_GT(names.size(), 60u);
    std::set<std::string> files;
    std::string unresolved;
    for (const auto& [name, source] : names) {
        // The tones follow the tone language, so each must exist in both.
        for (const char* tones : {"en", "de"}) {
            if (name[1] != 't' && std::string(tones) == "de") continue;
            const auto resolved = files_of(name, "en", tones);
            if (resolved.size() != 1) unresolved += name + " (" + source + ")\n";
            for (const auto& file : resolved) files.insert(file);
        }
    }
    EXPECT_EQ(unresolved, "");
    EXPECT_EQ(bad_files(files), "");
}

TEST_F(prompt_set_files, the_spoken_numbers_digits_keys_and_times_compose_only_files_of_the_set)
{
    REQUIRE_PEER("sox");
    std::set<std::string> files;
    for (const char* language : {"en", "de"}) {
        // German order composes bi_1n and mb_and, English order the tens
        // and units.
        set_registry_value(setting::language_audio, str(language));
        std::string lists;
        for (int n : {0, 1, 7, 13, 21, 23, 24, 31, 45, 58, 69, 70, 82, 99, 100, 101, 121, 250, 999, 1000, 1001, 2000,
                      2016, 2098, 2099, 12345, 999999, -17})
            lists += " " + text_of(say_number(n));
        lists += " " + text_of(say_digits(str("0123456789*#+-.")));
        for (int key = 0; key <= 9; key++) lists += " " + text_of(press_key_prompt(key));
        lists += " " + text_of(press_key_prompt(str(), str("#"))) + " " + text_of(press_key_prompt(str(), str("*")));
        for (const char* clock : {"0:00", "9:05", "12:30", "23:59"}) lists += " " + text_of(say_time(str(clock), str("en")));
        lists += " " + text_of(say_time(str("17:45"), str("de")));
        lists += " " + text_of(say_decimal(str("12.05")));
        // Every day of 2016 spoken on its last day: each month and ordinal
        // day, yesterday and today; and a day of another year.
        load_test_zones();
        const atimestamp new_year_eve(1483185600u);
        for (unsigned int day = 0; day < 366; day++)
            lists += " " + text_of(say_date(atimestamp(1451649600u + day * 86400u), new_year_eve, str("en"), str("GMT")));
        lists += " " + text_of(say_date(atimestamp(1000000000u), new_year_eve, str("de"), str("GMT")));
        timezone_table.clear();
        for (const auto& file : files_of(lists, language, language)) files.insert(file);
    }
    ASSERT_GT(files.size(), 50u);
    for (const char* date_file : {"audio_de/bi_jan.wav", "audio_en/bi_dec.wav", "audio_de/bi_31th.wav",
                                  "audio_en/bi_today.wav", "audio_de/bi_yesterday.wav"})
        EXPECT_TRUE(files.count(date_file)) << date_file;
    EXPECT_EQ(bad_files(files), "");
}

TEST_F(prompt_set_files, every_line_of_the_prompt_table_was_made_in_each_language_it_gives)
{
    REQUIRE_PEER("sox");
    std::istringstream table(read_all(source_dir / "scripts/prompts/prompt_texts.tsv"));
    std::set<std::string> files;
    std::set<std::string> german_bi;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        ASSERT_GE(fields.size(), 3u) << line;
        if (fields[0] == "$m") {
            files.insert("audio_moh/" + fields[1] + ".wav");
            continue;
        }
        files.insert("audio_en/" + fields[1] + ".wav");
        if (fields.size() > 3 && !fields[3].empty()) {
            files.insert("audio_de/" + fields[1] + ".wav");
            if (fields[1].rfind("bi_", 0) == 0) german_bi.insert(fields[1]);
        }
    }
    EXPECT_EQ(bad_files(files), "");
    // German speaks every number, digit, month and ordinal day.
    for (const char* name : {"bi_0", "bi_9", "bi_23", "bi_90", "bi_1n", "bi_100", "bi_1000", "bi_2000", "bi_jan",
                             "bi_dec", "bi_1th", "bi_31th", "bi_oclock"})
        EXPECT_TRUE(german_bi.count(name)) << name;
    EXPECT_TRUE(files.count("audio_de/mb_and.wav"));
}

TEST_F(prompt_set_files, the_start_up_scan_lists_english_and_german_as_tone_and_prompt_languages)
{
    set_registry_value(setting::languages_tones, str("xx"));
    set_registry_value(setting::languages_audio, str("xx"));
    scan_audio_languages();
    for (setting which : {setting::languages_tones, setting::languages_audio}) {
        std::vector<std::string> languages = words(text_of(registry_value(which)));
        std::sort(languages.begin(), languages.end());
        EXPECT_EQ(languages, (std::vector<std::string>{"de", "en"})) << number_of(which);
    }
}

// The samples of a 16-bit PCM WAV file: the "data" chunk, found by
// walking the chunks after "WAVE".
std::vector<int16_t> wav_samples(const fs::path& file)
{
    const std::string bytes = read_all(file);
    const auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    std::vector<int16_t> samples;
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
        if (bytes.compare(at, 4, "data") != 0) continue;
        const size_t end = std::min(bytes.size(), at + 8 + u32(at + 4));
        for (size_t i = at + 8; i + 1 < end; i += 2) samples.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
        break;
    }
    return samples;
}

TEST(prompt_set, no_file_of_the_set_holds_a_tone_code_of_the_prompt_finder)
{
    int files = 0;
    std::string coded;
    for (const char* folder : {"audio_en", "audio_de", "audio_moh"}) {
        for (const auto& entry : fs::directory_iterator(prompt_set / folder)) {
            if (entry.path().extension() != ".wav") continue;
            const std::vector<int16_t> samples = wav_samples(entry.path());
            EXPECT_FALSE(samples.empty()) << entry.path();
            files++;
            for (const auto& heard : prompt_finder::find_prompts(samples))
                coded += entry.path().string() + " at " + std::to_string(heard.start_ms) + " ms\n";
        }
    }
    EXPECT_GT(files, 500);
    EXPECT_EQ(coded, "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
