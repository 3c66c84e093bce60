// The language of sessions and the template fields of the logged-in account.
#include "web/server/session_language.h"

#include "db/schema.h"
#include "db/table_by_name.h"
#include "pbx/accounts/domain_reader.h"
#include "web/server/session.h"

namespace {

// Tables a template may name for the three-field form. Account types and
// the domain: what a page about an account shows. The extensions table (with
// its passwords) is read only as the account's own type row.
const char* const template_tables[] = {"users",  "domains",  "hunts", "attendants",   "acds",    "conferences",
                                       "hoots",  "ivrnodes", "orbits", "callingcards", "srvflags", "autocallback",
                                       "trunks", "dial_plan", "adrbook"};

// A row of a domain the super administrator hid from the reader reads as a
// missing one: empty.
str column_of(const session& reader, const str& table_name, int row, const str& column) REQUIRES(ctrl_run_mutex)
{
    if (row < 1 || column.empty()) return str();
    table& source = find_table(table_name);
    if (&source == &unknown_table || source.is_encrypted(column)) return str();
    if (!domain_reader(reader.role()).reaches_row(source, row)) return str();
    return source.get(row, column);
}

}  // namespace

void choose_language(const str& list, str& language)
{
    const str blanks(" \t\r\n");
    const str first = list.word(0, blanks);
    if (first.empty()) return;
    for (int i = 0;; i++) {
        const str entry = list.word(i, blanks);
        if (entry.empty()) break;
        if (entry == language) return;
    }
    language = first;
}

bool session_lang_is(const str& session_id, const str& code)
{
    const auto found = http_sessions.find(session_id);
    const str language = found == http_sessions.end() ? str() : found->second.variable("lang");
    return language.empty() ? code == "en" : language == code;
}

str get_session_field(session& web_session, const str& field)
{
    const str first = field.field(0, ':');
    const str column = field.field(1, ':');
    const str variable = field.field(2, ':');
    if (first.empty() || column.empty()) return str();
    if (variable.empty()) {
        const int account = web_session.variable("id").to_int();
        if (account < 1) return str();
        const str type_table = users.get(account, users_col::type);
        if (type_table.empty()) return str();
        return column_of(web_session, type_table, users.get(account, users_col::id).to_int(), column);
    }
    if (!is_table_name(first, template_tables)) return str();
    const auto row = web_session.variables.find(variable);
    return column_of(web_session, first, row == web_session.variables.end() ? 0 : row->second.to_int(), column);
}

bool may_access_files(const http_request&)
{
    return false;
}

void ssi_list_profiles(session&)
{
}
