// Language, time zone and numbering plan from the account up through its
// domain to the system settings. A language code that could not name a file
// (a user may set his own) is passed over, so it never reaches a path.
#include "pbx/accounts/account_locale.h"

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/locale/language.h"
#include "runtime/locale/number_form.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"

namespace {

// An area code may carry one trunk prefix "0", which the global form drops.
str without_trunk_zero(const str& text)
{
    return text.length() > 0 && text[0] == '0' ? text.midstr(1) : text;
}

bool is_global(const str& number)
{
    return number.length() > 0 && number[0] == '+';
}

}  // namespace

str get_domain_web_language(int domain)
{
    if (domain != 0) {
        str code = domains.get(domain, domains_col::lang_web);
        if (is_language_code(code)) return code;
    }
    return get_system_web_language();
}

str get_user_web_language(int account)
{
    if (is_extension(account)) {
        str code = get_extension_value(account, extensions_col::lang_web);
        if (is_language_code(code)) return code;
    } else if (is_conference(account)) {
        // The room's row in "conferences" is its type-table row.
        str code = get_conference_value(account, conferences_col::language);
        if (is_language_code(code)) return code;
    }
    return get_domain_web_language(account_domain(account));
}

str get_domain_timezone(int domain)
{
    if (domain != 0) {
        const str zone = domains.get(domain, domains_col::tz);
        if (!zone.empty()) return zone;
    }
    return get_system_timezone();
}

str get_user_timezone(int account)
{
    if (account != 0) {
        const str zone = get_extension_value(account, extensions_col::tz);
        if (!zone.empty()) return zone;
    }
    return get_domain_timezone(account_domain(account));
}

str to_global_format(int domain, const str& number)
{
    if (is_global(number) || !domains.exists(domain)) return number;
    // The number format knows no domain; its complaint is this domain's.
    const log_domain_scope in_domain(domain);
    return convert_to_global_format(domains.get(domain, domains_col::country_code),
                                    without_trunk_zero(domains.get(domain, domains_col::area_code)), number);
}

str to_local_format(int domain, const str& number)
{
    return convert_to_local_format(domains.get(domain, domains_col::country_code), domains.get(domain, domains_col::area_code),
                                   number);
}

str format_phone_number(int domain, const str& number)
{
    return convert_to_display_format(domains.get(domain, domains_col::country_code), number);
}

str normalize_phone_number(int domain, const str& text)
{
    str digits;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '+' && i == 0)
            digits += c;
        else if (c != '-' && c != '(' && c != ')' && c != ' ' && c != '/' && c != '.')
            return text;
    }
    return digits.empty() ? digits : to_global_format(domain, digits);
}
