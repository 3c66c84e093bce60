// The LDAP directory: the four walks of a search and the values of the rows
// they find. A search reads only its own domain's and account's rows,
// through the tables' value indexes.
#include "integrations/ldap/ldap_search.h"

#include "db/schema.h"
#include "integrations/ldap/ldap_filter.h"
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
    if (hit.type == ldap_result_element::ldap_extension) return get_extension_value(hit.id, str("first_name"));
    if (hit.type == ldap_result_element::ldap_address_book) return adrbook.get(hit.id, str("first"));
    return synced_contacts.get(hit.id, str("first"));
}

str last_name_of(const ldap_result_element& hit) REQUIRES(ctrl_run_mutex)
{
    if (hit.type == ldap_result_element::ldap_extension) return get_extension_value(hit.id, str("display_name"));
    if (hit.type == ldap_result_element::ldap_address_book) return adrbook.get(hit.id, str("name"));
    return synced_contacts.get(hit.id, str("name"));
}

str cell_number(int account) REQUIRES(ctrl_run_mutex)
{
    const int row = cells.first_where(str("user"), str(account, 1));
    return row > 0 ? cells.get(row, str("number")) : str();
}

enum class attribute_kind { none, common_name, surname, given_name, telephone, mobile, company };

attribute_kind kind_of(const str& attribute)
{
    if (attribute == "cn" || attribute == "commonName") return attribute_kind::common_name;
    if (attribute == "sn" || attribute == "surname") return attribute_kind::surname;
    if (attribute == "gn" || attribute == "givenName") return attribute_kind::given_name;
    if (attribute == "telephoneNumber") return attribute_kind::telephone;
    if (attribute == "mobile" || attribute == "mobileTelephoneNumber") return attribute_kind::mobile;
    if (attribute == "company") return attribute_kind::company;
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
        if (address_book) return to_local_format(scope.domain, adrbook.get(hit.id, str("number")));
        return synced_contacts.get(hit.id, str("number"));
    case attribute_kind::mobile: {
        const str number = extension      ? cell_number(hit.id)
                           : address_book ? adrbook.get(hit.id, str("mobile"))
                                          : synced_contacts.get(hit.id, str("mobile"));
        return number.empty() ? number : to_local_format(scope.domain, number);
    }
    default:
        return str();
    }
}

struct filter_subject {
    const ldap_search_scope* scope;
    const ldap_result_element* hit;
};

// Only ldap_filter_match calls it, inside ldap_find_hits, which holds
// ctrl_run_mutex; a function pointer cannot carry that requirement.
bool read_for_filter(const void* subject, const str& attribute, str& value) NO_THREAD_SAFETY_ANALYSIS
{
    const filter_subject& s = *static_cast<const filter_subject*>(subject);
    return ldap_attribute_value(*s.scope, *s.hit, attribute, value);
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
        value = domains.get(scope.domain, str("display"));
        return true;
    case attribute_kind::common_name:
        // A filter sees an extension's two names, whatever it shows.
        value = extension ? joined_name(first_name_of(hit), last_name_of(hit)) : returned_value(scope, hit, kind);
        return true;
    case attribute_kind::mobile:
        if (extension) value = cell_number(hit.id);
        else if (hit.type == ldap_result_element::ldap_synced_contact) value = synced_contacts.get(hit.id, str("mobile"));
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

std::vector<ldap_result_element> ldap_find_hits(const ldap_search_scope& scope, const ldap_filter& filter,
                                                uint32_t limit)
{
    std::vector<ldap_result_element> hits;
    int counter = 0;
    const rtimestamp start = rtimestamp::now();
    const str domain_text(scope.domain, 1);
    const str account_text(scope.account, 1);
    // Whether the walk goes on to the row: room left and time left.
    auto room = [&]() { return hits.size() < limit && ldap_search_budget(counter, start); };
    auto consider = [&](ldap_result_element hit) REQUIRES(ctrl_run_mutex) {
        const filter_subject subject{&scope, &hit};
        if (ldap_filter_match(filter, read_for_filter, &subject)) hits.push_back(hit);
    };

    if (get_extension_value(scope.account, str("include_local")) != "false") {
        const bool bound_disabled = users.get(scope.account, str("disabled")) == "true";
        for (int row = users.first_where(str("domain"), domain_text); row > 0 && room();
             row = users.next_where(row, str("domain"))) {
            if (bound_disabled || !is_extension(row) || users.get(row, str("visible")) == "false") continue;
            consider(ldap_result_element(ldap_result_element::ldap_extension, row));
        }
    }
    for (int row = adrbook.first_where(str("user"), account_text); row > 0 && room();
         row = adrbook.next_where(row, str("user")))
        consider(ldap_result_element(ldap_result_element::ldap_address_book, row));
    for (int row = adrbook.first_where(str("domain"), domain_text, str("user"), str()); row > 0 && room();
         row = adrbook.next_where(row, str("domain"), str("user")))
        consider(ldap_result_element(ldap_result_element::ldap_address_book, row));
    for (int row = synced_contacts.first_where(str("user"), account_text); row > 0 && room();
         row = synced_contacts.next_where(row, str("user")))
        consider(ldap_result_element(ldap_result_element::ldap_synced_contact, row));
    return hits;
}

std::map<str, ldap_return_object> ldap_entries(const ldap_search_scope& scope,
                                               const std::vector<ldap_result_element>& hits,
                                               const std::vector<str>& attributes)
{
    std::vector<std::pair<str, attribute_kind>> wanted;
    for (const str& attribute : attributes) {
        const attribute_kind kind = kind_of(attribute);
        // "company" is for filters only.
        if (kind != attribute_kind::none && kind != attribute_kind::company) wanted.emplace_back(attribute, kind);
    }
    std::map<str, ldap_return_object> entries;
    for (const ldap_result_element& hit : hits) {
        const str name = hit.type == ldap_result_element::ldap_extension
                             ? account_display_name(hit.id)
                             : joined_name(first_name_of(hit), last_name_of(hit));
        if (name.empty()) continue;
        ldap_return_object& entry = entries[name.to_lower()];
        entry.name = name;
        for (const auto& [attribute, kind] : wanted) {
            const str value = returned_value(scope, hit, kind);
            if (!value.empty()) entry.attributes[attribute].insert(value);
        }
    }
    return entries;
}
