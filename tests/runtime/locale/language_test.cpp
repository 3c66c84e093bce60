// Web and audio languages falling back from the account to its domain to the
// system, and codes that could not name a file being passed over.
#include "runtime/locale/language.h"

#include <gtest/gtest.h>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"

namespace VANTREL_TEST_FILE_ID {


namespace {

class language : public ::testing::Test {
protected:
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_setting(setting::language_web, str());
        ctrl_write_setting(setting::language_audio, str());
    }
};

TEST_F(language, system_languages_fall_back_to_english)
{
    mutex_guard control(ctrl_run_mutex);
    struct setting_case {
        const char* web;
        const char* audio;
        const char* expected_web;
        const char* expected_audio;
    };
    const setting_case cases[] = {
        {"", "", "en", "en"},
        {"de", "fr", "de", "fr"},
        {"pt-BR", "zh_CN", "pt-BR", "zh_CN"},
        {"../x", "a b", "en", "en"},
        {"<script>", "abcdefghijklmnopq", "en", "en"},
    };
    for (const setting_case& c : cases) {
        ctrl_write_setting(setting::language_web, str(c.web));
        ctrl_write_setting(setting::language_audio, str(c.audio));
        EXPECT_EQ(get_system_web_language(), str(c.expected_web)) << c.web;
        EXPECT_EQ(get_system_audio_language(), str(c.expected_audio)) << c.audio;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
