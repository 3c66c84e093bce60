// The kinds of account and their settings named in the pages' words: the
// Type box's words and the account pages' labels, in the page's language
// with English behind it, in any case; inner names still taken; words that
// name nothing left as they are.
#include "web/pages/setting_words.h"

#include <gtest/gtest.h>

#include "tests/support/str_test_util.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class setting_words : public ::testing::Test {
protected:
    void SetUp() override
    {
        const str en("en"), de("de");
        set_translation(str("dom_accounts.htm"), str("type_extensions"), en, str("Extension"));
        set_translation(str("dom_accounts.htm"), str("type_hunts"), en, str("Hunt group"));
        set_translation(str("dom_accounts.htm"), str("type_acds"), en, str("Call queue"));
        set_translation(str("dom_accounts.htm"), str("type_hunts"), de, str("Sammelruf"));
        set_translation(str("dom_account_extension.htm"), str("cfa"), en, str("Forward all calls to"));
        set_translation(str("dom_account_extension.htm"), str("last_name"), en, str("Last name"));
        set_translation(str("dom_account_extension.htm"), str("last_name"), de, str("Nachname"));
        set_translation(str("dom_account_mailbox.htm"), str("vmail_mail"), en, str("Voicemail by e-mail"));
        set_translation(str("dom_account_mailbox.htm"), str("pin"), en, str("Mailbox PIN"));
        set_translation(str("dom_account.htm"), str("hunt_display"), en, str("Name shown on the phones"));
        set_translation(str("dom_account_acd.htm"), str("display"), en, str("Name shown on the phones"));
    }
    void TearDown() override { clear_translations(); }
};

TEST_F(setting_words, kinds_are_read_as_the_type_box_names_them)
{
    const struct {
        const char* word;
        const char* language;
        const char* table;
    } cases[] = {
        {"extensions", "en", "extensions"}, {"extension", "en", "extensions"}, {"Extension", "en", "extensions"},
        {" EXTENSION ", "en", "extensions"}, {"Hunt group", "en", "hunts"},    {"hunt", "en", "hunts"},
        {"call queue", "", "acds"},          {"acd", "en", "acds"},             {"Sammelruf", "de", "hunts"},
        // English stays understood on a page in another language.
        {"Hunt group", "de", "hunts"},        {"Trunk lines", "en", ""},         {"", "en", ""},
        {"extensionss", "en", ""},            {"users", "en", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(account_type_named(str(c.word), str(c.language))), c.table) << c.word << " " << c.language;
}

TEST_F(setting_words, settings_are_read_by_their_labels_and_answered_in_them)
{
    const struct {
        const char* type;
        const char* name;
        const char* language;
        const char* column;
    } cases[] = {
        {"extensions", "Forward all calls to", "en", "cfa"},
        {"extensions", "forward all calls to:", "en", "cfa"},
        {"extensions", "Voicemail by e-mail", "en", "email_vmail"},
        {"extensions", "Nachname", "de", "display_name"},
        {"extensions", "Last name", "de", "display_name"},
        {"extensions", "cfa", "en", "cfa"},
        {"extensions", "mb_pin", "en", "mb_pin"},
        {"extensions", "Mailbox PIN", "en", "mb_pin"},
        // The same label names the column of the kind asked for.
        {"hunts", "Name shown on the phones", "en", "display"},
        // Another kind's label is no setting of this one.
        {"hunts", "Forward all calls to", "en", "Forward all calls to"},
        {"extensions", "no such setting", "en", "no such setting"},
        // Every kind's labels, extensions first.
        {"", "Forward all calls to", "en", "cfa"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(setting_named(str(c.type), str(c.name), str(c.language))), c.column)
            << c.type << " " << c.name;
    EXPECT_EQ(text_of(setting_label(str("extensions"), str("email_vmail"), str("en"))), "Voicemail by e-mail");
    EXPECT_EQ(text_of(setting_label(str("extensions"), str("display_name"), str("de"))), "Nachname");
    EXPECT_EQ(text_of(setting_label(str("extensions"), str("credit"), str("en"))), "credit");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
