// The language, time zone and numbering plan of accounts and domains: each
// falls back from the account to its domain to the system, and a domain's
// plan turns numbers dialled -> global -> dialled and global -> display, with
// one-way cases for the rules that do not round-trip and the log line for a
// number that cannot be placed.
#include "pbx/accounts/account_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/locale/number_form.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"
#include "tests/support/account_rows.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

enum plan : int {
    north_america = 501,  // country 1, area 212
    germany = 502,        // country 49, area 030 (Berlin)
    germany_no_area = 503,
    no_country = 504,     // a row without a country code
    britain = 505,        // country 44, area 020 (London)
    north_america_no_area = 506,
    switzerland = 507,    // country 41, no area code set
    missing = 599,        // no row at all
};

class number_form : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        ctrl_run_mutex.lock();
        struct row {
            int id;
            const char* country;
            const char* area;
        };
        const row rows[] = {{north_america, "1", "212"}, {germany, "49", "030"}, {germany_no_area, "49", "-"},
                            {no_country, "", "030"},     {britain, "44", "020"}, {north_america_no_area, "1", ""},
                            {switzerland, "41", ""}};
        for (const row& r : rows) {
            domains.set(r.id, domains_col::country_code, str(r.country), false);
            domains.set(r.id, domains_col::area_code, str(r.area), false);
            ASSERT_TRUE(domains.exists(r.id));
        }
        domains.remove(missing);
    }

    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        for (int id : {north_america, germany, germany_no_area, no_country, britain, north_america_no_area,
                       switzerland}) {
            domains.remove(id);
        }
        ctrl_run_mutex.unlock();
    }

    // Another suite may have left the table named and its counter moved: a
    // removal then writes the counter file, which belongs in a test folder.
    working_folder folder;
};

TEST_F(number_form, dialled_global_display_round_trips)
{
    mutex_guard control(ctrl_run_mutex);
    struct form_case {
        int domain;
        const char* dialled;  // what a user of the domain dials
        const char* global;
        const char* display;
    };
    const form_case cases[] = {
        {north_america, "2125551234", "+12125551234", "212-555-1234"},
        {north_america, "5551234", "+15551234", "555-1234"},
        {north_america, "01149301234567", "+49301234567", "011-49-301234567"},
        {north_america, "011442071234567", "+442071234567", "011-44-2071234567"},
        {north_america, "0113531234567", "+3531234567", "011-353-1234567"},
        {germany, "123456", "+4930123456", "030123456"},
        {germany, "089123456", "+4989123456", "089123456"},
        {germany, "0012125551234", "+12125551234", "+1-212-555-1234"},
        {germany, "00442071234567", "+442071234567", "+44-2071234567"},
        {germany, "003531234567", "+3531234567", "+353-1234567"},
        {germany, "0079161234567", "+79161234567", "+7-9161234567"},
        {germany_no_area, "8912345", "+498912345", "08912345"},
        {britain, "71234567", "+442071234567", "02071234567"},
        {britain, "01611234567", "+441611234567", "01611234567"},
        {britain, "004930123456", "+4930123456", "+49-30123456"},
        {switzerland, "0441234567", "+41441234567", "0441234567"},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.domain) + " " + c.dialled);
        EXPECT_EQ(to_global_format(c.domain, str(c.dialled)), str(c.global));
        EXPECT_EQ(to_local_format(c.domain, str(c.global)), str(c.dialled));
        EXPECT_EQ(format_phone_number(c.domain, str(c.global)), str(c.display));
    }
}

TEST_F(number_form, one_way_and_unchanged_numbers)
{
    using conversion = str (*)(int, const str&);
    struct one_way_case {
        const char* what;
        conversion convert;
        int domain;
        const char* number;
        const char* expected;
    };
    const conversion global = to_global_format;
    const conversion local = to_local_format;
    const conversion display = format_phone_number;
    const one_way_case cases[] = {
        {"eleven digits with 1", global, north_america, "12125551234", "+12125551234"},
        {"seven digits take the area", global, north_america, "7654321", "+12127654321"},
        {"1555 directory", global, north_america, "15551234", "+15551234"},
        {"six digits place nowhere", global, north_america, "123456", "123456"},
        {"already global", global, north_america, "+4930", "+4930"},
        {"dashes are not dialled digits", global, north_america, "212-555-1234", "212-555-1234"},
        {"a letter", global, north_america, "21255512a4", "21255512a4"},
        {"a blank", global, germany, "030 123456", "030 123456"},
        {"internal number", global, germany, "12345", "12345"},
        {"trunk prefix", global, germany, "030123456", "+4930123456"},
        {"trunk prefix without areas", global, germany_no_area, "08912345", "+498912345"},
        {"no country code", global, no_country, "030123456", "030123456"},
        {"no domain row", global, missing, "030123456", "030123456"},
        {"no area code in 1", global, north_america_no_area, "7654321", "7654321"},
        {"ten digits need no area", global, north_america_no_area, "2125551234", "+12125551234"},
        {"no area code set", global, switzerland, "441234567", "441234567"},
        {"area without its zero", local, germany_no_area, "+49089123", "89123"},
        {"no country code", local, no_country, "+4930123456", "+4930123456"},
        {"no domain row", local, missing, "+4930123456", "+4930123456"},
        {"short", local, north_america, "+1234", "+1234"},
        {"not global", local, north_america, "12125551234", "12125551234"},
        {"no country code", display, no_country, "+4930123456", "+4930123456"},
        {"short", display, north_america, "+1234", "+1234"},
        {"not global", display, germany, "4930123456", "4930123456"},
        {"no digits to split at", display, germany, "+A1234567", "+A1234567"},
        {"1555 shorter than usual", display, north_america, "+155512", "555-12"},
        {"1 but not twelve long", display, germany, "+1212555123", "+1-212555123"},
    };
    for (const one_way_case& c : cases) {
        EXPECT_EQ(c.convert(c.domain, str(c.number)), str(c.expected)) << c.what << ": " << c.number;
    }
}

// A number as a person types it: the separators go, a leading "+" stays,
// and anything else that is no plain number comes back byte for byte.
TEST_F(number_form, typed_numbers_normalise_to_one_form)
{
    struct typed_case {
        const char* what;
        int domain;
        const char* typed;
        const char* expected;
    };
    const typed_case cases[] = {
        {"empty", north_america, "", ""},
        {"separators only", north_america, " -() ", ""},
        {"global with separators", north_america, "+49 (30) 1234-567", "+49301234567"},
        {"global is not placed again", germany, "+1 (212) 555-1234", "+12125551234"},
        {"national with brackets and slash", north_america, "(212) 555/1234", "+12125551234"},
        {"national without a domain row", missing, "(212) 555/1234", "2125551234"},
        {"national in domain 0", 0, "(212) 555.12.34", "2125551234"},
        {"extension", germany, "201", "201"},
        {"four digits with a blank", germany, "12 34", "1234"},
        {"star code", germany, "*72", "*72"},
        {"hash code", germany, "#1", "#1"},
        {"letter", germany, "030 12345x", "030 12345x"},
        {"blank before the plus", germany, " +4930123456", " +4930123456"},
        {"plus inside", germany, "0049+30123456", "0049+30123456"},
        {"comma", germany, "030,123456", "030,123456"},
        {"tab", germany, "030\t123456", "030\t123456"},
        {"multi-byte character", germany, "030\xc2\xa0" "123456", "030\xc2\xa0" "123456"},
    };
    for (const typed_case& c : cases) {
        const str typed(c.typed);
        EXPECT_EQ(normalize_phone_number(c.domain, typed), str(c.expected)) << c.what;
        EXPECT_EQ(typed, str(c.typed)) << c.what << ": the input stays as it was";
    }
}

TEST_F(number_form, unplaceable_number_is_logged_at_level_7)
{
    mutex_guard control(ctrl_run_mutex);
    std::vector<std::string> kept;
    auto read_log = [&] {
        kept.clear();
        log_mutex.lock();
        for (const auto& entry : get_system_log().entries) {
            kept.emplace_back(entry.text.peek_bytes(), entry.text.peek_bytes() + entry.text.length());
        }
        log_mutex.unlock();
    };
    bool was_active = logging_active;
    logging_active = true;
    set_log_length(-1);
    set_log_level(log_category::GENERAL, str("6"));
    clear_log();
    EXPECT_EQ(to_global_format(north_america, str("654321")), str("654321"));
    read_log();
    EXPECT_TRUE(kept.empty()) << "below level 7 nothing is logged";

    set_log_level(log_category::GENERAL, str("7"));
    EXPECT_EQ(to_global_format(north_america, str("765432")), str("765432"));
    EXPECT_EQ(convert_to_global_format(str("41"), str(""), str("876543")), str("876543"));
    read_log();
    std::vector<std::string> expected = {"Cannot convert number 765432 into global format",
                                         "Cannot convert number 876543 into global format"};
    EXPECT_EQ(kept, expected);

    set_log_level(log_category::GENERAL, str("0"));
    clear_log();
    logging_active = was_active;
}

class zones : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        init_tables();
        clear_accounts();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_accounts();
    }

    // Tables named by the schema keep row files in the working directory.
    working_folder folder;
};

TEST_F(zones, zone_of_system_domain_and_account)
{
    mutex_guard control(ctrl_run_mutex);
    const int with_zone = domains.add(false);
    const int without_zone = domains.add(false);
    domains.set(with_zone, domains_col::tz, str("South"), false);
    ctrl_write_setting(setting::timezone, str("US"));
    put_extension_value(40, str("tz"), str("Central"));
    set_account_domain(40, with_zone);
    set_account_domain(41, with_zone);
    set_account_domain(42, without_zone);

    EXPECT_EQ(get_system_timezone(), str("US"));
    EXPECT_EQ(get_domain_timezone(with_zone), str("South"));
    EXPECT_EQ(get_domain_timezone(without_zone), str("US"));
    EXPECT_EQ(get_domain_timezone(0), str("US"));
    EXPECT_EQ(get_user_timezone(40), str("Central"));
    EXPECT_EQ(get_user_timezone(41), str("South"));
    EXPECT_EQ(get_user_timezone(42), str("US"));
    EXPECT_EQ(get_user_timezone(0), str("US"));

    ctrl_write_setting(setting::timezone, str());
    EXPECT_EQ(get_domain_timezone(0), str());
    domains.clear();
    clear_accounts();
}

enum : int {
    dutch_domain = 601,
    plain_domain = 602,
    unsafe_domain = 603,
};

class language : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        ctrl_run_mutex.lock();
        init_tables();
        domains.set(dutch_domain, domains_col::lang_web, str("nl"), false);
        domains.set(plain_domain, domains_col::lang_web, str(), false);
        domains.set(unsafe_domain, domains_col::lang_web, str("../../etc/passwd"), false);
        clear_accounts();
    }

    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        for (int id : {dutch_domain, plain_domain, unsafe_domain}) domains.remove(id);
        clear_accounts();
        ctrl_write_setting(setting::language_web, str());
        ctrl_write_setting(setting::language_audio, str());
        ctrl_run_mutex.unlock();
    }

    // Tables named by the schema keep row files in the working directory.
    working_folder folder;
};

TEST_F(language, account_domain_system_chain)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::language_web, str("de"));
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
        put_extension_value(a.id, str(a.column), str(a.value));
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

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
