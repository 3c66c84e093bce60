// The template loops. A directory collects into a map keyed by last name,
// first name and number, so it lists in that order and an entry found
// twice (a domain entry copied into a personal book) shows once.
#include "web/templates/template_loops.h"

#include <map>
#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/locale/display_times.h"
#include "sip/message/from_to_spec.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/template_engine.h"

namespace {

struct directory_entry {
    str first_name;
    str last_name;
    str name;
    str number;
    str display;
};

using directory_map = std::map<str, directory_entry>;

str full_name(const str& first, const str& last)
{
    if (first.empty()) return last;
    if (last.empty()) return first;
    return first + " " + last;
}

// The row passes when the typed keys begin the first or the last name; a
// name shorter than the keys cannot pass.
bool keys_match(const str& keys, const str& first, const str& last)
{
    if (keys.empty()) return true;
    const int n = keys.length();
    return (first.length() >= n && directory_keys(first.leftstr(n)) == keys) ||
           (last.length() >= n && directory_keys(last.leftstr(n)) == keys);
}

void put_entry(directory_map& directory, const directory_entry& entry)
{
    directory[str::sprintf("%s %s %s", str::make_arg(entry.last_name), str::make_arg(entry.first_name),
                           str::make_arg(entry.number))] = entry;
}

void add_adrbook_rows(directory_map& directory, const std::set<int>& rows, const str& keys, int limit)
    REQUIRES(ctrl_run_mutex)
{
    for (int row : rows) {
        if (limit <= 0) return;
        directory_entry entry;
        entry.first_name = adrbook.get(row, adrbook_col::first);
        entry.last_name = adrbook.get(row, adrbook_col::name);
        if (entry.first_name.empty() && entry.last_name.empty()) continue;
        if (!keys_match(keys, entry.first_name, entry.last_name)) continue;
        entry.number = adrbook.get(row, adrbook_col::number);
        if (entry.number.empty()) continue;
        entry.name = full_name(entry.first_name, entry.last_name);
        entry.display = adrbook.get(row, adrbook_col::display_number);
        put_entry(directory, entry);
        limit--;
    }
}

void add_domain_extensions(directory_map& directory, int domain, const str& keys) REQUIRES(ctrl_run_mutex)
{
    for (int account : select_accounts(users_col::domain, str(domain, 1), users_col::type, str("extensions"))) {
        const int row = users.get(account, users_col::id).to_int();
        directory_entry entry;
        entry.first_name = extensions.get(row, extensions_col::first_name);
        entry.last_name = extensions.get(row, extensions_col::display_name);
        if (entry.first_name.empty() && entry.last_name.empty()) continue;
        if (!keys_match(keys, entry.first_name, entry.last_name)) continue;
        entry.name = full_name(entry.first_name, entry.last_name);
        entry.number = account_name(account);
        entry.display = entry.number;
        put_entry(directory, entry);
    }
}

// Renders the body for one row; false when the body ended the session (an
// include may log out), which ends the loop: the session the rows were
// written into is gone.
bool render_row(http_request& request, const str& body, const str& page_name) REQUIRES(ctrl_run_mutex)
{
    render_page(request, body, page_name);
    return session_exists(request.session_id);
}

void render_call_log(http_request& request, const str& kind_letter, const str& body,
                     const str& page_name) REQUIRES(ctrl_run_mutex)
{
    const int account = get_session(request.session_id).variables[str("id")].to_int();
    const str zone = get_user_timezone(account);
    const str language = get_user_web_language(account);
    int shown = 0;
    for (int row = cdre.last_where(cdre_col::u, str(account, 1), cdre_col::ct, kind_letter);
         row != 0 && shown < max_call_log_rows; row = cdre.previous_where(row, cdre_col::u, cdre_col::ct)) {
        const from_to_spec party(cdre.get(row, cdre_col::f));
        const str number = party.addr_spec().get_user();
        const str& display = party.display_name();
        session& current = get_session(request.session_id);
        current.variables[str("name")] = display.empty() ? number : display;
        current.variables[str("number")] = number;
        current.variables[str("time")] = format_date_time(cdre.get(row, cdre_col::s), zone, language, false, false);
        if (!render_row(request, body, page_name)) return;
        shown++;
    }
}

void render_directory(http_request& request, const str& parameters, const str& body,
                      const str& page_name) REQUIRES(ctrl_run_mutex)
{
    int limit = parameters.word(1, str(" ")).to_int();
    if (limit == 0) limit = default_directory_rows;
    session& opened = get_session(request.session_id);
    const auto saved = opened.params.find(str("match"));
    const str keys = saved == opened.params.end() ? str() : saved->second;
    const int account = opened.variables[str("id")].to_int();
    const int domain = account_domain(account);
    const int row = users.get(account, users_col::id).to_int();
    if (users.get(account, users_col::type) != "extensions" || row == 0) return;

    directory_map directory;
    const str preference = extensions.get(row, extensions_col::adrbook_pref);
    const str domain_text(domain, 1);
    const str account_text(account, 1);
    if (preference != "personal")
        add_adrbook_rows(directory, adrbook.select(adrbook_col::domain, domain_text, adrbook_col::user, str()), keys, limit);
    if (preference != "domain") add_adrbook_rows(directory, adrbook.select(adrbook_col::user, account_text), keys, limit);
    if (extensions.get(row, extensions_col::include_local) != "false") add_domain_extensions(directory, domain, keys);

    int shown = 0;
    for (const auto& [key, entry] : directory) {
        if (shown >= limit) break;
        session& current = get_session(request.session_id);
        current.variables[str("first_name")] = entry.first_name;
        current.variables[str("last_name")] = entry.last_name;
        current.variables[str("name")] = entry.name;
        current.variables[str("number")] = entry.number;
        current.variables[str("display")] = entry.display;
        if (!render_row(request, body, page_name)) return;
        shown++;
    }
}

}  // namespace

str directory_keys(const str& text)
{
    static const char keys[] = "22233344455566677778889999";
    str digits;
    for (int i = 0; i < text.length(); i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        digits += c >= 'A' && c <= 'Z' ? keys[c - 'A'] : '0';
    }
    return digits;
}

void render_loop(http_request& request, const str& parameters, const str& body, const str& page_name)
{
    if (!session_exists(request.session_id)) return;
    const str kind = parameters.word(0, str(" "));
    if (kind == "missed" || kind == "dialed" || kind == "received") {
        render_call_log(request, kind.leftstr(1), body, page_name);
    } else if (kind == "adrbook") {
        render_directory(request, parameters, body, page_name);
    } else {
        log_web(3, request.domain, str::sprintf("Unknown loop type %s", str::make_arg(kind)));
    }
}
