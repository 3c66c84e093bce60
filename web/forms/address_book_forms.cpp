// Address book entries from forms and CSV files, and the speed-dial rules.
#include "web/forms/address_book_forms.h"

#include <memory>

#include "core/text/csv_fields.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/log/log.h"
#include "core/text/csv_delimiter.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/long_job.h"
#include "web/forms/row_ownership.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

void log_speed_dial(const str& domain, const char* format, const str& code)
{
    log_form(log_category::WEBSERVER, 5, domain.to_int(), str::sprintf(format, str::make_arg(code)));
}

void clear_speed(int row) REQUIRES(ctrl_run_mutex)
{
    adrbook.set(row, adrbook_col::speed, str(), true);
}

// The owner a form works for: empty for the domain's common book, which
// only its administrators keep; otherwise the open account, which the
// session must be allowed to change. False when the session may do neither.
bool form_owner(const http_request& connection, bool common, str& owner) REQUIRES(ctrl_run_mutex)
{
    if (connection.domain <= 0) return false;
    if (common) {
        owner = str();
        return administers_request_domain(connection);
    }
    const int account = request_owner_account(connection);
    if (account == 0) return false;
    owner = str(account, 1);
    return true;
}

bool common_mode(const http_request& connection)
{
    return form_field(connection, "mode") == "domain";
}

// The state a CSV file of entries keeps from one step of its job to the
// next.
struct adrbook_list {
    str rest;
    char delimiter = ';';
    int domain = 0;
    str owner;
    bool common = false;
    // No row id was left: the rest of the file is dropped.
    bool full = false;
};

void import_adrbook_record(adrbook_list& list, str record) REQUIRES(ctrl_run_mutex)
{
    const char delimiter = list.delimiter;
    const bool common = list.common;
    const int domain = list.domain;
    const str domain_text(domain, 1);
    const str& owner = list.owner;
    const str first = csv_read_field(record, delimiter);
    const str last = csv_read_field(record, delimiter);
    const str display_number = csv_read_field(record, delimiter);
    const str code = csv_read_field(record, delimiter);
    const str cmc = csv_read_field(record, delimiter);
    const str display_mobile = common ? csv_read_field(record, delimiter) : str();
    const str number = normalize_phone_number(domain, display_number);
    const str mobile = normalize_phone_number(domain, display_mobile);
    if ((first.empty() && last.empty()) || number.empty()) return;

    int row = adrbook.find(adrbook_col::number, number, adrbook_col::domain, domain_text, adrbook_col::user, owner);
    if (row == 0) {
        row = adrbook.add(false);
        if (row == 0) {
            list.full = true;
            return;
        }
        adrbook.set(row, adrbook_col::domain, domain_text, false);
        adrbook.set(row, adrbook_col::number, number, false);
        if (!common) adrbook.set(row, adrbook_col::user, owner, false);
    }
    if (common) {
        adrbook.set(row, adrbook_col::number, number, false);
        adrbook.set(row, adrbook_col::mobile, mobile, false);
        adrbook.set(row, adrbook_col::display_mopbile, display_mobile, false);
    }
    adrbook.set(row, adrbook_col::display_number, display_number, false);
    adrbook.set(row, adrbook_col::cmc, cmc, false);
    adrbook.set(row, adrbook_col::first, first, false);
    adrbook.set(row, adrbook_col::name, last, false);
    // A failed write is told on the page by the form's door (post_file).
    static_cast<void>(adrbook.write_row(row, true));

    // Only a code that looks like one is taken; any other leaves the
    // entry's code as it was.
    if (code.empty() || code[0] != '*') return;
    if (common) {
        adrbook.set(row, adrbook_col::speed, code, true);
        claim_domain_speed_dial(domain_text, row, code);
    } else if (!claim_personal_speed_dial(domain_text, owner, row, code)) {
        adrbook.set(row, adrbook_col::speed, code, true);
    }
}

}  // namespace

void claim_domain_speed_dial(const str& domain, int entry, const str& code)
{
    if (code.empty()) return;
    for (int row : adrbook.select(adrbook_col::speed, code, adrbook_col::domain, domain)) {
        if (row == entry) continue;
        log_speed_dial(domain, "Setting speed dial number: %s is ambiguous, erasing old entry", code);
        clear_speed(row);
    }
}

bool claim_personal_speed_dial(const str& domain, const str& owner, int entry, const str& code)
{
    if (code.empty()) return false;
    if (adrbook.find(adrbook_col::speed, code, adrbook_col::domain, domain, adrbook_col::user, str()) != 0) {
        log_speed_dial(domain, "Speed dial %s is already set under this domain. Don't overwrite it", code);
        return true;
    }
    for (int row : adrbook.select(adrbook_col::speed, code, adrbook_col::domain, domain, adrbook_col::user, owner)) {
        if (row == entry) continue;
        log_speed_dial(domain, "Setting speed dial number: %s is already set, erasing old entry", code);
        clear_speed(row);
    }
    return false;
}

bool save_adrbook_entry(int domain, const str& owner, const str& entry, const adrbook_values& values)
{
    if (domain <= 0) return false;
    const str domain_text(domain, 1);
    int row = entry.to_int();
    if (row != 0) {
        if (!adrbook.exists(row) || adrbook.get(row, adrbook_col::domain).to_int() != domain) return false;
        // A common entry is changed only by a common save, a personal one
        // only by its owner: neither reaches into the other's book.
        if (adrbook.get(row, adrbook_col::user) != owner) return false;
    } else {
        row = adrbook.add(false);
        if (row == 0) return false;
        adrbook.set(row, adrbook_col::domain, domain_text, false);
        if (!owner.empty()) adrbook.set(row, adrbook_col::user, owner, false);
    }
    adrbook.set(row, adrbook_col::display_number, values.number, false);
    adrbook.set(row, adrbook_col::number, normalize_phone_number(domain, values.number), false);
    adrbook.set(row, adrbook_col::display_mopbile, values.mobile, false);
    adrbook.set(row, adrbook_col::mobile, normalize_phone_number(domain, values.mobile), false);
    adrbook.set(row, adrbook_col::first, values.first, false);
    adrbook.set(row, adrbook_col::name, values.last, false);
    if (!values.keeps_type) adrbook.set(row, adrbook_col::type, values.type, false);
    adrbook.set(row, adrbook_col::cmc, values.cmc, false);
    adrbook.set(row, adrbook_col::comment, values.comment, false);
    adrbook.set(row, adrbook_col::speed, values.speed, false);
    // A failed write is told on the page by the form's door (post_file).
    static_cast<void>(adrbook.write_row(row, true));
    if (owner.empty())
        claim_domain_speed_dial(domain_text, row, values.speed);
    else if (claim_personal_speed_dial(domain_text, owner, row, values.speed))
        clear_speed(row);
    return true;
}

void search_adrbook_form(http_request& connection)
{
    session& web_session = form_session(connection);
    web_session.variables[str("search")] = form_field(connection, "search");
    web_session.variables[str("maxlen")] = form_field(connection, "maxlen");
}

void add_adrbook_form(http_request& connection)
{
    str owner;
    if (!form_owner(connection, common_mode(connection), owner)) return;
    adrbook_values values;
    values.number = form_field(connection, "number");
    values.mobile = form_field(connection, "mobile");
    values.first = form_field(connection, "first");
    values.last = form_field(connection, "last");
    values.type = form_field(connection, "type");
    values.keeps_type = connection.args.find(str("type")) == connection.args.end();
    values.cmc = form_field(connection, "cmc");
    values.comment = form_field(connection, "comment");
    values.speed = form_field(connection, "speed");
    save_adrbook_entry(connection.domain, owner, form_field(connection, "adrbook"), values);
}

void load_adrbook_form(http_request& connection)
{
    const bool common = common_mode(connection);
    str owner;
    if (!form_owner(connection, common, owner)) return;
    const int domain = connection.domain;
    const str domain_text(domain, 1);
    // Checked before the book is emptied: a file of the domain still being
    // read goes on, and this one changes nothing.
    if (job_running(domain)) {
        form_session(connection).variables[str("import_refused")] = str("busy");
        return;
    }
    if (form_field(connection, "clear") == "true")
        adrbook.remove_where(adrbook_col::domain, domain_text, adrbook_col::user, owner);

    auto list = std::make_shared<adrbook_list>();
    list->rest = form_field(connection, "csv");
    list->delimiter = csv_delimiter(list->rest);
    list->domain = domain;
    list->owner = owner;
    list->common = common;
    long_job job;
    job.kind = job_kind::address_book_list;
    job.domain = domain;
    job.session_id = connection.session_id;
    job.total = 0;
    for (str counted = list->rest; !counted.empty(); job.total++) csv_read_line(counted, list->delimiter);
    job.next_row = [list]() NO_THREAD_SAFETY_ANALYSIS {
        if (list->rest.empty() || list->full) return false;
        import_adrbook_record(*list, csv_read_line(list->rest, list->delimiter));
        return true;
    };
    start_job(std::move(job));
}

void delete_adrbook_entry_form(http_request& connection)
{
    const int row = form_field(connection, "adrbookdel").to_int();
    if (row <= 0 || connection.domain <= 0 || !adrbook.exists(row)) return;
    if (adrbook.get(row, adrbook_col::domain).to_int() != connection.domain) return;
    // The domain's administrators keep every entry of its books; anyone
    // else only the entries of the account it may change.
    if (!administers_request_domain(connection)) {
        const int owner = request_owner_account(connection);
        if (owner == 0 || adrbook.get(row, adrbook_col::user) != str(owner, 1)) return;
    }
    adrbook.remove(row);
}
