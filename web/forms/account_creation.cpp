// The "addacc" form, and account creation and CSV import and update for
// the form and the REST interface.
#include "web/forms/account_creation.h"

#include <map>
#include <memory>
#include <vector>

#include "core/text/csv_fields.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/passwords.h"
#include "pbx/presence/account_mails.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/random_credentials.h"
#include "core/text/csv_delimiter.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/long_job.h"
#include "web/forms/selected_rows.h"
#include "web/pages/setting_words.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

const str& blank_set()
{
    static const str set(" \t\r\n");
    return set;
}

int new_account(account_requester& requester, int domain, const std::list<str>& names, const str& type)
    REQUIRES(ctrl_run_mutex)
{
    requester.variables[str("id")] = str();
    requester.variables[str("domain")] = str(domain, 1);
    return setup_account(requester, names, type);
}

// Dial plans and button lists are named in the lists; only those of the
// domain the accounts are made in count.
str dial_plan_id(int domain, const str& name) REQUIRES(ctrl_run_mutex)
{
    return str(dial_plan.find(dial_plan_col::name, name, dial_plan_col::domain, str(domain, 1)), 1);
}

str button_list_id(int domain, const str& name) REQUIRES(ctrl_run_mutex)
{
    return str(button_lists.find(button_lists_col::name, name, button_lists_col::domain, str(domain, 1)), 1);
}

const char* const unknown_type_refusal =
    "the type names no kind of account: write it as the account list's Type box names it, such as Extension, "
    "Hunt group or Call queue";

struct csv_header {
    char separator = ';';
    std::vector<str> columns;
    int type_column = -1;
    int alias_column = -1;
    str language;  // of the page the list came from
};

// The New account form names some settings otherwise than their columns;
// a list may use either name.
str column_of_form_name(const str& name)
{
    static const struct {
        const char* field;
        const char* column;
    } form_names[] = {
        {"last_name", "display_name"},
        {"cell", "cell_dis"},
        {"email", "email_address"},
        {"dialplan", "dial_plan"},
    };
    for (const auto& form_name : form_names)
        if (name == form_name.field) return str(form_name.column);
    return name;
}

// The header's names as the pages give them: "Type" and "Number" for
// "type" and "alias", a setting's label for its column.
str column_of_page_words(const str& name, const str& language)
{
    const str typed = name.trim(blank_set()).to_lower();
    if (typed == "type" || typed == translate_or_empty(str("dom_accounts.htm"), str("type"), language).to_lower())
        return str("type");
    for (const char* entry : {"number", "other_names"})
        if (typed == translate_or_empty(str("dom_accounts.htm"), str(entry), str("en")).to_lower() ||
            typed == translate_or_empty(str("dom_accounts.htm"), str(entry), language).to_lower())
            return str("alias");
    return setting_named(str(), name, language);
}

csv_header read_header(str& text, bool trim_names, const str& language)
{
    csv_header header;
    header.separator = csv_delimiter(text);
    header.language = language;
    for (str name : csv_read_fields(csv_read_line(text, header.separator), header.separator)) {
        if (trim_names) name = name.trim(blank_set());
        name = column_of_form_name(name);
        // The update takes its names as written: one with blanks around it
        // names no setting, not even by its label.
        if (trim_names || name == name.trim(blank_set())) name = column_of_page_words(name, language);
        // A name given twice: "type" and "alias" come from the later column.
        if (name == "type") header.type_column = int(header.columns.size());
        if (name == "alias") header.alias_column = int(header.columns.size());
        header.columns.push_back(name);
    }
    return header;
}

std::vector<str> read_record(str& record, const csv_header& header)
{
    std::vector<str> fields(header.columns.size());
    for (size_t i = 0; i < fields.size() && !record.empty(); i++) fields[i] = csv_formula_unescape(csv_read_field(record, header.separator));
    return fields;
}

str field_at(const std::vector<str>& fields, int column)
{
    return column < 0 ? str() : fields[column];
}

// One record after the header: its fields in header order, its type and
// its aliases; complete when it names a type and at least one alias and
// holds no line break. line is where it starts in the text (the header is
// line 1); lines how many lines of the text it took.
struct csv_record {
    std::vector<str> fields;
    str type;
    std::list<str> names;
    bool complete = false;
    bool blank = false;
    int line = 1;
    int lines = 1;
};

// The next record of the text; blank and incomplete records come back
// incomplete (a blank one marked so), so that the job passes over the first
// and refuses the second by name. False at the end of the text.
bool next_record(str& rest, const csv_header& header, csv_record& record)
{
    if (rest.empty()) return false;
    str line = csv_read_line(rest, header.separator);
    record.line += record.lines;
    record.lines = 1;
    for (int i = 0; i < line.length(); i++)
        if (line[i] == '\n') record.lines++;
    record.fields = read_record(line, header);
    record.type = field_at(record.fields, header.type_column);
    // The kind as the account list's Type box names it ("Extension") is
    // the kind of its table ("extensions").
    const str kind = account_type_named(record.type, header.language);
    if (!kind.empty()) record.type = kind;
    record.names = split_list(field_at(record.fields, header.alias_column), ' ');
    record.blank = true;
    for (const str& field : record.fields) record.blank = record.blank && field.trim(blank_set()).empty();
    record.complete = !record.type.empty() && !record.names.empty() && record.lines == 1;
    return true;
}

// Why a record that is not blank makes or changes no account, with the
// name the job's outcome gives it: its first alias, else its line.
void refuse_incomplete(int domain, const csv_record& record) REQUIRES(ctrl_run_mutex)
{
    const str label = record.names.empty() ? str::sprintf("line %d", str::make_arg(record.line)) : record.names.front();
    str reason;
    if (record.lines > 1)
        reason = str::sprintf("a quote opens a field of this row and is not closed on its line, so %d more %S "
                              "went into that field; no account value holds a line break: close or remove the "
                              "quote and send those rows again",
                              str::make_arg(record.lines - 1), str::make_arg(record.lines == 2 ? "line" : "lines"));
    else if (record.type.empty())
        reason = str("the row gives no type");
    else
        reason = str("the row gives no alias");
    job_refuse_row(domain, label, reason);
}

// The rows of the list after its header: blank lines are no rows, so that
// the rows made, refused and there already add up to the count.
int count_records(str rest, const csv_header& header)
{
    int count = 0;
    csv_record record;
    while (next_record(rest, header, record))
        if (!record.blank) count++;
    return count;
}

// The record's names as the job's outcome gives them ("210/2100").
str record_label(const csv_record& record)
{
    str names;
    for (const str& name : record.names) names += (names.empty() ? str() : str("/")) + name;
    return names;
}

// One column of a record on the account: a "users" column first, else one
// of the type's table. through_fields stores extension columns with their
// side effects (the import); the update writes the row directly.
void store_column(account_requester::rights level, int account, int domain, const str& type, int row,
                  const str& column, const str& value, bool through_fields) REQUIRES(ctrl_run_mutex)
{
    if (const auto users_column = users.column_named(column)) {
        // The columns that tie the row to its domain, type and names are the
        // server's (account set-up alone writes them), so no list moves an
        // account into another domain.
        const str stored = *users_column == users_col::dial_plan ? dial_plan_id(domain, value) : value;
        if (!account_value_allowed(level, account, column, stored)) return;
        users.set(account, *users_column, stored, true);
        return;
    }
    table& type_table = find_table(type);
    if (!type_table.has_column(column)) return;
    const bool extension = type == "extensions";
    if (column != "profile" && !account_value_allowed(level, account, column, value)) return;
    if (extension && column == "profile") {
        type_table.set(row, column, button_list_id(domain, value), true);
    } else if (extension && through_fields) {
        set_extension_value(account, column, value);
    } else {
        type_table.set(row, column, value, true);
    }
}

// Every column of the record but "type" and "alias" on the account's row.
void store_record(account_requester::rights level, int account, int domain, int row, const csv_header& header,
                  const csv_record& record, bool through_fields) REQUIRES(ctrl_run_mutex)
{
    for (size_t i = 0; i < record.fields.size(); i++) {
        if (int(i) == header.type_column || int(i) == header.alias_column) continue;
        const str& column = header.columns[i];
        if (column == "type" || column == "alias") continue;
        store_column(level, account, domain, record.type, row, column, record.fields[i], through_fields);
    }
}

// Tells the one who asks why nothing was written: "write_refused" holds
// "<column>: <reason>" for the page or the REST answer.
void refuse_write(account_requester& requester, int domain, const str& column, const str& reason)
{
    requester.variables[str("write_refused_column")] = column;
    requester.variables[str("write_refused")] = reason;
    log_form(log_category::APP, 4, domain,
             str::sprintf("Accounts not written: %s: %s", str::make_arg(column), str::make_arg(reason)));
}

// Why account set-up made no account of the names, from what it noted on
// the requester.
const char* names_refusal(const account_requester& requester)
{
    if (requester.variable("no_permission") == "true") return "you may not create accounts in this domain";
    if (requester.variable("invalid_user_type") == "true") return unknown_type_refusal;
    if (requester.variable("user_exists") == "true")
        return "the number is already taken, here or by another domain, or is not one you may give";
    return "give a number or name made of letters, digits, dots, dashes or underscores";
}

// A list's column as its records' accounts take it.
enum class list_column : unsigned char { kept_aside, users_row, type_row, ignored };

// The use of each header column for accounts of one type: "type" and
// "alias" are the record's own, then a "users" column, then one of the
// type's table; the import ignores any other.
std::vector<list_column> column_uses(const csv_header& header, const str& type) REQUIRES(ctrl_run_mutex)
{
    std::vector<list_column> uses(header.columns.size(), list_column::ignored);
    const table& type_table = find_table(type);
    for (size_t i = 0; i < uses.size(); i++) {
        const str& column = header.columns[i];
        if (int(i) == header.type_column || int(i) == header.alias_column || column == "type" || column == "alias")
            uses[i] = list_column::kept_aside;
        else if (users.column_named(column))
            uses[i] = list_column::users_row;
        else if (type_table.has_column(column))
            uses[i] = list_column::type_row;
    }
    return uses;
}

// Why the record's account takes none of it: a column of its type's row
// given a value that column never takes (a word outside its fixed list, a
// password or PIN the policy refuses), named by the setting's label. Empty
// when every value is one its column takes.
str record_value_refusal(const csv_header& header, const csv_record& record) REQUIRES(ctrl_run_mutex)
{
    const std::vector<list_column> uses = column_uses(header, record.type);
    for (size_t i = 0; i < record.fields.size() && i < uses.size(); i++) {
        if (uses[i] != list_column::type_row) continue;
        const str refusal = type_value_refusal(record.type, header.columns[i], record.fields[i]);
        if (!refusal.empty()) return setting_label(record.type, header.columns[i], header.language) + ": " + refusal;
    }
    return str();
}

// Whether a record of the list names a row another domain owns (by id: a
// location; plans and button lists come by name within the domain),
// checked before any account is made or changed, so that such a list
// leaves every row as it was; a record whose own values its columns never
// take is refused alone when its turn comes (record_value_refusal). A column above the requester's rights (an exported list
// carries the account's place and its credit) is passed over when stored,
// as before. The columns that no record's account has are ignored by the
// import and named in the requester's "import_ignored".
bool list_refused(account_requester& requester, int domain, const str& text, bool new_accounts)
    REQUIRES(ctrl_run_mutex)
{
    const writer_role role = requester_role(requester.level);
    str rest = text;
    const csv_header header = read_header(rest, new_accounts, requester.variable("lang"));
    // The rule of each header column once, not once a record: a list of a
    // hundred thousand accounts is read here before its job starts. Columns
    // that name no row, or that the requester may not write (they are passed
    // over when stored), need no look at the records.
    std::vector<column_link> links(header.columns.size(), column_link::no_link);
    bool all_users_columns = true;
    for (size_t i = 0; i < header.columns.size(); i++) {
        const str& column = header.columns[i];
        if (!users.column_named(column) && column != "type" && column != "alias") all_users_columns = false;
        const column_rule* rule = find_column_rule(str("users"), column);
        if (rule == nullptr || writer_refusal(role, rule->writer) != nullptr) continue;
        links[i] = rule->link;
        all_users_columns = all_users_columns && rule->link == column_link::no_link;
    }
    if (all_users_columns) return false;
    // The uses for the type of the record before: lists are mostly of one type.
    str uses_type;
    std::vector<list_column> uses;
    std::vector<bool> used(header.columns.size(), false);
    std::vector<bool> ignored(header.columns.size(), false);
    csv_record record;
    while (next_record(rest, header, record)) {
        for (size_t i = 0; i < record.fields.size() && i < links.size(); i++) {
            if (links[i] == column_link::no_link) continue;
            const str& column = header.columns[i];
            const str stored = column == "dial_plan" ? dial_plan_id(domain, record.fields[i]) : record.fields[i];
            if (const char* refusal = linked_row_refusal(links[i], stored, domain)) {
                refuse_write(requester, domain, column, str(refusal));
                return true;
            }
        }
        if (!record.complete || !is_account_type_name(record.type)) continue;
        if (record.type != uses_type) {
            uses = column_uses(header, record.type);
            uses_type = record.type;
        }
        for (size_t i = 0; i < record.fields.size(); i++) {
            if (uses[i] == list_column::ignored) {
                ignored[i] = true;
                continue;
            }
            used[i] = true;
        }
    }
    // A column some records' type has and others' not is used, not ignored.
    str names;
    for (size_t i = 0; i < header.columns.size(); i++) {
        if (!ignored[i] || used[i]) continue;
        names += (names.empty() ? str() : str(", ")) + header.columns[i];
    }
    if (!names.empty()) {
        requester.variables[str("import_ignored")] = names;
        log_form(log_category::APP, 4, domain,
                 str::sprintf("Columns of the account list that no account has, ignored: %s", str::make_arg(names)));
    }
    return false;
}

void create_extension(int domain, const account_request& request, account_requester& requester)
    REQUIRES(ctrl_run_mutex)
{
    // A dial plan or location of another domain would route this account's
    // calls by that tenant's rules or give its address to the emergency
    // service: the extension is not made.
    for (const auto& [column, value] : {std::pair<const char*, const str&>("dial_plan", request.dialplan),
                                        {"location", request.location}}) {
        if (const char* refusal =
                column_write_refusal(requester_role(requester.level), str("users"), str(column), value, domain)) {
            refuse_write(requester, domain, str(column), str(refusal));
            return;
        }
    }
    // The secrets the administrator typed meet the policy (an empty SIP
    // password was made random, an empty web password is drawn below, an
    // empty PIN leaves the mailbox without one), and the
    // cell phones are numbers or SIP addresses.
    for (const auto& [column, value] : {std::pair<const char*, const str&>("password", request.password),
                                        {"web_pass", request.web_pass},
                                        {"mb_pin", request.mb_pin},
                                        {"cell_dis", request.cell}}) {
        const str refusal = type_value_refusal(str("extensions"), str(column), value);
        if (!refusal.empty()) {
            refuse_write(requester, domain, str(column), refusal);
            return;
        }
    }
    str placeholder;
    if (request.pnp == "temp") placeholder = str("?");
    else if (request.pnp == "perm") placeholder = str("*");
    const std::list<str> names = split_list(request.account_ext, '/');
    if (names.empty()) return;
    const int account = new_account(requester, domain, names, str("extensions"));
    if (account == 0) {
        refuse_write(requester, domain, str("account_ext"), str(names_refusal(requester)));
        return;
    }
    const int row = extensions.add(true);
    users.set(account, users_col::epid, generate_epid(), false);
    users.set(account, users_col::id, str(row, 1), false);
    users.set(account, users_col::dial_plan, request.dialplan, true);
    users.set(account, users_col::location, request.location, true);
    set_extension_value(account, extensions_col::first_name, request.first_name);
    set_extension_value(account, extensions_col::display_name, request.last_name);
    set_extension_value(account, extensions_col::password, request.password);
    // Without one of its own the extension gets a drawn one, told to nobody.
    if (request.web_pass.empty())
        set_untold_web_password(account);
    else
        set_extension_value(account, extensions_col::web_pass, request.web_pass);
    set_extension_value(account, extensions_col::mb_pin, request.mb_pin);
    set_extension_value(account, extensions_col::cell_dis, request.cell);
    set_extension_value(account, extensions_col::email_address, request.email);
    set_extension_value(account, extensions_col::mac, request.mac.empty() ? placeholder : request.mac);
    // The row is in memory and the account works until a restart; whoever
    // asked learns that it is not on disk.
    if (!extensions.write_row(row, false))
        refuse_write(requester, domain, str("extensions"), "not saved, the server could not write it to disk");
    if (domain != 0 && domains.get(domain, domains_col::welcome_email) != "false") {
        // The account stands either way; whoever gave it an address learns
        // that its owner got no mail, and what mends that. Without an
        // address no mail was meant to go.
        const mail_outcome outcome = send_welcome_email(account);
        if (outcome.refusal != mail_refusal::none && outcome.refusal != mail_refusal::no_recipient)
            requester.variables[str("welcome_unsent")] =
                str::sprintf("No welcome mail was sent: %S.%s", str::make_arg(mail_refusal_text(outcome.refusal)),
                             str::make_arg(mail_refusal_remedy(outcome.refusal, domain)));
    }
    if (request.mac.length() >= 12 && ctrl_read_registry(setting::pnp_open_on_creation) == "true") {
        int minutes = ctrl_read_registry(setting::pnp_duration).to_int();
        if (minutes < 1) minutes = 10;
        open_for_pnp(account, minutes, requester);
    }
}

void create_other_accounts(int domain, const account_request& request, account_requester& requester)
    REQUIRES(ctrl_run_mutex)
{
    if (!is_account_type_name(request.type)) return;
    table& type_table = find_table(request.type);
    for (const str& word : split_list(request.account, ' ')) {
        const int account = new_account(requester, domain, split_list(word, '/'), request.type);
        // The other words are still made; the first refused one is told.
        if (account == 0) {
            if (requester.variable("write_refused").empty())
                refuse_write(requester, domain, str("account"), word + str(": ") + str(names_refusal(requester)));
            continue;
        }
        const int row = type_table.add(true);
        users.set(account, users_col::id, str(row, 1), true);
        // A line of another domain's trunk would carry this domain's calls
        // on a trunk it does not own.
        if (request.type == "colines" && trunks.get(request.trunk.to_int(), trunks_col::domain).to_int() == domain)
            type_table.set(row, str("trunk"), request.trunk, true);
    }
}

// The state a CSV list keeps from one step of its job to the next.
struct csv_list {
    str rest;
    csv_header header;
    account_requester requester;
    int domain = 0;
    // Accounts created or changed so far.
    int count = 0;
    // The record read last, which knows where the next one starts.
    csv_record record;
};

// One record of an import: a new account of the record's type with its
// columns. The number of accounts created (0 or 1).
int import_record(csv_list& list, const csv_record& record) REQUIRES(ctrl_run_mutex)
{
    const int domain = list.domain;
    account_requester& requester = list.requester;
    const csv_header& header = list.header;
    // The flags of the row before say nothing of this one.
    requester.variables.erase(str("user_exists"));
    requester.variables.erase(str("no_permission"));
    requester.variables.erase(str("invalid_user_type"));
    // The same list read a second time finds its accounts: they are told as
    // there already, as a second archive import tells its records, not as
    // numbers someone else took.
    if (requester.can_admin_domain(domain) && account_already_there(domain, record.names, record.type) != 0) {
        job_row_present(domain, record_label(record));
        return 0;
    }
    const str refusal = record_value_refusal(header, record);
    if (!refusal.empty()) {
        job_refuse_row(domain, record_label(record), refusal);
        return 0;
    }
    const int account = new_account(requester, domain, record.names, record.type);
    if (account == 0) {
        job_refuse_row(domain, record_label(record), str(names_refusal(requester)));
        return 0;
    }
    job_row_made(domain, record_label(record));
    table& type_table = find_table(record.type);
    const int row = type_table.add(true);
    if (record.type == "extensions") users.set(account, users_col::epid, generate_epid(), false);
    users.set(account, users_col::id, str(row, 1), true);
    store_record(requester.level, account, domain, row, header, record, true);
    return 1;
}

// One record of an update: its columns on every account it names by alias
// in the domain. The number of accounts changed.
int update_record(csv_list& list, const csv_record& record) REQUIRES(ctrl_run_mutex)
{
    const int domain = list.domain;
    account_requester& requester = list.requester;
    const csv_header& header = list.header;
    const str& type = record.type;
    if (!is_account_type_name(type)) {
        job_refuse_row(domain, record_label(record), str(unknown_type_refusal));
        return 0;
    }
    const str value_refusal = record_value_refusal(header, record);
    if (!value_refusal.empty()) {
        job_refuse_row(domain, record_label(record), value_refusal);
        return 0;
    }
    int changed = 0;
    // A row that changed no account is refused once, for its first name's
    // reason.
    str refused_name;
    str refusal;
    for (const str& alias : record.names) {
        const int account = find_account(domain, alias);
        if (account == 0) {
            log_form(log_category::APP, 5, domain,
                     str::sprintf("Account %s not found in domain %s for the update", str::make_arg(alias),
                                  str::make_arg(domain_name(domain))));
            if (refusal.empty()) refused_name = alias, refusal = str("no account of this domain has this name");
            continue;
        }
        // The record's type names the table its columns go to; the row
        // is the account's own only when the account is of that type.
        if (users.get(account, users_col::type) != type || !requester.can_admin_domain(domain)) {
            log_form(log_category::APP, 5, domain,
                     str::sprintf("Account %s is not of type %s: not updated", str::make_arg(alias),
                                  str::make_arg(type)));
            if (refusal.empty()) refused_name = alias, refusal = str("the account is not of the kind the row names");
            continue;
        }
        const int row = users.get(account, users_col::id).to_int();
        if (row == 0) continue;
        store_record(requester.level, account, domain, row, header, record, false);
        changed++;
    }
    if (changed == 0 && !refusal.empty()) job_refuse_row(domain, refused_name, refusal);
    if (changed > 0) job_row_made(domain, record_label(record));
    return changed;
}

// A CSV list of new accounts (or, for an update, of changes) as a job of
// the domain. The import trims the names of its header's columns, the
// update takes them as written. The session, if any, learns the count as
// "accounts_listed" at the end, or "import_refused" when another list of
// the domain still runs.
bool start_csv_list(int domain, const str& text, const account_requester& requester, bool update,
                    const str& session_id) REQUIRES(ctrl_run_mutex)
{
    auto list = std::make_shared<csv_list>();
    list->rest = text;
    list->header = read_header(list->rest, !update, requester.variable("lang"));
    list->requester = requester;
    list->domain = domain;
    long_job job;
    job.kind = update ? job_kind::account_changes : job_kind::account_list;
    job.domain = domain;
    job.session_id = session_id;
    job.total = count_records(list->rest, list->header);
    job.started_by = requester.variable("login_name");
    // Every row made is told, so an unchanged row of a bulk change is not
    // counted as made.
    job.tells_made = true;
    job.next_row = [list, update]() NO_THREAD_SAFETY_ANALYSIS {
        csv_record& record = list->record;
        // A blank line is passed over: it is no row of the list.
        do {
            if (!next_record(list->rest, list->header, record)) return false;
        } while (record.blank);
        if (record.complete) list->count += update ? update_record(*list, record) : import_record(*list, record);
        else refuse_incomplete(list->domain, record);
        return true;
    };
    job.finish = [list, session_id]() NO_THREAD_SAFETY_ANALYSIS {
        if (!session_id.empty() && session_exists(session_id))
            get_session(session_id).variables[str("accounts_listed")] = str(list->count, 1);
    };
    if (start_job(std::move(job)) != job_start::busy) return true;
    if (!session_id.empty() && session_exists(session_id))
        get_session(session_id).variables[str("import_refused")] = str("busy");
    return false;
}

}  // namespace

void add_account_form(http_request& connection)
{
    account_request request;
    const struct {
        const char* field;
        str account_request::*member;
    } fields[] = {
        {"account_ext", &account_request::account_ext}, {"account", &account_request::account},
        {"type", &account_request::type},               {"first_name", &account_request::first_name},
        {"last_name", &account_request::last_name},     {"password", &account_request::password},
        {"web_pass", &account_request::web_pass},       {"mb_pin", &account_request::mb_pin},
        {"cell", &account_request::cell},               {"email", &account_request::email},
        {"mac", &account_request::mac},                 {"pnp", &account_request::pnp},
        {"dialplan", &account_request::dialplan},       {"location", &account_request::location},
        {"csv", &account_request::csv},                 {"csv1", &account_request::csv1},
    };
    for (const auto& field : fields) request.*field.member = form_field(connection, field.field);
    if (request.password.empty()) request.password = random_password();
    request.trunk = form_field(connection, "trunk");
    account_requester requester = form_session(connection).requester();
    // A list is read in the words of the page it came from.
    requester.variables[str("lang")] = form_session(connection).variable("lang");
    add_or_modify_account(connection.domain, request, requester, connection.session_id);
    // The refusal and the ignored columns were logged where they were found.
    session& web_session = form_session(connection);
    web_session.variables[str("import_ignored")] = requester.variable("import_ignored");
    const bool list = request.type.empty() || request.type == "modify";
    // The List box shows the list sent again, so that the rows the outcome
    // names can be mended there and sent once more.
    if (list) web_session.variables[str(request.type.empty() ? "import_list" : "update_list")] =
        request.type.empty() ? request.csv : request.csv1;
    if (!requester.variable("write_refused").empty() && list) {
        // A list refused whole is told beside the List box it was typed in,
        // the setting named as the pages name it.
        // A column no page labels is not named: its key is no word of the
        // pages.
        const str column = requester.variable("write_refused_column");
        const str label = setting_label(str(), column, web_session.variable("lang"));
        add_write_refusal(web_session.variables, str(request.type.empty() ? "csv" : "csv1"),
                          label == column ? requester.variable("write_refused")
                                          : label + ": " + requester.variable("write_refused"));
    } else if (!requester.variable("write_refused").empty()) {
        add_write_refusal(web_session.variables, requester.variable("write_refused_column"),
                          requester.variable("write_refused"));
    } else if (list) {
        // The list runs as a job: the page shows its progress and its end.
        page_tells_outcome();
    } else if (requester.variable("user_exists") == "true") {
        add_write_refusal(web_session.variables, str("account_ext"),
                          str("this number is taken, by another account or another domain; choose a free one"));
    } else if (requester.variable("user_created") != "true") {
        add_write_refusal(web_session.variables, str("account_ext"),
                          str("enter the number of the new account (digits, or a name)"));
    } else {
        const str unsent = requester.variable("welcome_unsent");
        web_session.variables[str("write_done")] =
            str::sprintf("The account %s was created.%s", str::make_arg(requester.variable("user_primary")),
                         str::make_arg(unsent.empty() ? str() : str(" ") + unsent));
    }
}

bool add_or_modify_account(int domain, const account_request& request, account_requester& requester,
                           const str& session_id)
{
    if (domain == 0 || !domains.exists(domain)) {
        // An account outside every domain could never register or be
        // called: an administrator first chooses the domain to work in.
        log_form(log_category::APP, 5, 0, str("No domain chosen: no account created"));
    } else if (request.type == "extensions") {
        create_extension(domain, request, requester);
    } else if (request.type.empty() || request.type == "modify") {
        // A list runs as a job, which tells the change when it ends; a list
        // naming another domain's rows is refused whole before it starts.
        const bool update = !request.type.empty();
        const str& text = update ? request.csv1 : request.csv;
        if (list_refused(requester, domain, text, !update)) return true;
        return start_csv_list(domain, text, requester, update, session_id);
    } else {
        create_other_accounts(domain, request, requester);
    }
    return true;
}

