// What the keys of an auto attendant's caller mean: keypad spelling, the
// extension prompt's decider against trigger, code table, mailbox prefix,
// completion rule and the attendant's lists, and the name directory's
// decider against first and display names.
#include <gtest/gtest.h>

#include "db/call_object_row.h"
#include "db/schema.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/digit_matching.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(keypad_digits, spells_letters_on_the_keypad_and_everything_else_as_one)
{
    const struct {
        const char* text;
        const char* keys;
    } cases[] = {
        {"O'Brien", "6127436"},
        {"jones", "56637"},
        {"JONES", "56637"},
        {"abcdefghijklmnopqrstuvwxyz", "22233344455566677778889999"},
        {"0123456789", "0123456789"},
        {"a b-c", "21212"},
        {"\xc3\xa9t\xc3\xa9", "11811"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(keypad_digits(str(c.text))), c.keys) << c.text;
}

class digit_matching : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        desk = make_attendant("50");
        cobjs.set(call, cobjs_col::iu, str(desk, 1), false);
        twelve = make_extension(domain, {"12"});
        long_number = make_extension(domain, {"8123"});
    }
    void set(attendants_col column, const char* value) REQUIRES(ctrl_run_mutex) { attendant_column(desk, column, value); }
    // The decider's word, the target and the digits after it, for digits
    // typed with the key last.
    struct decided {
        std::string word;
        int target = 0;
        std::string digits;
    };
    decided digits_decide(const char* digits, const char* key) REQUIRES(ctrl_run_mutex)
    {
        attendant view(call, 0);
        view.digits = str(digits);
        const str word = attendant_match_digits(view, str(key));
        decided d{text_of(word), view.target, text_of(view.digits)};
        view.call_object = 0;
        return d;
    }
    int desk = 0;
    int twelve = 0;
    int long_number = 0;
};

TEST_F(digit_matching, extension_prompt_table)
{
    struct setting_pair {
        const char* column;
        const char* value;
    };
    struct digit_case {
        const char* name;
        std::vector<setting_pair> settings;
        const char* digits;
        const char* key;
        const char* word;
        int target;  // -1: carl, -2: anna, -3: the extension 12, -4: 8123
    };
    const digit_case cases[] = {
        {"name trigger", {{"name_trigger", "9"}}, "9", "9", "n", 0},
        {"an account: complete at once", {}, "41", "1", "c", -1},
        {"a beginning of names: wait", {}, "4", "4", "", 0},
        {"nothing can match any more", {}, "7", "7", "c", 0},
        {"the beginning of the trigger waits", {{"name_trigger", "77"}}, "7", "7", "", 0},
        {"excluded number completes with no target", {{"excluded", "41"}, {"completion", "2"}}, "41", "1", "c", 0},
        {"limited to another number", {{"limited", "40"}, {"completion", "2"}}, "41", "1", "c", 0},
        {"limited to it", {{"limited", "40"}, {"completion", "2"}}, "40", "0", "c", -2},
        {"count completion: too short", {{"completion", "3"}}, "41", "1", "", 0},
        {"count completion with a code-table prefix waits",
         {{"completion", "2"}, {"input_1", "123"}, {"code_1", "40"}},
         "12", "2", "", -3},
        {"default completion does not wait for the code table", {{"input_1", "123"}, {"code_1", "40"}}, "12", "2",
         "c", -3},
        {"pound completion waits for #", {{"completion", "pound"}}, "41", "1", "", 0},
        {"pound completion on #", {{"completion", "pound"}}, "41", "#", "c", -1},
        {"mailbox prefix before the count", {{"completion", "3"}, {"mb_prefix", "8"}}, "812", "2", "m", -3},
        {"mailbox prefix and a count of digits", {{"completion", "3"}, {"mb_prefix", "8"}}, "8123", "3", "c", -4},
        {"mailbox prefix alone waits", {{"mb_prefix", "8"}}, "8", "8", "", 0},
        {"external voicemail ignores the prefix", {{"mb_prefix", "8"}, {"voicemail", "sip:vm@example.test"}}, "812",
         "2", "", 0},
        {"an action turns the prefix off", {{"mb_prefix", "8"}, {"action", "hotdesk"}}, "812", "2", "", 0},
    };
    const int by_code[] = {0, carl, anna, twelve, long_number};
    for (const digit_case& c : cases) {
        SCOPED_TRACE(c.name);
        attendants.clear_row(users.get(desk, users_col::id).to_int());
        domains.set(domain, domains_col::mb_prefix, str(), false);
        domains.set(domain, domains_col::voicemail, str(), false);
        for (const setting_pair& s : c.settings) {
            // The cases name columns of both tables; a name neither has
            // fails the case.
            if (std::string(s.column) == "mb_prefix" || std::string(s.column) == "voicemail")
                domains.set(domain, domains.column_named(str(s.column)).value(), str(s.value), false);
            else
                set(attendants.column_named(str(s.column)).value(), s.value);
        }
        const decided d = digits_decide(c.digits, c.key);
        EXPECT_EQ(d.word, c.word);
        EXPECT_EQ(d.target, c.target < 0 ? by_code[-c.target] : c.target);
    }
}

TEST_F(digit_matching, code_table_entries_route_their_number)
{
    struct code_case {
        const char* input;
        const char* code;
        const char* digits;
        const char* key;
        const char* routed;  // empty: the entry did not decide
    };
    const code_case cases[] = {
        {"5", "41", "5", "5", "41"},
        {"7#", "42", "7", "#", "42"},
        {"7#", "42", "7", "7", ""},
        {"6xx", "9*", "612", "2", "9612"},
        {"6xx", "9*", "61", "1", ""},
        {"6xx", "", "612", "2", ""},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.code + " on " + c.digits);
        set(attendants_col::input_3, c.input);
        set(attendants_col::code_3, c.code);
        const decided d = digits_decide(c.digits, c.key);
        if (*c.routed) {
            EXPECT_EQ(d.word, "r");
            EXPECT_EQ(d.digits, c.routed);
        } else {
            EXPECT_NE(d.word, "r");
        }
    }
}

TEST_F(digit_matching, language_entry_toggles_between_the_two_languages)
{
    set(attendants_col::input_2, "2");
    set(attendants_col::prompt_2, "lang");
    set(attendants_col::first_lang, "en");
    set(attendants_col::second_lang, "de");
    cobjs.set(call, cobjs_col::lang, str("fr"), false);
    for (const char* expected : {"de", "en", "de"}) {
        const decided d = digits_decide("2", "2");
        EXPECT_EQ(d.word, "l");
        EXPECT_EQ(d.digits, "");
        EXPECT_EQ(call_column(cobjs_col::lang), expected);
    }
}

class name_directory : public digit_matching {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        digit_matching::SetUp();
        jon = named("201", "Jon", "");
        jones = named("202", "Bob", "Jones");
        smith_a = named("203", "", "Ann Smith");
        smith_b = named("204", "Tom", "Smith");
        hidden = named("205", "Jonas", "");
        users.set(hidden, users_col::visible, str("false"), false);
    }
    int named(const char* number, const char* first, const char* display) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_extension(domain, {number});
        extension_column(account, extensions_col::first_name, first);
        extension_column(account, extensions_col::display_name, display);
        return account;
    }
    decided name_decide(const char* keys) REQUIRES(ctrl_run_mutex)
    {
        attendant view(call, 0);
        view.key_buffer = str(keys);
        const str word = attendant_match_name(view, str(keys).rightstr(1));
        decided d{text_of(word), view.target, text_of(view.match_list)};
        view.call_object = 0;
        return d;
    }
    int jon = 0, jones = 0, smith_a = 0, smith_b = 0, hidden = 0;
};

TEST_F(name_directory, keys_against_first_and_display_names)
{
    struct name_case {
        const char* name;
        const char* excluded;
        const char* confirm;
        const char* min_digits;
        const char* keys;
        const char* word;
        int target;
        std::vector<int> listed;
    };
    const name_case cases[] = {
        {"Jon and Jones still differ", "", "", "", "566", "", 0, {}},
        {"Jones alone", "", "", "", "5663", "c", jones, {}},
        {"the same surname twice", "", "", "", "76484", "s", 0, {smith_a, smith_b}},
        {"one match to confirm", "", "true", "", "5663", "s", 0, {jones}},
        {"nobody", "", "", "", "999", "c", 0, {}},
        {"a hidden account never matches", "", "", "", "56627", "c", 0, {}},
        {"an excluded account never matches", "202", "", "", "5663", "c", 0, {}},
        {"fewer keys than the minimum", "", "", "3", "56", "", 0, {}},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        set(attendants_col::excluded, c.excluded);
        set(attendants_col::name_confirm, c.confirm);
        set(attendants_col::min_digits, c.min_digits);
        const decided d = name_decide(c.keys);
        EXPECT_EQ(d.word, c.word);
        EXPECT_EQ(d.target, c.target);
        std::string listed;
        for (int account : c.listed) listed += (listed.empty() ? "" : " ") + std::to_string(account);
        EXPECT_EQ(d.digits, listed);
    }
}

TEST_F(name_directory, limited_list_and_the_searchs_own_result)
{
    set(attendants_col::limited, "204");
    name_match_map matches;
    find_name_matches(users.get(desk, users_col::id).to_int(), domain, str("76484"), matches);
    EXPECT_EQ(text_of(format_match_list(matches)), std::to_string(smith_b));
    // Without an attendant row no list applies.
    matches.clear();
    find_name_matches(0, domain, str("5"), matches);
    EXPECT_EQ(text_of(format_match_list(matches)), std::to_string(jon) + " " + std::to_string(jones));
    EXPECT_EQ(text_of(matches[jones]), "56637") << "the word that matched, spelled";
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
