// Password and PIN scores under each policy, and the history.
#include "pbx/accounts/passwords.h"

#include "db/schema.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using passwords = accounts_fixture;

TEST_F(passwords, scores_under_each_policy)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* policy;
        const char* secret;
        bool password_passes;
        bool pin_passes;
    } cases[] = {
        {"medium", "acegi", true, true},     // 5 * 26 = 130
        {"medium", "abcdefgh", false, true},  // password: only the first letter counts; PIN variation 7
        {"medium", "", false, false},
        {"high", "acegikmo", true, true},    // 208
        {"high", "acegikm", false, true},    // 182
        {"medium", "1357", false, true},     // PIN variation 6
        {"high", "1357", false, false},
        {"medium", "1234", false, false},    // variation 3
        {"", "", true, true},
        {"weak", "a", true, true},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::password_policy, str(c.policy));
        EXPECT_EQ(check_password_strength(str(c.secret)), c.password_passes) << c.policy << " " << c.secret;
        EXPECT_EQ(check_pin_strength(str(c.secret)), c.pin_passes) << c.policy << " " << c.secret;
    }
    EXPECT_EQ(password_class_score(str("aa;B"), str(password_punctuation)), 28);
}

// A mailbox PIN is typed on a keypad: a letter or a sign is refused under
// every policy, in words that say so, by the rule every face asks; digits
// are judged by the policy as before.
TEST_F(passwords, a_pin_with_other_characters_than_digits_is_refused_in_words)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("pins.example.test");
    const int anna = make_extension(own, {"40"});
    for (const char* policy : {"medium", "high", ""}) {
        ctrl_write_setting(setting::password_policy, str(policy));
        for (const char* pin : {"12ab", "97531x", "8642 9", "+86429", "\xd9\xa3\xd9\xa5\xd9\xa7\xd9\xa9"}) {
            const char* refusal = pin_refusal(str(pin));
            ASSERT_NE(refusal, nullptr) << policy << " " << pin;
            EXPECT_NE(std::string(refusal).find("digits only"), std::string::npos) << refusal;
            for (const auto level : {account_requester::rights::user, account_requester::rights::domain_admin})
                EXPECT_NE(text_of(account_value_refusal(level, anna, str("mb_pin"), str(pin))).find("digits only"),
                          std::string::npos)
                    << policy << " " << pin;
        }
        EXPECT_EQ(pin_refusal(str("")), nullptr);
    }
    ctrl_write_setting(setting::password_policy, str("medium"));
    EXPECT_EQ(pin_refusal(str("1357")), nullptr);
    EXPECT_NE(std::string(pin_refusal(str("1234"))).find("use at least 4 digits"), std::string::npos);
    EXPECT_TRUE(account_value_refusal(account_requester::rights::user, anna, str("mb_pin"), str("97531")).empty());
}

TEST_F(passwords, a_password_in_the_history_is_refused_and_reported)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::password_history, str("4"));
    users.set(1, users_col::type, str("extensions"), false);
    users.set(1, users_col::id, str("1"), false);
    for (const char* password : {"one-X9", "two-X9", "three-X9", "four-X9"})
        EXPECT_TRUE(set_extension_value(1, extensions_col::password, str(password)));
    EXPECT_FALSE(set_extension_value(1, extensions_col::password, str("one-X9")));
    EXPECT_EQ(extensions.get(1, extensions_col::password), str("four-X9"));
    // A fifth pushes the oldest out of the four kept.
    EXPECT_TRUE(set_extension_value(1, extensions_col::password, str("five-X9")));
    EXPECT_FALSE(password_in_history(1, extensions_col::sip_hist, str("one-X9")));
    EXPECT_TRUE(set_extension_value(1, extensions_col::password, str("one-X9")));
    EXPECT_EQ(extensions.get(1, extensions_col::sip_hist).find("one-X9"), -1) << "only digests are kept";
}

// An extension whose passwords a restore left out waits for them: it is
// named as such, and a SIP challenge is checked against a random password
// nobody holds, not the empty one, until a password is set again.
TEST_F(passwords, a_password_a_restore_left_out_is_checked_against_no_known_value)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int anna = make_extension(own, {"40"});
    const int bob = make_extension(own, {"41"});
    const int row = users.get(anna, users_col::id).to_int();
    extensions.set(row, extensions_col::secrets_out, str("password"), true);
    EXPECT_TRUE(extension_waits_for_password(anna));
    EXPECT_FALSE(extension_waits_for_password(bob));
    const str first = extension_sip_password(anna);
    EXPECT_GE(first.length(), 8);
    EXPECT_NE(extension_sip_password(anna), first);
    EXPECT_EQ(text_of(extension_sip_password(bob)), "");
    ASSERT_TRUE(set_extension_value(anna, extensions_col::password, str("Fresh-Sip-Pw7x")));
    EXPECT_FALSE(extension_waits_for_password(anna));
    EXPECT_EQ(text_of(extension_sip_password(anna)), "Fresh-Sip-Pw7x");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
