// Prompt lists resolved by the languages of the call a key names: placeholder
// items, blank runs and line ends, and the fallbacks from call object to
// domain to settings to "en".
#include "ctrl/prompt_files.h"

#include <gtest/gtest.h>

#include "tests/ctrl/ctrl_rows.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class prompt_files : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        set_registry_value(setting::language_audio, "");
        set_registry_value(setting::language_tones, "");
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        set_registry_value(setting::language_audio, "");
        set_registry_value(setting::language_tones, "");
    }
};

TEST_F(prompt_files, items_by_their_placeholder)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = add_call_object(add_domain("it", "fr"), "de");
    add_leg(call, "7", "connected");
    const struct {
        const char* list;
        const char* resolved;
    } cases[] = {
        {"$a/aa_connect_call.wav $t/ringback.wav $m/dingdong.wav",
         "audio_de/aa_connect_call.wav audio_fr/ringback.wav audio_moh/dingdong.wav"},
        {"   $a/x.wav    space5  $m/y.wav  ", "audio_de/x.wav space5 audio_moh/y.wav"},
        {"", ""},
        {"    ", ""},
        {"$ $x/file.wav prompts/own.wav /abs/file.wav", "$ $x/file.wav prompts/own.wav /abs/file.wav"},
        {"$anumber", "audio_denumber"},
        {"$a", "audio_de"},
        // A line end cuts its word; what follows up to the blank is no item.
        {"$m/a.wav\r\nrest $m/b.wav", "audio_moh/a.wav audio_moh/b.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(resolve_audio_files(str("7"), str(c.list))), c.resolved) << c.list;
}

TEST_F(prompt_files, languages_fall_back_step_by_step)
{
    mutex_guard control(ctrl_run_mutex);
    const str list("$a/p.wav $t/t.wav");
    // Call object without its own language: the domain's prompt language;
    // the tone language never borrows lang_audio.
    add_leg(add_call_object(add_domain("es", ""), ""), "1", "connected");
    EXPECT_EQ(text_of(resolve_audio_files(str("1"), list)), "audio_es/p.wav audio_en/t.wav");
    // The prompt language never borrows lang_tones.
    add_leg(add_call_object(add_domain("", "nl"), ""), "2", "connected");
    EXPECT_EQ(text_of(resolve_audio_files(str("2"), list)), "audio_en/p.wav audio_nl/t.wav");
    // A leg without a call object, an unknown key and the empty key use
    // the settings, and "en" where those are empty.
    add_leg(0, "3", "connected");
    set_registry_value(setting::language_audio, "sv");
    set_registry_value(setting::language_tones, "da");
    for (const char* key : {"3", "99", "", "03"})
        EXPECT_EQ(text_of(resolve_audio_files(str(key), list)), "audio_sv/p.wav audio_da/t.wav") << key;
    set_registry_value(setting::language_audio, "");
    EXPECT_EQ(text_of(resolve_audio_files(str("99"), list)), "audio_en/p.wav audio_da/t.wav");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
