// The prompt languages found in the working directory, the index of the
// optional prompts, and the hold music source of a domain.
#include "pbx/calls/prompt_index.h"

#include <gtest/gtest.h>

#include "core/string/file_helpers.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class prompt_index : public call_fixture {
protected:
    void put(const char* path, const char* content = "RIFF") { EXPECT_TRUE(write_whole_file(str(content), str(path))); }
};

TEST_F(prompt_index, scan_finds_tone_and_audio_languages_and_their_optional_prompts)
{
    set_registry_value(setting::languages_tones, str("en"));
    set_registry_value(setting::languages_audio, str("en"));
    scan_audio_languages();  // nothing installed: the settings stay
    EXPECT_EQ(text_of(registry_value(setting::languages_tones)), "en");
    EXPECT_FALSE(is_audio_file_installed(str("aa_sales"), str("fr")));

    put("audio_de/bi_1.wav");
    put("audio_fr/bi_1.wav");
    put("audio_fr/ringback.wav");
    put("audio_fr/aa_sales.wav");
    put("audio_fr/mb_to_move2.wav");
    put("audio_fr/aa_support.wav", "");  // empty: not present
    put("audio_es/bi_1.wav", "");
    put("audio_moh/bi_1.wav");
    put("audio_upload/bi_1.wav");
    put("audio_xx");  // a plain file
    scan_audio_languages();
    EXPECT_EQ(text_of(registry_value(setting::languages_tones)), "fr");
    const std::string audio = text_of(registry_value(setting::languages_audio));
    EXPECT_TRUE(audio == "de fr" || audio == "fr de") << audio;
    EXPECT_TRUE(is_audio_file_installed(str("$a/aa_sales.wav"), str("fr")));
    EXPECT_TRUE(is_audio_file_installed(str("aa_sales"), str("fr")));
    EXPECT_TRUE(is_audio_file_installed(str("$a//mb_to_move2.wav"), str("fr")));
    EXPECT_FALSE(is_audio_file_installed(str("aa_support"), str("fr")));
    EXPECT_FALSE(is_audio_file_installed(str("aa_sales"), str("de")));
    // Deleted after the scan: still counted until the next start.
    remove_file(str("audio_fr/aa_sales.wav"));
    EXPECT_TRUE(is_audio_file_installed(str("aa_sales"), str("fr")));
}

TEST_F(prompt_index, a_domain_gets_its_own_source_else_the_shared_one_else_the_default)
{
    EXPECT_EQ(text_of(get_domain_moh(domain)), "moh.wav");
    const int other_domains = mohs.add(false);
    mohs.set(other_domains, mohs_col::type, str("rtp"), false);
    mohs.set(other_domains, mohs_col::file, str("239.1.1.1:5004"), false);
    mohs.set(other_domains, mohs_col::domain, str(domain + 100, 1), false);
    domains.set(domain, domains_col::moh, str(other_domains, 1), false);
    EXPECT_EQ(text_of(get_domain_moh(domain)), "moh.wav");
    const int shared = mohs.add(false);
    mohs.set(shared, mohs_col::type, str("file"), false);
    mohs.set(shared, mohs_col::file, str("jazz.wav"), false);
    EXPECT_EQ(text_of(get_domain_moh(domain)), "file:jazz.wav");
    mohs.set(other_domains, mohs_col::domain, str(domain, 1), false);
    EXPECT_EQ(text_of(get_domain_moh(domain)), "rtp:239.1.1.1:5004");
    EXPECT_EQ(text_of(format_moh_source(str("wavein"), str("ignored"))), "wavein");
    EXPECT_EQ(text_of(format_moh_source(str("stream"), str("x"))), "stream:x");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
