// The bulk parameter update of the web forms.
#include "web/forms/bulk_update.h"

#include <memory>
#include <optional>

#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/log/log.h"
#include "web/forms/account_file_columns.h"
#include "web/forms/forms_internal.h"
#include "web/forms/long_job.h"
#include "web/forms/setting_values.h"
#include "web/pages/setting_words.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

void log_bulk(const str& text)
{
    log_form(log_category::WEBSERVER, 5, 0, text);
}

// A name that is a number as a range names it: decimal digits, no leading
// zero, no sign.
bool canonical_number(const str& name, int64_t& value)
{
    const int n = name.length();
    if (n == 0 || n > 10 || (n > 1 && name[0] == '0')) return false;
    value = 0;
    for (int i = 0; i < n; i++) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
    }
    return true;
}

bool selectable(int account, const str& type) REQUIRES(ctrl_run_mutex)
{
    return account != 0 && users.get(account, users_col::type) == type && !account_disabled(account);
}

// What a bulk update keeps from one step of its job to the next.
struct bulk_change {
    account_requester requester;
    str type;
    str column;
    str value;
    // The value as the log shows it.
    str shown;
    std::optional<users_col> users_column;
    std::set<int> accounts;
    std::set<int>::const_iterator next;
    int changed = 0;
    bool value_refused = false;
};

void change_account(bulk_change& change, int account) REQUIRES(ctrl_run_mutex)
{
    const account_requester& requester = change.requester;
    const str& type = change.type;
    const str& column = change.column;
    const str& value = change.value;
    const auto& users_column = change.users_column;
    // A dial plan, button list or location of another domain, or a
    // registration limit beyond the requester's, is not stored.
    if (!account_value_allowed(requester.level, account, column, value) ||
        !file_column_value_allowed(account, users_column ? str("users") : type, column, value)) {
        change.value_refused = true;
        return;
    }
    if (type == "extensions")
        add_extlog(account, requester,
                   str::sprintf("Set parameter %s to %s", str::make_arg(column), str::make_arg(change.shown)));
    if (users_column) {
        users.set(account, *users_column, value, true, true);
    } else if (type == "extensions") {
        if (!set_extension_value(account, column, value)) {
            change.value_refused = true;
            return;
        }
    } else {
        const int row = users.get(account, users_col::id).to_int();
        if (row == 0) return;
        find_table(type).set(row, column, value, true, true);
    }
    change.changed++;
}

}  // namespace

void add_accounts_in_range(std::set<int>& accounts, int domain, int first, int last, const str& type)
{
    if (domain == 0 || !is_account_type_name(type) || last < first) return;
    // The names of the domain are walked rather than every number of the
    // range: a range as wide as the integers costs no more than the
    // domain's own names.
    for (int alias : user_alias.select(user_alias_col::domain, str(domain, 1))) {
        int64_t number = 0;
        if (!canonical_number(user_alias.get(alias, user_alias_col::name), number) || number < first || number > last)
            continue;
        const int account = user_alias.get(alias, user_alias_col::user).to_int();
        if (selectable(account, type)) accounts.insert(account);
    }
}

void select_accounts_by_spec(std::set<int>& accounts, const str& text, int domain, const str& type)
{
    const str word = text.word(0, str(" "));
    if (word.empty()) return;
    if (word == "*") {
        accounts.clear();
        for (int account : users.select(users_col::domain, str(domain, 1), users_col::type, type))
            if (!account_disabled(account)) accounts.insert(account);
        return;
    }
    const str first = word.field(0, '-');
    const str second = word.field(1, '-');
    if (first.is_number() && second.is_number()) {
        add_accounts_in_range(accounts, domain, first.to_int(), second.to_int(), type);
        return;
    }
    const int account = find_account(domain, word);
    if (selectable(account, type)) accounts.insert(account);
}

void bulk_update_form(http_request& connection)
{
    const str type = form_field(connection, "tbls");
    const str typed = form_field(connection, "col_names");
    const str typed_value = form_field(connection, "val");
    const str range = form_field(connection, "range_value");
    const int domain = connection.domain;
    session& web_session = form_session(connection);
    // The setting is named by its label on the account's pages, or by its
    // column; the page answers with the label.
    const str language = web_session.variable("lang");
    const str column = setting_named(type, typed, language);
    // A value offered as a choice on the setting's page is taken by the
    // choice's words too.
    const str value = setting_value_named(type, column, typed_value, language);
    // What the page tells of this update: the setting, why it was refused
    // (empty when it was not) and how many accounts took the value.
    web_session.variables[str("bulk_column")] = column == typed ? typed : setting_label(type, column, language);
    web_session.variables[str("bulk_refused")] = str();
    web_session.variables[str("bulk_changed")] = str();
    const auto refuse = [&](const char* reason) REQUIRES(ctrl_run_mutex) {
        web_session.variables[str("bulk_refused")] = str(reason);
    };
    if (domain == 0) {
        log_bulk(str("Bulk update: domain index is not set"));
        refuse("domain");
        return;
    }
    if (!is_account_type_name(type)) {
        log_bulk(str::sprintf("Bulk update: table %s does not exist", str::make_arg(type)));
        refuse("type");
        return;
    }
    const account_requester requester = web_session.requester();
    const bulk_column_target target = bulk_target(requester.level, type, column);
    if (target.refusal != nullptr) {
        log_bulk(str::sprintf("Bulk update: column %s of %s refused (%s)", str::make_arg(column), str::make_arg(type),
                              str::make_arg(target.refusal)));
        refuse(target.refusal);
        return;
    }
    // A word outside the column's list or a secret the policy refuses would
    // be refused for every account alike: the page names it at once.
    if (!target.users_row) {
        str refusal = type_value_refusal(type, column, value);
        if (!refusal.empty()) {
            // Told beside the value typed, in the words of the setting's
            // page where it offers the values as choices.
            const std::vector<setting_choice> choices = setting_choices(type, column, language);
            if (!choices.empty()) refusal = str("must be one of: ") + choice_words_list(choices);
            refuse_field(web_session, domain, str("val"), refusal);
            return;
        }
    }
    std::set<int> accounts;
    select_accounts_by_spec(accounts, range, domain, type);
    if (accounts.empty()) {
        log_bulk(str::sprintf("Bulk update: no account(s) found in table %s for %s", str::make_arg(type),
                              str::make_arg(range)));
        refuse("none");
        return;
    }
    auto change = std::make_shared<bulk_change>();
    change->requester = requester;
    change->type = type;
    change->column = column;
    change->value = value;
    // The target is the "users" column of that name when there is one, as
    // bulk_target chose it.
    change->users_column = users.column_named(column);
    const bool enciphered = change->users_column ? users.is_encrypted(*change->users_column)
                                                 : find_table(type).is_encrypted(column);
    change->shown = enciphered ? str("**********") : value;
    change->accounts = std::move(accounts);
    change->next = change->accounts.begin();
    long_job job;
    job.kind = job_kind::bulk_update;
    job.domain = domain;
    job.session_id = connection.session_id;
    job.total = int(change->accounts.size());
    job.next_row = [change]() NO_THREAD_SAFETY_ANALYSIS {
        if (change->next == change->accounts.end()) return false;
        const int account = *change->next++;
        // An account deleted while the job ran is passed over.
        if (users.exists(account)) change_account(*change, account);
        return true;
    };
    const str session_id = connection.session_id;
    job.finish = [change, session_id]() NO_THREAD_SAFETY_ANALYSIS {
        if (!session_exists(session_id)) return;
        session& owner = get_session(session_id);
        owner.variables[str("bulk_changed")] = str(change->changed, 1);
        if (change->value_refused) owner.variables[str("bulk_refused")] = str("value");
    };
    if (start_job(std::move(job)) == job_start::busy)
        web_session.variables[str("import_refused")] = str("busy");
}
