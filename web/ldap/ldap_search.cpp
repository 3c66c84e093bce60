// The LDAP directory: the four walks of a search and the values of the rows
// they find. A search reads only its own domain's and account's rows,
// through the tables' value indexes.
#include "web/ldap/ldap_search.h"

#include <algorithm>
#include <cstdint>

#include "db/schema.h"
#include "web/ldap/ldap_dn.h"
#include "web/ldap/ldap_filter.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"

namespace {

const str blanks(" \t\r\n");

str joined_name(const str& first, const str& last)
{
    return (first + str(" ") + last).trim(blanks);
}

// The names of the row's first and last name by the kind of row.
str first_name_of(const ldap_result_element& hit) REQUIRES(ctrl_run_mutex)
{
    if (hit.type == ldap_result_element::ldap_extension) return get_extension_value(hit.id, extensions_col::first_name);
    if (hit.type == ldap_result_element::ldap_address_book) return adrbook.get(hit.id, adrbook_col::first);
    return synced_contacts.get(hit.id, synced_contacts_col::first);
}

str last_name_of(const ldap_result_element& hit) REQUIRES(ctrl_run_mutex)
{
    if (hit.type == ldap_result_element::ldap_extension) return get_extension_value(hit.id, extensions_col::display_name);
    if (hit.type == ldap_result_element::ldap_address_book) return adrbook.get(hit.id, adrbook_col::name);
    return synced_contacts.get(hit.id, synced_contacts_col::name);
}

str cell_number(int account) REQUIRES(ctrl_run_mutex)
{
    const int row = cells.first_where(cells_col::user, str(account, 1));
    return row > 0 ? cells.get(row, cells_col::number) : str();
}

enum class attribute_kind { none, common_name, surname, given_name, telephone, mobile, company, object_class };

// Every entry is a person with a name and numbers; directory browsers list
// a book by (objectClass=*) and phones by one of these classes.
const char* const object_classes[] = {"top", "person", "organizationalPerson", "inetOrgPerson"};

// The attributes an empty list or "*" asks for (RFC 4511 4.5.1.8: all user
// attributes), by their names here.
const char* const all_user_attributes[] = {"objectClass", "cn", "sn", "givenName", "telephoneNumber", "mobile"};

attribute_kind kind_of(const str& attribute)
{
    if (attribute == "cn" || attribute == "commonName") return attribute_kind::common_name;
    if (attribute == "sn" || attribute == "surname") return attribute_kind::surname;
    if (attribute == "gn" || attribute == "givenName") return attribute_kind::given_name;
    if (attribute == "telephoneNumber") return attribute_kind::telephone;
    if (attribute == "mobile" || attribute == "mobileTelephoneNumber") return attribute_kind::mobile;
    if (attribute == "company") return attribute_kind::company;
    if (attribute.equals_nocase("objectClass")) return attribute_kind::object_class;
    return attribute_kind::none;
}

// The value an entry returns for an attribute (filters read a few of them
// differently, see ldap_attribute_value); empty when it has none.
str returned_value(const ldap_search_scope& scope, const ldap_result_element& hit, attribute_kind kind)
    REQUIRES(ctrl_run_mutex)
{
    const bool extension = hit.type == ldap_result_element::ldap_extension;
    const bool address_book = hit.type == ldap_result_element::ldap_address_book;
    switch (kind) {
    case attribute_kind::common_name:
        if (extension) return account_display_name(hit.id);
        return joined_name(first_name_of(hit), last_name_of(hit));
    case attribute_kind::surname:
        return last_name_of(hit);
    case attribute_kind::given_name:
        return first_name_of(hit);
    case attribute_kind::telephone:
        if (extension) return account_name(hit.id);
        if (address_book) return to_local_format(scope.domain, adrbook.get(hit.id, adrbook_col::number));
        return synced_contacts.get(hit.id, synced_contacts_col::number);
    case attribute_kind::mobile: {
        const str number = extension      ? cell_number(hit.id)
                           : address_book ? adrbook.get(hit.id, adrbook_col::mobile)
                                          : synced_contacts.get(hit.id, synced_contacts_col::mobile);
        return number.empty() ? number : to_local_format(scope.domain, number);
    }
    default:
        return str();
    }
}

// A hit being matched: its row and, for the domain's rows, the names read
// for filters when the domain's directory was last made.
struct filter_subject {
    const ldap_search_scope* scope;
    const ldap_result_element* hit;
    const struct directory_row* names;
};

// One row of the domain's extensions or shared address book with the names
// a filter reads, lower-cased once.
struct directory_row {
    ldap_result_element hit;
    str common_name;
    str surname;
    str given_name;
};

// What every search of a domain walks first: its extensions that may be
// listed and its shared address book, in row order, and each list's
// positions ordered by surname, for the filters that name a last name or
// its beginning. Made again when "users", "extensions" or "adrbook"
// changed since; one per domain searched.
struct domain_directory {
    uint64_t users_revision = 0;
    uint64_t extensions_revision = 0;
    uint64_t adrbook_revision = 0;
    bool made = false;
    std::vector<directory_row> rows[2];
    std::vector<int> by_surname[2];
};

std::map<int, domain_directory>& directories()
{
    static std::map<int, domain_directory>& all = *new std::map<int, domain_directory>;
    return all;
}

directory_row named_row(const ldap_result_element& hit) REQUIRES(ctrl_run_mutex)
{
    const str first = first_name_of(hit);
    const str last = last_name_of(hit);
    return directory_row{hit, joined_name(first, last).to_lower(), last.to_lower(), first.to_lower()};
}

const domain_directory& directory_of(int domain) REQUIRES(ctrl_run_mutex)
{
    // Directories of domains gone are let go when another is made.
    domain_directory& directory = directories()[domain];
    if (directory.made && directory.users_revision == users.revision() &&
        directory.extensions_revision == extensions.revision() && directory.adrbook_revision == adrbook.revision())
        return directory;
    std::erase_if(directories(), [&](const auto& entry) REQUIRES(ctrl_run_mutex) {
        return entry.first != domain && !domains.exists(entry.first);
    });
    const str domain_text(domain, 1);
    for (auto& list : directory.rows) list.clear();
    for (int row = users.first_where(users_col::domain, domain_text); row > 0; row = users.next_where(row, users_col::domain))
        if (is_extension(row) && users.get(row, users_col::visible) != "false")
            directory.rows[0].push_back(named_row(ldap_result_element(ldap_result_element::ldap_extension, row)));
    for (int row = adrbook.first_where(adrbook_col::domain, domain_text, adrbook_col::user, str()); row > 0;
         row = adrbook.next_where(row, adrbook_col::domain, adrbook_col::user))
        directory.rows[1].push_back(named_row(ldap_result_element(ldap_result_element::ldap_address_book, row)));
    for (int list = 0; list < 2; list++) {
        std::vector<int>& order = directory.by_surname[list];
        const std::vector<directory_row>& rows = directory.rows[list];
        order.resize(rows.size());
        for (size_t i = 0; i < rows.size(); i++) order[i] = int(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return rows[size_t(a)].surname < rows[size_t(b)].surname; });
    }
    directory.users_revision = users.revision();
    directory.extensions_revision = extensions.revision();
    directory.adrbook_revision = adrbook.revision();
    directory.made = true;
    return directory;
}

// Gives each comparison its attribute's kind, so that rows are not asked
// to compare names.
void resolve_attributes(ldap_filter& filter)
{
    if (filter.kind == ldap_filter::comparison) filter.attribute_code = int(kind_of(filter.attribute));
    for (ldap_filter& part : filter.parts) resolve_attributes(part);
}

// The comparison that every match must pass and that the surname order
// answers: the filter itself or a part of a top-level "and".
const ldap_filter* surname_key(const ldap_filter& filter)
{
    auto usable = [](const ldap_filter& f) {
        return f.kind == ldap_filter::comparison && f.attribute_code == int(attribute_kind::surname) &&
               (f.match == ldap_match::prefix || f.match == ldap_match::equality);
    };
    if (usable(filter)) return &filter;
    if (filter.kind == ldap_filter::all_of)
        for (const ldap_filter& part : filter.parts)
            if (usable(part)) return &part;
    return nullptr;
}

// The positions of a list whose surname the key admits, in row order.
std::vector<int> keyed_positions(const domain_directory& directory, int list, const ldap_filter& key)
{
    const std::vector<directory_row>& rows = directory.rows[list];
    const std::vector<int>& order = directory.by_surname[list];
    auto first = std::lower_bound(order.begin(), order.end(), key.assertion,
                                  [&](int at, const str& wanted) { return rows[size_t(at)].surname < wanted; });
    std::vector<int> positions;
    for (; first != order.end(); ++first) {
        const str& surname = rows[size_t(*first)].surname;
        const bool admitted = key.match == ldap_match::equality
                                  ? surname == key.assertion
                                  : ldap_compare_lowered(ldap_match::prefix, surname, key.assertion);
        if (!admitted) break;
        positions.push_back(*first);
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Only ldap_filter_match calls it, inside ldap_find_hits, which holds
// ctrl_run_mutex; a function pointer cannot carry that requirement.
bool read_for_filter(const void* subject, const ldap_filter& comparison, str& value) NO_THREAD_SAFETY_ANALYSIS
{
    const filter_subject& s = *static_cast<const filter_subject*>(subject);
    if (attribute_kind(comparison.attribute_code) == attribute_kind::object_class) {
        // Many values: the one asked for when the entry has it, so that an
        // equality finds it; else the most specific.
        value = str(object_classes[3]).to_lower();
        for (const char* name : object_classes)
            if (comparison.assertion == str(name).to_lower()) value = comparison.assertion;
        return true;
    }
    if (s.names) {
        switch (attribute_kind(comparison.attribute_code)) {
        case attribute_kind::common_name:
            value = s.names->common_name;
            return true;
        case attribute_kind::surname:
            value = s.names->surname;
            return true;
        case attribute_kind::given_name:
            value = s.names->given_name;
            return true;
        default:
            break;
        }
    }
    if (!ldap_attribute_value(*s.scope, *s.hit, comparison.attribute, value)) return false;
    value = value.to_lower();
    return true;
}

}  // namespace

bool ldap_attribute_value(const ldap_search_scope& scope, const ldap_result_element& hit, const str& attribute,
                          str& value)
{
    const bool extension = hit.type == ldap_result_element::ldap_extension;
    const attribute_kind kind = kind_of(attribute);
    switch (kind) {
    case attribute_kind::none:
        return false;
    case attribute_kind::company:
        if (!extension) return false;
        value = domains.get(scope.domain, domains_col::display);
        return true;
    case attribute_kind::object_class:
        // The most specific of the entry's classes.
        value = str(object_classes[3]);
        return true;
    case attribute_kind::common_name:
        // A filter sees an extension's two names, whatever it shows.
        value = extension ? joined_name(first_name_of(hit), last_name_of(hit)) : returned_value(scope, hit, kind);
        return true;
    case attribute_kind::mobile:
        if (extension) value = cell_number(hit.id);
        else if (hit.type == ldap_result_element::ldap_synced_contact) value = synced_contacts.get(hit.id, synced_contacts_col::mobile);
        else value = returned_value(scope, hit, kind);
        return true;
    default:
        value = returned_value(scope, hit, kind);
        return true;
    }
}

bool ldap_search_budget(int& counter, const rtimestamp& start)
{
    counter++;
    if (counter % ldap_budget_rows != 0) return true;
    return rtimestamp::now().ms_since(start) < ldap_budget_ms;
}

std::vector<ldap_result_element> ldap_find_hits(const ldap_search_scope& scope, const ldap_filter& given,
                                                uint32_t limit)
{
    ldap_filter filter = given;
    resolve_attributes(filter);
    std::vector<ldap_result_element> hits;
    int counter = 0;
    const rtimestamp start = rtimestamp::now();
    const str account_text(scope.account, 1);
    // Whether the walk goes on to the row: room left and time left.
    auto room = [&]() { return hits.size() < limit && ldap_search_budget(counter, start); };
    auto consider = [&](const ldap_result_element& hit, const directory_row* names) {
        const filter_subject subject{&scope, &hit, names};
        if (ldap_filter_match(filter, read_for_filter, &subject)) hits.push_back(hit);
    };
    const domain_directory& directory = directory_of(scope.domain);
    const ldap_filter* key = surname_key(filter);
    // The domain's lists: only the rows the key admits, when there is one;
    // a row it does not admit could not match.
    auto walk_domain_list = [&](int list) {
        const std::vector<directory_row>& rows = directory.rows[list];
        if (key) {
            for (int at : keyed_positions(directory, list, *key)) {
                if (!room()) return;
                consider(rows[size_t(at)].hit, &rows[size_t(at)]);
            }
            return;
        }
        for (const directory_row& row : rows) {
            if (!room()) return;
            consider(row.hit, &row);
        }
    };

    const bool bound_disabled = users.get(scope.account, users_col::disabled) == "true";
    if (get_extension_value(scope.account, extensions_col::include_local) != "false" && !bound_disabled) walk_domain_list(0);
    for (int row = adrbook.first_where(adrbook_col::user, account_text); row > 0 && room();
         row = adrbook.next_where(row, adrbook_col::user))
        consider(ldap_result_element(ldap_result_element::ldap_address_book, row), nullptr);
    walk_domain_list(1);
    for (int row = synced_contacts.first_where(synced_contacts_col::user, account_text); row > 0 && room();
         row = synced_contacts.next_where(row, synced_contacts_col::user))
        consider(ldap_result_element(ldap_result_element::ldap_synced_contact, row), nullptr);
    return hits;
}

std::map<str, ldap_return_object> ldap_entries(const ldap_search_scope& scope,
                                               const std::vector<ldap_result_element>& hits,
                                               const std::vector<str>& attributes)
{
    std::vector<std::pair<str, attribute_kind>> wanted;
    auto want = [&wanted](const str& attribute) {
        const attribute_kind kind = kind_of(attribute);
        // "company" is for filters only.
        if (kind != attribute_kind::none && kind != attribute_kind::company) wanted.emplace_back(attribute, kind);
    };
    bool all = attributes.empty();
    for (const str& attribute : attributes) {
        if (attribute == "*") all = true;
        else want(attribute);
    }
    if (all) {
        for (const char* attribute : all_user_attributes)
            if (std::none_of(wanted.begin(), wanted.end(),
                             [&](const auto& entry) { return entry.second == kind_of(str(attribute)); }))
                want(str(attribute));
    }
    std::map<str, ldap_return_object> entries;
    for (const ldap_result_element& hit : hits) {
        const str name = hit.type == ldap_result_element::ldap_extension
                             ? account_display_name(hit.id)
                             : joined_name(first_name_of(hit), last_name_of(hit));
        if (name.empty()) continue;
        ldap_return_object& entry = entries[name.to_lower()];
        entry.name = name;
        entry.dn = ldap_entry_dn(name, scope.base);
        for (const auto& [attribute, kind] : wanted) {
            if (kind == attribute_kind::object_class) {
                for (const char* object_class : object_classes) entry.attributes[attribute].insert(str(object_class));
                continue;
            }
            const str value = returned_value(scope, hit, kind);
            if (!value.empty()) entry.attributes[attribute].insert(value);
        }
    }
    return entries;
}
