// Outgoing number forms of a trunk.
#include "pbx/routing/trunk_number_format.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"

namespace {

str nanpa_form(const str& global, bool keep_one)
{
    if (global.leftstr(2) == "+1") return keep_one ? global.midstr(1) : global.midstr(2);
    return str("011") + global.midstr(1);
}

// National form ("0" and the number after the country code) for numbers of
// the domain's country, else the international "00" form.
str national_or_international(const str& global, const str& country)
{
    if (!country.empty() && global.midstr(1, country.length()) == country)
        return str("0") + global.midstr(1 + country.length());
    return str("00") + global.midstr(1);
}

}  // namespace

str to_trunk_format(int trunk, const str& format, const str& number)
{
    if (number.empty()) return number;
    const int domain = trunks.get(trunk, trunks_col::domain).to_int();
    str global = number;
    if (global.leftstr(1) != "+") {
        global = to_global_format(domain, global);
        if (global.leftstr(1) != "+") return global;
    }
    const str country = domains.get(domain, domains_col::country_code);
    const str area = domains.get(domain, domains_col::area_code);
    if (format == "nanpa") return nanpa_form(global, false);
    if (format == "nanpa2") return nanpa_form(global, true);
    if (format == "row") {
        if (!country.empty() && global.midstr(1, country.length()) == country) {
            const str national = global.midstr(1 + country.length());
            // The area code is compared as stored: one kept with its trunk
            // prefix ("030") never matches a global number.
            if (!area.empty() && national.leftstr(area.length()) == area) return national.midstr(area.length());
            return str("0") + national;
        }
        return str("00") + global.midstr(1);
    }
    if (format == "row2") return str("00") + global.midstr(1);
    if (format == "plus" || format == "norewrite") return global;
    if (format == "noplus") return global.midstr(1);
    if (country == "1") return nanpa_form(global, false);
    return national_or_international(global, country);
}
