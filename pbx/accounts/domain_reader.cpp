// The reader of domains and what belongs to them; see domain_reader.h.
#include "pbx/accounts/domain_reader.h"

#include "db/row_domains.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"

bool domain_reader::reaches_domain(int domain) const
{
    return role_ != writer_role::system_admin || !domain_hidden(domain);
}

bool domain_reader::reaches_account(int account) const
{
    return account == 0 || reaches_domain(account_domain(account));
}

bool domain_reader::reaches_call(int call_object) const
{
    return reaches_domain(cobjs.get(call_object, cobjs_col::domain).to_int());
}

bool domain_reader::reaches_registration(int registration) const
{
    // A binding's row names its domain; one written without it belongs to
    // its account's.
    const int domain = ::registrations.get(registration, registrations_col::domain).to_int();
    if (domain != 0) return reaches_domain(domain);
    return reaches_account(::registrations.get(registration, registrations_col::tuser).to_int());
}

bool domain_reader::reaches_row(const table& rows, int id) const
{
    return reaches_row(rows, id, stored_rows());
}

bool domain_reader::reaches_row(const table& rows, int id, const row_source& source) const
{
    return id > 0 && source.exists(rows, id) && reaches_domain(row_domain(rows, id, source));
}

str domain_reader::unreached_placing_column(const table& rows, int id, const std::map<str, str>& written) const
{
    for (const placing_link& link : placing_links(rows, id, written)) {
        if (!reaches_row(*link.target, link.id)) return link.column;
    }
    return str();
}

std::vector<int> domain_reader::domains() const
{
    std::vector<int> shown;
    for (int domain = ::domains.first(); domain != 0; domain = ::domains.next(domain))
        if (reaches_domain(domain)) shown.push_back(domain);
    return shown;
}

std::vector<int> domain_reader::accounts() const
{
    std::vector<int> shown;
    for (int account = users.first(); account != 0; account = users.next(account))
        if (reaches_account(account)) shown.push_back(account);
    return shown;
}

std::set<int> domain_reader::calls(int domain) const
{
    if (domain != 0) return reaches_domain(domain) ? cobjs.select(cobjs_col::domain, str(domain, 1)) : std::set<int>();
    std::set<int> shown;
    for (int call : cobjs.select())
        if (reaches_call(call)) shown.insert(call);
    return shown;
}

std::vector<int> domain_reader::registrations() const
{
    std::vector<int> shown;
    for (int row = ::registrations.first(); row != 0; row = ::registrations.next(row))
        if (reaches_registration(row)) shown.push_back(row);
    return shown;
}

int domain_reader::call_leg_count() const
{
    int count = legs.get_size();
    for (int call : cobjs.select())
        if (!reaches_call(call)) count -= int(legs.select(legs_col::ref, str(call, 1)).size());
    return count;
}

std::set<int> domain_reader::ports_out_of_reach() const
{
    std::set<int> ports;
    for (int call : cobjs.select()) {
        if (reaches_call(call)) continue;
        for (int leg : legs.select(legs_col::ref, str(call, 1))) {
            const str port = legs.get(leg, legs_col::id);
            if (!port.empty()) ports.insert(port.to_int());
        }
    }
    return ports;
}

namespace {

// The words of a trunk's values that could name a host or an address: the
// pieces between the separators of a URI or a list that hold a dot or a
// colon.
void add_host_words(const str& value, std::set<str>& words)
{
    str word;
    for (int i = 0; i <= value.length(); i++) {
        const char c = i < value.length() ? value[i] : ' ';
        const bool separator = c == ' ' || c == ',' || c == ';' || c == '@' || c == '<' || c == '>' || c == '/' ||
                               c == '=' || c == '"' || c == '[' || c == ']' || c == '\t';
        if (!separator) {
            word += c;
            continue;
        }
        // "sip:host:5060": the scheme and the port are no host.
        str host = word.to_lower();
        if (host.leftstr(4) == "sip:") host = host.midstr(4);
        if (host.leftstr(5) == "sips:") host = host.midstr(5);
        if (host.contains('.') && host.find(":") > 0) host = host.leftstr(host.find(":"));
        if (host.contains('.') || host.contains(':')) words.insert(host);
        word = str();
    }
}

void add_trunk_words(int trunk, std::set<str>& words) REQUIRES(ctrl_run_mutex)
{
    const table& rows = table_access::whole(trunks);
    for (const str& column : rows.get_columns()) add_host_words(rows.get(trunk, column), words);
}

}  // namespace

std::set<str> domain_reader::host_names_out_of_reach() const
{
    std::set<str> names;
    for (int domain : ::domains.select())
        if (!reaches_domain(domain)) {
            names.insert(::domains.get(domain, domains_col::name).to_lower());
            for (int alias : domain_alias.select(domain_alias_col::domain, str(domain, 1)))
                names.insert(domain_alias.get(alias, domain_alias_col::name).to_lower());
        }
    if (names.empty()) return names;
    std::set<str> reached;
    for (int trunk : trunks.select()) {
        if (reaches_row(table_access::whole(trunks), trunk))
            add_trunk_words(trunk, reached);
        else
            add_trunk_words(trunk, names);
    }
    for (int domain : domains())
        reached.insert(::domains.get(domain, domains_col::name).to_lower());
    for (const str& name : reached) names.erase(name);
    names.erase(str());
    return names;
}

domain_reader system_settings_reader()
{
    return domain_reader(writer_role::system_admin);
}
