// Logins: the login-name lookup over the domains, the administrator's
// session and the choice of language.
#include "web/server/login.h"

#include <gtest/gtest.h>

#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/settings_util.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/session_language.h"

namespace {

using logins = accounts_fixture;

TEST_F(logins, a_login_name_resolves_to_the_account_address_it_stands_for)
{
    // Two domains with their own numbering plans; the lookup walks them in
    // id order and takes the first whose global form names an account.
    const int boston = make_domain("boston.example");
    const int munich = make_domain("munich.example");
    domains.set(boston, str("country_code"), str("1"), false);
    domains.set(boston, str("area_code"), str("617"), false);
    domains.set(munich, str("country_code"), str("49"), false);
    domains.set(munich, str("area_code"), str("089"), false);
    make_extension(boston, {"40", "+16175550140"});
    make_extension(munich, {"41", "+49895550141"});
    // The same global number in both: the lower domain id wins.
    make_extension(boston, {"50", "+4989555015"});
    make_extension(munich, {"51", "+4989555015"});

    const struct {
        const char* name;
        const char* host;
        const char* address;
    } cases[] = {
        // Empty, or an address already: as it is.
        {"", "pbx.example", ""},
        {"40@boston.example", "munich.example", "40@boston.example"},
        // Shorter than six characters: an extension of the host's domain,
        // without a search.
        {"12345", "pbx.example", "12345@pbx.example"},
        {"40", "munich.example", "40@munich.example"},
        // Local forms in the domain's own plan.
        {"6175550140", "pbx.example", "40@boston.example"},
        {"(617) 555-0140", "pbx.example", "40@boston.example"},
        {"+16175550140", "pbx.example", "40@boston.example"},
        {"5550141", "pbx.example", "41@munich.example"},
        {"089 5550141", "pbx.example", "41@munich.example"},
        {"+4989555015", "pbx.example", "50@boston.example"},
        // A long national number no domain knows, or no number at all.
        {"2125550199", "pbx.example", "2125550199@pbx.example"},
        {"anna.smith", "boston.example", "anna.smith@boston.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_user_by_number(str(c.name), str(c.host)), str(c.address)) << c.name;
    }
}

TEST_F(logins, an_administrator_session_takes_its_level_and_language_and_clears_the_failures)
{
    const struct {
        int admin_row;
        const char* language;
        const char* system_language;
        const char* languages;
        session::session_t type;
        const char* lang;
    } cases[] = {
        {0, "fr", "en", "en fr", session::super_admin, "fr"},
        {4, "", "", "", session::system_admin, "en"},
        {4, "", "", "de fr", session::system_admin, "de"},
        {0, "", "fr", "de fr", session::super_admin, "fr"},
        {2, "it", "en", "en", session::system_admin, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.admin_row);
        set_registry_value(setting::language_web, str(c.system_language));
        set_registry_value(setting::languages_web, str(c.languages));
        http_request connection;
        session admin_session;
        admin_session.variables[str("reg_link")] = str("reg_status.htm");
        EXPECT_EQ(setup_admin_session(connection, admin_session, str(c.language), c.admin_row),
                  str("reg_status.htm"));
        EXPECT_EQ(admin_session.type, c.type);
        EXPECT_EQ(admin_session.admin, c.admin_row);
        EXPECT_EQ(admin_session.variable("lang"), str(c.lang));
    }
}

TEST_F(logins, a_language_is_kept_when_listed_and_otherwise_becomes_the_first_entry)
{
    const struct {
        const char* list;
        const char* language;
        const char* chosen;
    } cases[] = {
        {"en de fr", "de", "de"}, {"en de fr", "it", "en"}, {"  de\tfr ", "fr", "fr"},
        {"de fr", "", "de"},      {"", "it", "it"},         {"de", "de-at", "de"},
    };
    for (const auto& c : cases) {
        str language(c.language);
        choose_language(str(c.list), language);
        EXPECT_EQ(language, str(c.chosen)) << c.list << " / " << c.language;
    }
}

}  // namespace
