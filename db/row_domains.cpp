// The domain of every table's rows; see row_domains.h.
#include "db/row_domains.h"

#include <utility>

#include "db/schema.h"
#include "db/table.h"

namespace {

struct table_rule {
    const table* rows;
    row_domain_rule rule;
};

// A table of db/table_list.h without its VANTREL_ROWS_ line is an unknown
// identifier here.
#define VANTREL_ROW_RULE(global, name, persistence, form, reading, group, columns) \
    table_rule{&table_access::whole(global), row_domain_rule VANTREL_ROWS_##global},

const std::vector<table_rule>& table_rules()
{
    static const std::vector<table_rule> rules = {VANTREL_TABLES(VANTREL_ROW_RULE)};
    return rules;
}
#undef VANTREL_ROW_RULE

// An owner chain is short (a leg, its call; a message, its account, its
// name): a longer one is a loop of hand-edited rows, and holds no domain.
constexpr int longest_chain = 4;

int row_id_of(const str& value)
{
    if (value.empty() || !value.is_number()) return 0;
    const int id = value.to_int();
    return id > 0 ? id : 0;
}

int domain_through(const table& rows, int id, const row_source& source, int depth) REQUIRES(ctrl_run_mutex)
{
    if (id <= 0 || depth > longest_chain || !source.exists(rows, id)) return 0;
    const row_domain_rule& rule = row_domain_rule_of(rows);
    switch (rule.owner) {
    case row_owner::installation:
        return 0;
    case row_owner::domain_row:
        return id;
    case row_owner::account_type: {
        const int account = source.account_of_type_row(rows, id);
        return account == 0 ? 0 : domain_through(table_access::whole(users), account, source, depth + 1);
    }
    case row_owner::linked:
        break;
    }
    if (rule.domain_column != nullptr) {
        const int domain = row_id_of(source.value(rows, id, str(rule.domain_column)));
        if (domain != 0) return domain;
    }
    if (rule.owner_column == nullptr) return 0;
    const int owner = row_id_of(source.value(rows, id, str(rule.owner_column)));
    return domain_through(*rule.owner_table, owner, source, depth + 1);
}

class tables_as_they_are : public row_source {
public:
    str value(const table& rows, int id, const str& column) const override REQUIRES(ctrl_run_mutex)
    {
        return rows.has_column(column) ? rows.get(id, column) : str();
    }
    bool exists(const table& rows, int id) const override REQUIRES(ctrl_run_mutex) { return rows.exists(id); }
    int account_of_type_row(const table& rows, int id) const override REQUIRES(ctrl_run_mutex)
    {
        return users.find(users_col::id, str(id, 1), users_col::type, rows.get_name());
    }
};

}  // namespace

const row_source& stored_rows()
{
    static const tables_as_they_are source;
    return source;
}

const row_domain_rule& row_domain_rule_of(const table& rows)
{
    static const row_domain_rule none;
    for (const table_rule& entry : table_rules())
        if (entry.rows == &rows) return entry.rule;
    return none;
}

int row_domain(const table& rows, int id, const row_source& source)
{
    return domain_through(rows, id, source, 0);
}

std::vector<placing_link> placing_links(const table& rows, int id, const std::map<str, str>& written)
{
    std::vector<placing_link> links;
    const row_domain_rule& rule = row_domain_rule_of(rows);
    const written_row after(rows, id, written);
    for (const auto& [column, value] : written) {
        const int named = row_id_of(value);
        if (named == 0) continue;
        if (rule.domain_column != nullptr && column == rule.domain_column)
            links.push_back({column, &table_access::whole(domains), named});
        else if (rule.owner_column != nullptr && column == rule.owner_column)
            links.push_back({column, rule.owner_table, named});
    }
    // An account holds the row of its type's table that its "id" names.
    if (&rows == &table_access::whole(users) && (written.count(str("id")) != 0 || written.count(str("type")) != 0)) {
        const int named = row_id_of(after.value(rows, id, str("id")));
        const str type = after.value(rows, id, str("type"));
        for (const table_rule& entry : table_rules()) {
            if (named == 0 || entry.rule.owner != row_owner::account_type || entry.rows->get_name() != type) continue;
            links.push_back({str("id"), entry.rows, named});
        }
    }
    return links;
}

str written_row::value(const table& rows, int id, const str& column) const
{
    if (&rows == &rows_ && id == id_) {
        const auto found = written_.find(column);
        if (found != written_.end()) return found->second;
    }
    return under_.value(rows, id, column);
}

bool written_row::exists(const table& rows, int id) const
{
    return (&rows == &rows_ && id == id_) || under_.exists(rows, id);
}

int written_row::account_of_type_row(const table& rows, int id) const
{
    return under_.account_of_type_row(rows, id);
}
