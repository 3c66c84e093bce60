// Caller numbers: the candidate rules of the ANI with their emergency forms,
// the EPID made once and kept, the caller's name from the address books, and
// which callers count as anonymous.
#include "pbx/accounts/caller_numbers.h"

#include <set>

#include "db/schema.h"
#include "sip/message/from_to_spec.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class caller_numbers : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        trunk_a = add_trunk("TrunkA");
        trunk_b = add_trunk("trunkB");
        account = make_extension(domain, {"40"});
    }
    int add_trunk(const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::name, str(name), false);
        trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
        return trunk;
    }
    void set_user(users_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        users.set(account, column, str(value), false);
    }

    int domain = 0;
    int trunk_a = 0;
    int trunk_b = 0;
    int account = 0;
};

TEST_F(caller_numbers, the_first_configured_candidate_list_decides_and_trunk_entries_win_on_their_trunk)
{
    mutex_guard control(ctrl_run_mutex);
    struct row {
        const char* what;
        const char* account_ani;
        const char* acd_ani;        // "ani" of an ACD the extension presents
        const char* hunt_ani;       // "ani" of a hunt group named the same way
        const char* domain_ani;
        const char* prefix;         // of trunk A
        const char* remote_party;   // of trunk A
        const char* on_a;
        const char* on_b;
        const char* own;            // account_ani
    };
    const row rows[] = {
        {"nothing configured", "", "", "", "", "", "", "", "", ""},
        {"a trunk entry and a plain one", "TRUNKA:+1(978)555-0100 +49.30.1234", "", "", "", "", "",
         "+19785550100", "+49301234", "+49301234"},
        {"only trunk entries", "trunka:+111 trunkb:+222", "", "", "", "", "", "+111", "+222", ""},
        {"the first plain entry", "+333 +444", "", "", "", "", "", "+333", "+333", "+333"},
        {"the ACD's list before the account's", "+555", "+666", "", "", "", "", "+666", "+666", "+666"},
        {"a hunt group is no ACD", "+555", "", "+777", "", "", "", "+555", "+555", "+555"},
        {"prefix and name before the domain's list", "", "", "", "+888", "+4930", "", "+493040", "+888", "+888"},
        {"the domain's list", "", "", "", "TrunkB:+999 +123", "", "", "+123", "+999", "+123"},
        {"the trunk's remote party last", "", "", "", "", "", "+4930/9", "+49309", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        set_user(users_col::ani, r.account_ani);
        set_user(users_col::acdani, "");
        if (*r.acd_ani || *r.hunt_ani) {
            const int group = make_account(domain, {*r.acd_ani ? "acd" : "hunt"}, *r.acd_ani ? "acds" : "hunts");
            users.set(group, users_col::ani, str(*r.acd_ani ? r.acd_ani : r.hunt_ani), false);
            users.set(account, users_col::acdani, str(group, 1), false);
        }
        domains.set(domain, domains_col::ani, str(r.domain_ani), false);
        trunks.set(trunk_a, trunks_col::prefix, str(r.prefix), false);
        trunks.set(trunk_a, trunks_col::remote_party, str(r.remote_party), false);

        EXPECT_EQ(trunk_ani(account, trunk_a, false), str(r.on_a));
        EXPECT_EQ(trunk_ani(account, trunk_b, false), str(r.on_b));
        EXPECT_EQ(account_ani(account), str(r.own));
    }
}

TEST_F(caller_numbers, emergency_calls_present_the_epid_or_the_emergency_number_else_the_normal_one)
{
    mutex_guard control(ctrl_run_mutex);
    set_user(users_col::ani, "+4930111");
    trunks.set(trunk_a, trunks_col::use_epid, str("true"), false);

    const str epid = trunk_ani(account, trunk_a, true);
    EXPECT_EQ(epid.length(), 10);
    EXPECT_TRUE(epid.is_number()) << text_of(epid);
    EXPECT_EQ(users.get(account, users_col::epid), epid) << "stored on the account";
    EXPECT_EQ(trunk_ani(account, trunk_a, true), epid) << "the next emergency call presents the same";
    EXPECT_EQ(trunk_ani(account, trunk_a, false), str("+4930111")) << "only emergency calls use it";

    // Without EPIDs: the extension's own emergency number, else the domain's,
    // else the normal rule.
    EXPECT_EQ(trunk_ani(account, trunk_b, true), str("+4930111"));
    domains.set(domain, domains_col::e911_ani, str("+1 555 911"), false);
    EXPECT_EQ(trunk_ani(account, trunk_b, true), str("+1555911"));
    extensions.set(users.get(account, users_col::id).to_int(), extensions_col::eani, str("+1-555-912"), false);
    EXPECT_EQ(trunk_ani(account, trunk_b, true), str("+1555912"));
}

TEST_F(caller_numbers, epids_are_ten_digits_that_no_account_carries)
{
    mutex_guard control(ctrl_run_mutex);
    std::set<str> seen;
    for (int i = 0; i < 50; i++) {
        const str epid = generate_epid();
        ASSERT_EQ(epid.length(), 10);
        ASSERT_TRUE(epid.is_number()) << text_of(epid);
        EXPECT_EQ(users.find(users_col::epid, epid), 0);
        seen.insert(epid);
    }
    EXPECT_GT(seen.size(), 45u) << "digits are random";
}

TEST_F(caller_numbers, a_calling_number_is_named_from_the_users_book_then_the_domains_then_a_cell_phone)
{
    mutex_guard control(ctrl_run_mutex);
    const int other = make_extension(domain, {"41"});
    extensions.set(users.get(other, users_col::id).to_int(), extensions_col::first_name, str("Cell"), false);
    extensions.set(users.get(other, users_col::id).to_int(), extensions_col::display_name, str("Owner"), false);
    const str domain_text(domain, 1);
    auto add_entry = [&](const char* number, const str& user, const char* first, const char* last,
                         const char* cmc) REQUIRES(ctrl_run_mutex) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::number, str(number), false);
        adrbook.set(row, adrbook_col::domain, domain_text, false);
        adrbook.set(row, adrbook_col::user, user, false);
        adrbook.set(row, adrbook_col::first, str(first), false);
        adrbook.set(row, adrbook_col::name, str(last), false);
        adrbook.set(row, adrbook_col::cmc, str(cmc), false);
    };
    const str own(account, 1);
    add_entry("+4930100", own, "Own", "Entry", "77");
    add_entry("+4930100", str(), "Domain", "Entry", "88");
    add_entry("+4930200", str(), "Only", "Domain", "");
    static int cell_owner = 0;
    cell_owner = other;
    account_hooks.find_user_by_cell = [](int, const str& number) { return number == "+4930300" ? cell_owner : 0; };

    struct row {
        const char* from;
        const char* result;
        const char* cmc;
    };
    // cmc: from the entry found, "unchanged" where no entry was.
    const row rows[] = {
        {"<sip:+4930100@pbx.example.test>;tag=abc", "\"Own Entry\" <sip:+4930100@pbx.example.test>", "77"},
        {"sip:+4930200@PBX.example.test;tag=1", "\"Only Domain\" <sip:+4930200@pbx.example.test>", ""},
        {"<sip:+4930300@pbx.example.test>", "\"Cell Owner\" <sip:+4930300@pbx.example.test>", "unchanged"},
        {"\"Kept\" <sip:+4930400@pbx.example.test>;tag=9", "\"Kept\" <sip:+4930400@pbx.example.test>", "unchanged"},
        // A phone number from anywhere is taken as the called user's domain.
        {"<sip:+4930200@gw.example.com;user=phone>", "\"Only Domain\" <sip:+4930200@pbx.example.test;user=phone>",
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        str cmc("unchanged");
        const str result = caller_name_lookup(str(r.from), domain, account, cmc);
        EXPECT_EQ(from_to_spec(result).display_name(), from_to_spec(str(r.result)).display_name());
        EXPECT_EQ(from_to_spec(result).addr_spec(), from_to_spec(str(r.result)).addr_spec()) << text_of(result);
        EXPECT_TRUE(from_to_spec(result).tag().empty()) << text_of(result);
        EXPECT_EQ(cmc, str(r.cmc)) << "set from the entry found";
    }

    domains.set(domain, domains_col::canon, str("false"), false);
    str cmc;
    EXPECT_EQ(from_to_spec(caller_name_lookup(str("<sip:+4930100@pbx.example.test>"), domain, account, cmc))
                  .display_name(),
              str())
        << "a domain that keeps From values unchanged is not looked up";
}

TEST_F(caller_numbers, a_caller_is_anonymous_unless_it_is_a_local_account_or_a_number_to_call_back)
{
    mutex_guard control(ctrl_run_mutex);
    make_account(domain, {"alice"}, "extensions");
    struct row {
        const char* from;
        bool anonymous;
    };
    const row rows[] = {
        {"<sip:@pbx.example.test>", true},        {"<sip:12@gw.example.com>", true},
        {"<sip:123@gw.example.com>", false},      {"<sip:+12@gw.example.com>", false},
        {"<sip:+1@gw.example.com>", true},        {"<sip:12+3@gw.example.com>", true},
        {"<sip:alice@pbx.example.test>", false},  {"<sip:bob@pbx.example.test>", true},
        {"<sip:anonymous@anonymous.invalid>", true}, {"<sip:40@pbx.example.test>", false},
    };
    for (const row& r : rows) EXPECT_EQ(is_anonymous_caller(from_to_spec(str(r.from))), r.anonymous) << r.from;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
