// Names built from account rows: the primary alias gives the name, the
// alias's domain the host, the type table the display name.
#include "pbx/accounts/account_naming.h"

#include <list>

#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_reader.h"

namespace {


str joined(const str& a, const char* separator, const str& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + separator + b;
}

bool is_uri_user_char(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (const char* p = "-_.!~*'()&=+$,;?/"; *p; p++)
        if (c == static_cast<unsigned char>(*p)) return true;
    return false;
}

// A display name in double quotes, its quotes and backslashes escaped.
str quoted(const str& text)
{
    str result("\"");
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (c == '"' || c == '\\') result += '\\';
        result += c;
    }
    result += '"';
    return result;
}

str uri_of(const str& user, const str& host)
{
    return str("sip:") + escape_uri_user(user) + "@" + host;
}

}  // namespace

str escape_uri_user(const str& user)
{
    str result;
    const unsigned char* bytes = user.get_bytes();
    for (int i = 0; i < user.length(); i++) {
        if (is_uri_user_char(bytes[i])) {
            result += char(bytes[i]);
        } else {
            result += '%';
            result += str::to_hex(bytes[i], 2).to_upper();
        }
    }
    return result;
}

str account_name(int account)
{
    if (!users.exists(account)) return str();
    return user_alias.get(users.get(account, users_col::alias).to_int(), user_alias_col::name);
}

int account_domain(int account)
{
    if (account == 0) return 0;
    const int domain = users.get(account, users_col::domain).to_int();
    if (domain != 0) return domain;
    const int alias = users.get(account, users_col::alias).to_int();
    const int alias_domain = user_alias.get(alias, user_alias_col::domain).to_int();
    if (alias_domain != 0) users.set(account, users_col::domain, str(alias_domain, 1), true);
    return alias_domain;
}

str domain_name(int domain)
{
    return domains.get(domain, domains_col::name);
}

bool domain_hidden(int domain)
{
    return domain > 0 && domains.get(domain, domains_col::visible) == "false";
}

bool domain_hidden_from(writer_role role, int domain)
{
    return !domain_reader(role).reaches_domain(domain);
}

bool account_hidden_from(writer_role role, int account)
{
    return !domain_reader(role).reaches_account(account);
}

str account_address(int account)
{
    const int alias = users.get(account, users_col::alias).to_int();
    return user_alias.get(alias, user_alias_col::name) + "@" + domain_name(user_alias.get(alias, user_alias_col::domain).to_int());
}

str account_sip_uri(int account, int alias)
{
    if (alias == 0) alias = users.get(account, users_col::alias).to_int();
    return uri_of(user_alias.get(alias, user_alias_col::name), domain_name(user_alias.get(alias, user_alias_col::domain).to_int()));
}

str sip_name_addr(int domain, const str& user)
{
    return str("<") + uri_of(user, domain_name(domain)) + ">";
}

str account_display_name(int account)
{
    const str type = users.get(account, users_col::type);
    const int row = users.get(account, users_col::id).to_int();
    if (type == "extensions") {
        const str format = domains.get(users.get(account, users_col::domain).to_int(), domains_col::display_format);
        const str first = extensions.get(row, extensions_col::first_name);
        const str last = extensions.get(row, extensions_col::display_name);
        str shown;
        if (format == "l_space_f")
            shown = joined(last, " ", first);
        else if (format == "f_comma_l")
            shown = joined(first, ", ", last);
        else if (format == "l_comma_f")
            shown = joined(last, ", ", first);
        else
            shown = joined(first, " ", last);
        return shown.empty() ? account_name(account) : shown;
    }
    if (type == "srvflags") return srvflags.get(row, srvflags_col::display);
    if (type == "hoots") return hoots.get(row, hoots_col::display);
    if (type == "hunts") return hunts.get(row, hunts_col::display);
    if (type == "ivrnodes") return ivrnodes.get(row, ivrnodes_col::display);
    if (type == "attendants") return attendants.get(row, attendants_col::display);
    if (type == "acds") return acds.get(row, acds_col::display);
    if (type == "conferences") return conferences.get(row, conferences_col::name);
    if (type == "orbits") return orbits.get(row, orbits_col::name);
    if (type == "colines") return trunks.get(co_line_at(row).trunk().to_int(), trunks_col::name);
    return str();
}

str account_from(int account, const str& text)
{
    if (!text.empty() && domains.get(account_domain(account), domains_col::canon) == "false") return text;
    const str display = account_display_name(account);
    const str uri = str("<") + account_sip_uri(account, 0) + ">";
    return display.empty() ? uri : quoted(display) + " " + uri;
}

str party_dialled(int domain, const str& number)
{
    const int named = find_account(domain, number);
    return named != 0 ? account_from(named, str()) : sip_name_addr(domain, number);
}

str account_alias_displays(int account, bool first_only)
{
    const str primary = account_name(account);
    std::list<str> displays;
    bool primary_placed = false;
    for (int alias : user_alias.select(user_alias_col::user, str(account, 1))) {
        const str display = user_alias.get(alias, user_alias_col::display);
        if (!primary_placed && user_alias.get(alias, user_alias_col::name) == primary) {
            displays.push_front(display);
            primary_placed = true;
        } else {
            displays.push_back(display);
        }
    }
    if (first_only) return displays.empty() ? str() : displays.front();
    str result;
    for (const str& display : displays) {
        if (&display != &displays.front()) result += ' ';
        result += display;
    }
    return result;
}

int redirect_target(int account)
{
    if (!is_extension(account)) return account;
    const str target = get_extension_value(account, extensions_col::cfr);
    if (target.empty()) return account;
    const int found = find_account(account_domain(account), target);
    return found != 0 ? found : account;
}

int find_redirecting_account(int domain, const str& name)
{
    const str domain_text(domain, 1);
    for (int row : extensions.select(extensions_col::cfr, name)) {
        const int account = users.find(users_col::id, str(row, 1), users_col::type, str("extensions"), users_col::domain, domain_text);
        if (account != 0) return account;
    }
    return 0;
}

str adrbook_display_name(int entry)
{
    return joined(adrbook.get(entry, adrbook_col::first), " ", adrbook.get(entry, adrbook_col::name));
}
