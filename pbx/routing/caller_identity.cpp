// Caller identity and number normalisation.
#include "pbx/routing/caller_identity.h"

#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/routing/routing_hooks.h"
#include "sip/message/from_to_spec.h"

namespace {

const str name_trim(" \t\r\n");

// An address book row by number or mobile, for the owner (empty: the domain's).
int find_adrbook_row(int domain, const str& owner, const str& number) REQUIRES(ctrl_run_mutex)
{
    for (const adrbook_col column : {adrbook_col::number, adrbook_col::mobile}) {
        for (int row : adrbook.select(column, number, adrbook_col::domain, str(domain, 1)))
            if (adrbook.get(row, adrbook_col::user) == owner) return row;
    }
    return 0;
}

}  // namespace

str adrbook_entry_name(int row)
{
    return (adrbook.get(row, adrbook_col::first) + " " + adrbook.get(row, adrbook_col::name)).trim(name_trim);
}

str caller_identity(const get_dialog_state_input& input)
{
    if (!input.identity.empty()) return from_to_spec(input.identity).name_addr();
    return input.from.name_addr();
}

str trunk_caller_party(int trunk, const get_dialog_state_input& input)
{
    const str source = trunks.get(trunk, trunks_col::from_source);
    if (source == "pai" && !input.pai.empty()) return from_to_spec(input.pai).name_addr();
    if (source == "ppi" && !input.identity.empty()) return from_to_spec(input.identity).name_addr();
    if (source == "rpi" && !input.rpi.empty()) {
        // Only the tag survives of the privacy parameters ("party", "screen").
        from_to_spec party(input.rpi);
        const str tag = party.tag();
        party.clear_other_parameters();
        if (!tag.empty()) party.set_tag(tag);
        return from_to_spec(party.name_addr()).name_addr();
    }
    return input.from.name_addr();
}

int cell_phone_account(int domain, const str& number)
{
    const str global = to_global_format(domain, number);
    if (global.leftstr(1) != "+") return 0;
    if (domains.get(domain, domains_col::trust_callerid) != "true") return 0;
    for (int row : cells.select(cells_col::number, global)) {
        const int account = cells.get(row, cells_col::user).to_int();
        if (account_domain(account) == domain) return account;
    }
    return 0;
}

void trunk_caller_id(int trunk, const get_dialog_state_input& input, int& domain, int& account, str& caller)
{
    domain = 0;
    if (trunks.get(trunk, trunks_col::global).equals_nocase("true")) {
        str destination;
        if (routing_hooks.match_number_ere) {
            sip_uri uri = input.uri;
            from_to_spec to = input.to;
            from_to_spec from = input.from;
            routing_hooks.match_number_ere(trunk, uri.serialize(), to.name_addr(), from.name_addr(), domain,
                                           destination);
        }
    } else {
        domain = trunks.get(trunk, trunks_col::domain).to_int();
    }
    caller = trunk_caller_party(trunk, input);
    account = cell_phone_account(domain, from_to_spec(caller).addr_spec().get_user());
}

bool caller_proves_nothing(const str& user)
{
    const str number = user.trim(name_trim);
    int digits = 0;
    for (int at = number.leftstr(1) == "+" ? 1 : 0; at < number.length(); at++) {
        const char c = number[at];
        if (c >= '0' && c <= '9')
            digits++;
        else if (c != '.' && c != '-' && c != ' ' && c != '(' && c != ')')
            return true;
    }
    return digits == 0;
}

str normalize_number(int trunk, const str& number)
{
    if (number.leftstr(1) == "+") return number;
    str digits;
    for (int at = 0; at < number.length(); at++) {
        const char c = number[at];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != '.' && c != '-' && c != ' ' && c != '(' && c != ')')
            return number;
    }
    if (digits.length() < 6) return number;
    const str format = trunks.get(trunk, trunks_col::glob);
    const int domain = trunks.get(trunk, trunks_col::domain).to_int();
    const str country = domains.get(domain, domains_col::country_code);
    const str area = domains.get(domain, domains_col::area_code);
    const int n = digits.length();
    if (format == "nanpa" || format == "nanpa2") {
        if (digits.leftstr(3) == "011") return str("+") + digits.midstr(3);
        if (n == 10 || n == 11) return str("+1") + digits.rightstr(10);
        if (n == 7 && digits.leftstr(3) == "555") return str("+1555") + digits.midstr(3);
        if (n == 7 && area.length() == 3) return str("+1") + area + digits;
        return number;
    }
    if (format == "row" || format == "row2") {
        if (digits.leftstr(2) == "00") return str("+") + digits.midstr(2);
        if (country.empty()) return number;
        if (digits.leftstr(1) == "0") return str("+") + country + digits.midstr(1);
        if (area == "-") return str("+") + country + digits;
        if (!area.empty()) return str("+") + country + area + digits;
        return number;
    }
    if (format == "plus") return number;
    if (format == "noplus") return str("+") + digits;
    return to_global_format(domain, digits);
}

str lookup_caller_name(int domain, int account, const str& party)
{
    from_to_spec result(party);
    const str user = result.addr_spec().get_user();
    if (!is_extension(account) || user.empty()) return party;
    result.addr_spec().set_user(to_local_format(domain, user));
    const int row = find_adrbook_row(domain, str(account, 1), user);
    if (row != 0) result.set_display_name(adrbook_entry_name(row));
    return result.name_addr();
}

str language_by_pattern(int domain, const str& number)
{
    if (number.leftstr(1) == "+") {
        const str patterns = domains.get(domain, domains_col::lang_patterns);
        for (int i = 0;; i++) {
            const str item = patterns.word(i, str(" "));
            if (item.empty()) break;
            const str prefix = item.word(0, str(":"));
            const str language = item.word(1, str(":"));
            if (prefix.empty() || language.empty()) continue;
            if (number.midstr(1, prefix.length()) == prefix) {
                str lower = language;
                for (int at = 0; at < lower.length(); at++)
                    if (lower[at] >= 'A' && lower[at] <= 'Z') lower.set_at(at, char(lower[at] + 32));
                return lower;
            }
        }
    }
    return domains.get(domain, domains_col::lang_audio);
}
