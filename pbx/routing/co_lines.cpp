// Choosing, expiring and listing the CO lines of trunks.
#include "pbx/routing/co_lines.h"

#include "core/text/text_wrap.h"
#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include <list>

#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {

bool line_free(int line) REQUIRES(ctrl_run_mutex)
{
    return co_line_at(line).leg().to_int() == 0;
}

bool seized(int line) REQUIRES(ctrl_run_mutex)
{
    return !co_line_at(line).user().empty();
}

// An incoming call names its line by a URI parameter of the request URI, or
// of the To URI when the line says "to".
bool identification_matches(int line, const str& uri, const str& to) REQUIRES(ctrl_run_mutex)
{
    const str name = co_line_at(line).in();
    if (name.empty()) return false;
    const sip_uri address = co_line_at(line).ih() == "to" ? from_to_spec(to).addr_spec() : sip_uri(uri);
    // sip_uri looks parameters up ignoring case.
    return address.has_parameter(name) && address.get_parameter(name) == co_line_at(line).iv();
}

void notify_all_lines_busy(int trunk) REQUIRES(ctrl_run_mutex)
{
    if (trunks.get(trunk, trunks_col::send_email) != "true" || !routing_hooks.notify_admins) return;
    str list, subscribe;
    trunk_colines(trunk, list, subscribe);
    routing_hooks.notify_admins(
        trunks.get(trunk, trunks_col::domain).to_int(), setting::email_coline_allocation,
        str::sprintf("CO-line allocation failed on trunk %s", str::make_arg(trunks.get(trunk, trunks_col::name))),
        wrap_text(str::sprintf("All lines %s are busy. This is a notification email. Do not reply.",
                               str::make_arg(list)),
                  72));
}

}  // namespace

int coline_account(int line)
{
    const std::set<int> found = select_accounts(users_col::type, str("colines"), users_col::id, str(line, 1));
    return found.empty() ? 0 : *found.begin();
}

bool coline_seize_expired(int line)
{
    const rtimestamp since(co_line_at(line).ts());
    const int limit = registry_value(setting::seize_timeout).to_int();
    // An unreadable stamp counts as time 0: long expired.
    const int64_t elapsed = (rtimestamp::now().ns_since(since) + 500000000) / 1000000000;
    if (elapsed <= limit) return false;
    co_line_at(line).set_user(str(), false);
    co_line_at(line).set_ts(str(), true);
    const int account = coline_account(line);
    if (account != 0 && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(account);
    return true;
}

void expire_coline_seizures()
{
    for (int line : colines.select())
        if (seized(line)) coline_seize_expired(line);
}

bool allocate_coline(int trunk, const str& direction, int account, const str& uri, const str& to, int& line,
                     bool notify)
{
    line = 0;
    const std::set<int> lines = colines_select(co_line_column::trunk, str(trunk, 1));
    if (lines.empty()) return true;
    if (account != 0) {
        // A line the caller seized from a phone key is theirs, whichever
        // trunk it belongs to.
        const int own = colines_first_where(co_line_column::user, str(account, 1));
        if (own != 0 && !coline_seize_expired(own)) {
            line = own;
            return true;
        }
    }
    int first_candidate = 0;
    for (int candidate : lines) {
        if (!line_free(candidate)) continue;
        if (seized(candidate) && !coline_seize_expired(candidate)) continue;
        if (co_line_at(candidate).type() == direction) continue;
        if (identification_matches(candidate, uri, to)) {
            line = candidate;
            return true;
        }
        if (first_candidate == 0) first_candidate = candidate;
    }
    if (first_candidate != 0) {
        line = first_candidate;
        return true;
    }
    if (notify) notify_all_lines_busy(trunk);
    return false;
}

void trunk_colines(int trunk, str& list, str& subscribe)
{
    list = str();
    subscribe = str();
    for (int line : colines_select(co_line_column::trunk, str(trunk, 1))) {
        const int account = coline_account(line);
        if (account == 0) continue;
        if (subscribe.empty()) subscribe = users.get(account, users_col::dialog_subscribe);
        if (!list.empty()) list += ' ';
        list += account_name(account);
        const str type = co_line_at(line).type();
        if (!type.empty()) list += str(":") + type;
    }
}

void sync_colines(int trunk, const str& list, const str& subscribe, account_requester& request)
{
    const int domain = trunks.get(trunk, trunks_col::domain).to_int();
    std::set<str> entries;
    for (int n = 0;; n++) {
        const str entry = list.word(n, str(" "));
        if (entry.empty()) break;
        entries.insert(entry);
    }
    for (int line : colines_select(co_line_column::trunk, str(trunk, 1))) {
        const int account = coline_account(line);
        if (account == 0) continue;
        const str name = account_name(account);
        auto named = entries.end();
        for (auto at = entries.begin(); at != entries.end(); ++at)
            if (at->field(0, ':') == name) {
                named = at;
                break;
            }
        if (named == entries.end()) {
            call_log(log_category::TRUNK, 7, domain,
                     str::sprintf("Deleting coline %s (user = %d) from the system", str::make_arg(name),
                                  str::make_arg(account)));
            delete_account(account);
            continue;
        }
        const int colon = named->find(str_view(":"));
        users.set(account, users_col::dialog_subscribe, subscribe, true);
        co_line_at(line).set_type(colon < 0 ? str() : named->midstr(colon + 1), true);
        call_log(log_category::TRUNK, 7, domain, str::sprintf("coline %s already existis", str::make_arg(name)));
        call_log(log_category::TRUNK, 7, domain, str::sprintf("Erasing coline %s from the list", str::make_arg(name)));
        entries.erase(named);
    }
    for (const str& entry : entries) {
        const int colon = entry.find(str_view(":"));
        const str name = colon < 0 ? entry : entry.leftstr(colon);
        if (name.empty()) continue;
        call_log(log_category::TRUNK, 7, domain,
                 str::sprintf("coline %s is being created, size = %d", str::make_arg(name), str::make_arg(1)));
        const int account = setup_account(request, std::list<str>{name}, str("colines"));
        if (account == 0) {
            call_log(log_category::TRUNK, 4, domain, str::sprintf("Could not create CO line %s", str::make_arg(name)));
            return;
        }
        const int line = colines.add(false);
        co_line_at(line).set_trunk(str(trunk, 1), false);
        co_line_at(line).set_type(colon < 0 ? str() : entry.midstr(colon + 1), true);
        users.set(account, users_col::id, str(line, 1), false);
        users.set(account, users_col::dialog_subscribe, subscribe, true);
    }
}
