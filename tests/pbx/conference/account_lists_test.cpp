// Account lists: the one rule by which a permission column holds an account
// ("*", number ranges, patterns, the empty list's default), and the reading
// of the list from the owner's extension row.
#include "pbx/conference/account_lists.h"

#include <gtest/gtest.h>

#include "pbx/accounts/extension_fields.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class account_lists : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        for (const char* name : {"2", "20", "200", "250", "350", "abc"}) named[name] = make_extension(domain, {name});
    }
    // The account of the name; a name the fixture did not make stands for
    // an account that does not exist.
    int account(const std::string& name) REQUIRES(ctrl_run_mutex)
    {
        if (name == "40") return anna;
        const auto found = named.find(name);
        return found == named.end() ? 9999 : found->second;
    }
    std::map<std::string, int> named;
};

TEST_F(account_lists, entries_hold_accounts_by_name_range_and_pattern)
{
    const struct {
        const char* list;
        const char* member;  // "missing": no such account
        bool empty_result;
        bool expected;
    } cases[] = {
        // The empty list gives the caller's default.
        {"", "40", true, true},
        {"", "40", false, false},
        {"   ", "40", true, true},
        // "*" alone or reached as an entry holds any account, even a missing one.
        {"*", "missing", false, true},
        {"abc *", "missing", false, true},
        {"abc *", "40", false, true},
        // Ranges hold integer names between both ends, ends included.
        {"100-199 300-399", "350", false, true},
        {"100-199 300-399", "250", false, false},
        {"200-250", "200", false, true},
        {"200-250", "250", false, true},
        // A name that is no integer is matched against the entry as a pattern.
        {"100-199", "abc", false, false},
        {"a?c", "abc", false, true},
        // Patterns: "2*" holds 2, 20 and 200; a plain name only itself.
        {"2*", "2", false, true},
        {"2*", "20", false, true},
        {"2*", "200", false, true},
        {"200", "200", false, true},
        {"200", "20", false, false},
        {"[1-3]0", "20", false, true},
        // A missing account has an empty name: only "*" or a pattern matching
        // the empty text holds it.
        {"2* 100-199", "missing", false, false},
        {"%", "missing", false, true},
        // Line breaks separate entries as blanks do.
        {"100\r\n200", "200", false, true},
        // A range end too large for any number is no range; the entry is
        // then a pattern the name does not match.
        {"1-999999999999999999999", "350", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(account_in_list(account(c.member), str(c.list), c.empty_result), c.expected)
            << "list \"" << c.list << "\" member " << c.member;
}

TEST_F(account_lists, the_owner_extension_row_holds_the_list)
{
    set_extension_value(anna, extensions_col::pcall, str("41 2*"));
    set_extension_value(anna, extensions_col::disturb, str(""));
    EXPECT_TRUE(extension_list_contains(anna, carl, extensions_col::pcall, true));
    EXPECT_TRUE(extension_list_contains(anna, account("20"), extensions_col::pcall, true));
    EXPECT_FALSE(extension_list_contains(anna, account("350"), extensions_col::pcall, true));
    // An empty column gives the default the caller asks for.
    EXPECT_FALSE(extension_list_contains(anna, carl, extensions_col::disturb, false));
    EXPECT_TRUE(extension_list_contains(anna, carl, extensions_col::pcc, true));
    // An owner without an extension row has an empty list, whatever row of
    // another table its id names.
    const int queue = make_account(domain, {"700"}, "acds");
    users.set(queue, users_col::id, users.get(anna, users_col::id), false);
    EXPECT_FALSE(extension_list_contains(queue, account("350"), extensions_col::pcall, false));
    EXPECT_TRUE(extension_list_contains(queue, account("350"), extensions_col::pcall, true));
    EXPECT_TRUE(extension_list_contains(0, account("350"), extensions_col::pcall, true));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
