// The write rules of the tenant tables, expanded from the schema's column
// list: a column of these tables without its writer and link is a macro
// call with too few arguments, so the build stops there.
#include "db/column_rules.h"

#include <vector>

#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/settings/settings.h"

namespace {

#define VANTREL_COLUMN_RULE(field, name, mark, writer, link) {name, column_writer::writer, column_link::link},
#define VANTREL_RULE_TABLE(table, columns)                                                               \
    constexpr column_rule table##_rules[] = {columns(VANTREL_COLUMN_RULE)};                              \
    static_assert(std::size(table##_rules) == std::size_t(table_columns<table##_col>::count),            \
                  "every column of a tenant table states who writes it");
VANTREL_RULE_TABLE(domains, VANTREL_DOMAINS_COLUMNS)
VANTREL_RULE_TABLE(users, VANTREL_USERS_COLUMNS)
VANTREL_RULE_TABLE(trunks, VANTREL_TRUNKS_COLUMNS)
VANTREL_RULE_TABLE(dial_plan, VANTREL_DIAL_PLAN_COLUMNS)
VANTREL_RULE_TABLE(dial_plan_entry, VANTREL_DIAL_PLAN_ENTRY_COLUMNS)
#undef VANTREL_RULE_TABLE
#undef VANTREL_COLUMN_RULE

struct table_rules {
    const char* table;
    std::span<const column_rule> rules;
};
constexpr table_rules tenant_tables[] = {
    {"domains", domains_rules},     {"users", users_rules},
    {"trunks", trunks_rules},       {"dial_plan", dial_plan_rules},
    {"dial_plan_entry", dial_plan_entry_rules},
};

// The mark of left-out secrets, in whichever table holds it.
constexpr column_rule left_out_mark_rule{table::left_out_secrets_column, column_writer::archive, column_link::no_link};

// The columns that name a file the server made are the server's in every
// table, whichever role asks.
const column_rule* file_column_rule(const str& table, const str& column)
{
    static const std::vector<column_rule> rules = [] {
        std::vector<column_rule> made;
        for (const row_file_column& entry : row_file_columns())
            made.push_back({entry.column, column_writer::server, column_link::no_link});
        return made;
    }();
    const std::span<const row_file_column> columns = row_file_columns();
    for (std::size_t i = 0; i < columns.size(); i++)
        if (table == columns[i].table && column == columns[i].column) return &rules[i];
    return nullptr;
}

int rank(writer_role role)
{
    return int(role);
}

}  // namespace

std::span<const column_rule> column_rules_of(const str& table)
{
    for (const table_rules& entry : tenant_tables)
        if (table == entry.table) return entry.rules;
    return {};
}

const column_rule* find_column_rule(const str& table, const str& column)
{
    for (const column_rule& rule : column_rules_of(table))
        if (column == rule.column) return &rule;
    if (const column_rule* file_rule = file_column_rule(table, column)) return file_rule;
    if (column == left_out_mark_rule.column) return &left_out_mark_rule;
    return nullptr;
}

const char* writer_refusal(writer_role role, column_writer writer)
{
    switch (writer) {
    case column_writer::user:
        return nullptr;
    case column_writer::domain_admin:
        return rank(role) >= rank(writer_role::domain_admin) ? nullptr : "only an administrator may change it";
    case column_writer::caller_id:
        if (rank(role) >= rank(writer_role::system_admin)) return nullptr;
        if (role == writer_role::domain_admin && ctrl_read_registry(setting::ani_dom_admin) == "true") return nullptr;
        return "only a system administrator may give caller numbers here";
    case column_writer::system_admin:
        return rank(role) >= rank(writer_role::system_admin) ? nullptr : "only a system administrator may change it";
    case column_writer::super_admin:
        return role == writer_role::super_admin ? nullptr : "only the super administrator may change it";
    case column_writer::server:
        return "the server keeps it";
    case column_writer::archive:
        return "only the server changes this value, once the secret is set again";
    }
    return "the server keeps it";
}
