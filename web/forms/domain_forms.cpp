// Domain settings, names and the working domain of an administrator.
#include "web/forms/domain_forms.h"

#include <optional>
#include <vector>

#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/domain_numbers.h"
#include "runtime/log/log.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/row_ownership.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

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

void edit_domain_form(http_request& connection)
{
    const int domain = connection.domain;
    if (domain <= 0 || !domains.exists(domain)) return;
    const std::optional<writer_role> role = form_writer_role(connection);
    if (!role) return;
    // The fields come in ascending name order, so of two fields naming one
    // column the later name is stored last. A change the role may not make,
    // or a value naming another domain's row, refuses the whole form: a
    // half-saved page would look saved.
    std::vector<std::pair<domains_col, str>> changes;
    for (const auto& [name, value] : connection.args) {
        const str column = named_column(name);
        const auto writable = domains.column_named(column);
        if (column.empty() || !writable) continue;
        if (const char* refusal = row_change_refusal(*role, str("domains"), domain, column, value, domain)) {
            refuse_field(form_session(connection), domain, column, str(refusal));
            return;
        }
        // A length in seconds is digits; empty keeps its meaning of none.
        if (*writable == domains_col::max_mb_duration && !value.empty() && (!value.is_number() || value.to_int() < 0)) {
            refuse_field(form_session(connection), domain, column,
                         str("give the longest message in seconds, as digits (0: no limit)"));
            return;
        }
        changes.emplace_back(*writable, value);
    }
    bool row_changed = false;
    bool country_changed = false;
    for (const auto& [column, value] : changes) {
        if (domains.get(domain, column) == value) continue;
        if (column == domains_col::country_code) country_changed = true;
        domains.set(domain, column, value, false, true);
        row_changed = true;
    }
    if (row_changed && !domains.write_row(domain, true)) tell_not_saved(connection, str("The domain"));
    if (country_changed) normalize_domain_numbers(domain, true);
}

void delete_domain_name_form(http_request& connection)
{
    const str value = form_field(connection, "domaindel");
    // A name deletes that one name; an unknown name deletes nothing, never
    // the domain that the "localhost" fall-back would find.
    const int alias = value.is_number() ? value.to_int() : domain_alias.find(domain_alias_col::name, value.to_lower());
    if (alias <= 0 || !domain_alias.exists(alias)) return;
    // A name of a domain the super administrator hid is, for another
    // system administrator, a name of nothing.
    if (domain_hidden_from(form_session(connection).role(),
                           domain_alias.get(alias, domain_alias_col::domain).to_int()))
        return;
    delete_domain_alias(alias);
}

namespace {

// Entering a domain the super administrator has hidden, or opening it for
// editing, is to the other system administrators what entering one that is
// not there is: nothing happens, and the session stays where it was.
bool refused_hidden_domain(http_request& connection, int domain) REQUIRES(ctrl_run_mutex)
{
    return !domains.exists(domain) || domain_hidden_from(form_session(connection).role(), domain);
}

}  // namespace

void go_to_domain_form(http_request& connection)
{
    const str value = form_field(connection, "gotodomain");
    int domain = value.to_int();
    if (!domains.exists(domain)) {
        domain = find_domain(value);
        if (!domains.exists(domain)) return;
    }
    session& web_session = form_session(connection);
    if (refused_hidden_domain(connection, domain)) return;
    web_session.variables[str("domain")] = str(domain, 1);
    web_session.variables[str("id")] = str();
    connection.domain = domain;
    connection.user = 0;
}

void domain_edit_form(http_request& connection)
{
    const int domain = form_field(connection, "domainedit").to_int();
    if (refused_hidden_domain(connection, domain)) return;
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
}
