// The domain of every table's rows; see row_domains.h.
#include "db/row_domains.h"

#include <unordered_map>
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

// A table's rule with its column names as texts, found in one step: the
// domain of a call's leg is asked with every message about the call, and a
// walk of every table's rule with a text made for each column at each link
// of the chain cost more than the rest of the lookup.
struct indexed_rule {
    const row_domain_rule* rule;
    str domain_column;
    str owner_column;
};

const indexed_rule* indexed_rule_of(const table& rows)
{
    static const auto* index = [] {
        auto* by_table = new std::unordered_map<const table*, indexed_rule>;
        for (const table_rule& entry : table_rules()) {
            const row_domain_rule& rule = entry.rule;
            by_table->emplace(entry.rows, indexed_rule{&rule, rule.domain_column ? str(rule.domain_column) : str(),
                                                       rule.owner_column ? str(rule.owner_column) : str()});
        }
        return by_table;
    }();
    const auto found = index->find(&rows);
    return found == index->end() ? nullptr : &found->second;
}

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
    const indexed_rule* indexed = indexed_rule_of(rows);
    if (indexed == nullptr) return 0;
    const row_domain_rule& rule = *indexed->rule;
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
        const int domain = row_id_of(source.value(rows, id, indexed->domain_column));
        if (domain != 0) return domain;
    }
    if (rule.owner_column == nullptr) return 0;
    const int owner = row_id_of(source.value(rows, id, indexed->owner_column));
    return domain_through(*rule.owner_table, owner, source, depth + 1);
}

// The row id of a row file member "<folder>/<id>.xml" of the table.
int row_file_id(const table& rows, const str& path)
{
    const str folder = rows.get_name() + "/";
    if (rows.get_name().empty() || path.leftstr(folder.length()) != folder) return 0;
    const str name = path.midstr(folder.length());
    if (name.length() <= 4 || name.rightstr(4) != ".xml") return 0;
    const str number = name.leftstr(name.length() - 4);
    return number.is_number() && str(number.to_int(), 1) == number ? row_id_of(number) : 0;
}

}  // namespace

const row_source& stored_rows()
{
    static const row_source source;
    return source;
}

const row_domain_rule& row_domain_rule_of(const table& rows)
{
    static const row_domain_rule none;
    const indexed_rule* indexed = indexed_rule_of(rows);
    return indexed == nullptr ? none : *indexed->rule;
}

int row_domain(const table& rows, int id, const row_source& source)
{
    return domain_through(rows, id, source, 0);
}

std::vector<placing_link> placing_links(const table& rows, int id, const std::map<str, str>& written)
{
    std::vector<placing_link> links;
    const row_domain_rule& rule = row_domain_rule_of(rows);
    const row_source after(rows, id, written, stored_rows());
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

const std::map<str, str>* row_source::file_values(const table& rows, int id) const
{
    if (id <= 0 || rows.get_name().empty()) return nullptr;
    const str path = rows.get_name() + "/" + str(id, 1) + ".xml";
    const auto read = read_.find(path);
    if (read != read_.end()) return &read->second;
    const auto file = row_files_->find(path);
    if (file == row_files_->end()) return nullptr;
    std::map<str, str>& values = read_[path];
    rows.row_file_values(file->second, values);
    return &values;
}

str row_source::value(const table& rows, int id, const str& column) const
{
    if (values_ != nullptr && &rows == rows_ && id == id_) {
        const auto found = values_->find(column);
        if (found != values_->end()) return found->second;
    }
    if (under_ != nullptr) return under_->value(rows, id, column);
    if (row_files_ != nullptr) {
        const std::map<str, str>* values = file_values(rows, id);
        if (values == nullptr) return str();
        const auto found = values->find(column);
        return found == values->end() ? str() : found->second;
    }
    return rows.has_column(column) ? rows.get(id, column) : str();
}

bool row_source::exists(const table& rows, int id) const
{
    if (values_ != nullptr && &rows == rows_ && id == id_) return true;
    if (under_ != nullptr) return under_->exists(rows, id);
    if (row_files_ != nullptr) return file_values(rows, id) != nullptr;
    return rows.exists(id);
}

int row_source::account_of_type_row(const table& rows, int id) const
{
    if (under_ != nullptr) return under_->account_of_type_row(rows, id);
    if (row_files_ == nullptr) return users.find(users_col::id, str(id, 1), users_col::type, rows.get_name());
    if (!accounts_indexed_) {
        accounts_indexed_ = true;
        const table& accounts = table_access::whole(users);
        for (const auto& [path, content] : *row_files_) {
            const int account = row_file_id(accounts, path);
            if (account == 0) continue;
            const str type = value(accounts, account, str("type"));
            const int row = row_id_of(value(accounts, account, str("id")));
            if (row > 0 && accounts_of_type_rows_.count({type, row}) == 0)
                accounts_of_type_rows_[{type, row}] = account;
        }
    }
    const auto found = accounts_of_type_rows_.find({rows.get_name(), id});
    return found == accounts_of_type_rows_.end() ? 0 : found->second;
}
