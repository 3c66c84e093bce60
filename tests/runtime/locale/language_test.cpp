// Web and audio languages falling back from the account to its domain to the
// system, and codes that could not name a file being passed over.
#include "runtime/locale/language.h"

#include <gtest/gtest.h>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/support/accounts_stub.h"
#include "runtime/sync/half_mutexes.h"


namespace {

constexpr int language_audio_setting = 165;
constexpr int language_web_setting = 167;

enum : int {
    dutch_domain = 601,
    plain_domain = 602,
    unsafe_domain = 603,
};

class language : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("language_test", 1);
        domains.add_column(str("lang_web"), false, false);
        domains.set(dutch_domain, str("lang_web"), str("nl"), false);
        domains.set(plain_domain, str("lang_web"), str(), false);
        domains.set(unsafe_domain, str("lang_web"), str("../../etc/passwd"), false);
        clear_accounts();
    }

    void TearDown() override
    {
        for (int id : {dutch_domain, plain_domain, unsafe_domain}) domains.remove(id);
        clear_accounts();
        ctrl_write_setting(language_web_setting, str());
        ctrl_write_setting(language_audio_setting, str());
        ctrl_run_mutex.unlock("language_test", 2);
    }
};

TEST_F(language, system_languages_fall_back_to_english)
{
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
        ctrl_write_setting(language_web_setting, str(c.web));
        ctrl_write_setting(language_audio_setting, str(c.audio));
        EXPECT_EQ(get_system_web_language(), str(c.expected_web)) << c.web;
        EXPECT_EQ(get_system_audio_language(), str(c.expected_audio)) << c.audio;
    }
}

TEST_F(language, account_domain_system_chain)
{
    ctrl_write_setting(language_web_setting, str("de"));
    struct account {
        int id;
        const char* type;
        int domain;
        const char* column;
        const char* value;
    };
    const account accounts[] = {
        {10, "extensions", dutch_domain, "lang_web", "es"},
        {11, "extensions", dutch_domain, "lang_web", ""},
        {12, "conferences", plain_domain, "language", "it"},
        {13, "conferences", dutch_domain, "language", ""},
        {14, "attendants", dutch_domain, "lang_web", "pt"},
        {15, "extensions", unsafe_domain, "lang_web", "../sv"},
        {16, "extensions", plain_domain, "lang_web", ""},
        {17, "conferences", plain_domain, "lang_web", "fi"},  // rooms use "language"
    };
    for (const account& a : accounts) {
        set_account_type(a.id, str(a.type));
        set_account_domain(a.id, a.domain);
        set_extension_value(a.id, str(a.column), str(a.value));
    }
    struct user_case {
        int account;
        const char* expected;
    };
    const user_case cases[] = {
        {10, "es"},  // its own
        {11, "nl"},  // its domain's
        {12, "it"},  // the room's
        {13, "nl"},
        {14, "nl"},  // neither an extension nor a room
        {15, "de"},  // unsafe codes on both levels
        {16, "de"},  // a domain without a language
        {17, "de"},
        {0, "de"},
        {99, "de"},  // an unknown account
    };
    for (const user_case& c : cases) EXPECT_EQ(get_user_web_language(c.account), str(c.expected)) << c.account;

    EXPECT_EQ(get_domain_web_language(dutch_domain), str("nl"));
    EXPECT_EQ(get_domain_web_language(plain_domain), str("de"));
    EXPECT_EQ(get_domain_web_language(unsafe_domain), str("de"));
    EXPECT_EQ(get_domain_web_language(0), str("de"));
    EXPECT_EQ(get_domain_web_language(698), str("de")) << "no such domain";
}

} // namespace
