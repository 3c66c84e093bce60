// Domain settings, names and the working domain of an administrator.
#include "web/forms/domain_forms.h"

#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_numbers.h"
#include "runtime/settings/settings.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/row_ownership.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

// The limits the system sets for a domain: no form of the domain writes the
// first four, and a domain's own administrator none of them.
bool is_fixed_limit(const str& column)
{
    return column == "max_accounts" || column == "max_extensions" || column == "max_calls" ||
           column == "max_regs";
}

bool is_system_limit(const str& column)
{
    return column.length() > 4 && column.leftstr(4) == "max_";
}

// The column a field names: its whole name, or the part after the first
// run of colons (a page may prefix a field to keep it apart).
str named_column(const str& name)
{
    str parts[2];
    int count = 0;
    for (int i = 0; i < name.length() && count < 2;) {
        if (name[i] == ':') {
            i++;
            continue;
        }
        int end = i;
        while (end < name.length() && name[end] != ':') end++;
        parts[count++] = name.midstr(i, end - i);
        i = end;
    }
    // A name that begins with a colon and has no second colon names
    // nothing: its one part is a prefix without a column.
    if (count == 1 && !name.empty() && name[0] == ':') return str();
    return count == 2 ? parts[1] : parts[0];
}

}  // namespace

bool domain_column_writable(const http_request& connection, const str& column)
{
    if (column.empty() || !domains.column_named(column) || is_fixed_limit(column)) return false;
    // The primary name must stay one of the domain's alias rows; names
    // change through the alias forms only.
    if (column == "name") return false;
    if (form_is_admin(connection)) return true;
    if (!administers_request_domain(connection)) return false;
    if (is_system_limit(column) || column == "credit") return false;
    if (column == "ani") return ctrl_read_registry(setting::ani_dom_admin) == "true";
    return true;
}

void edit_domain_form(http_request& connection)
{
    const int domain = connection.domain;
    if (domain <= 0 || !domains.exists(domain)) return;
    bool row_changed = false;
    bool country_changed = false;
    // The fields come in ascending name order, so of two fields naming one
    // column the later name is stored last.
    for (const auto& [name, value] : connection.args) {
        const str column = named_column(name);
        if (!domain_column_writable(connection, column)) continue;
        const domains_col writable = *domains.column_named(column);
        if (writable == domains_col::country_code && domains.get(domain, writable) != value) country_changed = true;
        domains.set(domain, writable, value, false, true);
        row_changed = true;
    }
    if (row_changed) domains.write_row(domain, true);
    if (country_changed) normalize_domain_numbers(domain, true);
    config_changed();
}

void delete_domain_name_form(http_request& connection)
{
    const str value = form_field(connection, "domaindel");
    if (value.is_number()) {
        const int alias = value.to_int();
        if (domain_alias.exists(alias)) delete_domain_alias(alias);
    } else {
        // A name deletes that one name; an unknown name deletes nothing,
        // never the domain that the "localhost" fall-back would find.
        const int alias = domain_alias.find(domain_alias_col::name, value.to_lower());
        if (alias != 0) delete_domain_alias(alias);
    }
    config_changed();
}

void go_to_domain_form(http_request& connection)
{
    const str value = form_field(connection, "gotodomain");
    int domain = value.to_int();
    if (!domains.exists(domain)) {
        domain = find_domain(value);
        if (!domains.exists(domain)) return;
    }
    session& web_session = form_session(connection);
    web_session.variables[str("domain")] = str(domain, 1);
    web_session.variables[str("id")] = str();
    connection.domain = domain;
    connection.user = 0;
}

void domain_edit_form(http_request& connection)
{
    const int domain = form_field(connection, "domainedit").to_int();
    const str domain_text(domain, 1);
    session& web_session = form_session(connection);
    web_session.variables[str("domain")] = domain_text;
    connection.domain = domain;
    connection.user = 0;
    const str primary = domains.get(domain, domains_col::name);
    web_session.variables[str("primary_name")] = primary;
    str others;
    for (int alias : domain_alias.select(domain_alias_col::domain, domain_text)) {
        const str name = domain_alias.get(alias, domain_alias_col::name);
        if (name == primary) continue;
        if (!others.empty()) others += ' ';
        others += name;
    }
    web_session.variables[str("alias_name")] = others;
    config_changed();
}
