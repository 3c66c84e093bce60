// Answers of the form scripts' lookups, computed from the account and
// address book tables.
#include "web/pages/ajax_lookups.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/sync/boundary.h"
#include "web/pages/acd_live_views.h"
#include "web/pages/dial_plan_trial.h"
#include "web/pages/template_texts.h"
#include "web/server/ajax_commands.h"

namespace {

const char xml_head[] = "<?xml version=\"1.0\"?>\r\n";
const char result_open[] = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const char result_close[] = "</ResultSet>\r\n";
const char name_trim[] = " \t\r\n";

str verification(int code, const char* explanation)
{
    return str(xml_head) + str::sprintf("<params><code>%d</code><explanation>%S</explanation></params>\r\n",
                                        str::make_arg(code), str::make_arg(explanation));
}

bool begins_with(const str& text, const str& prefix)
{
    return text.length() >= prefix.length() && text.leftstr(prefix.length()) == prefix;
}

str domain_text(int domain)
{
    return str(domain, 1);
}

// The lower-case name of the account's primary alias.
str primary_name(int account) REQUIRES(ctrl_run_mutex)
{
    return user_alias.get(users.get(account, users_col::alias).to_int(), user_alias_col::name);
}

str primary_display(int account) REQUIRES(ctrl_run_mutex)
{
    return user_alias.get(users.get(account, users_col::alias).to_int(), user_alias_col::display);
}

str suggest_type(const str& prefix, int domain, const char* type) REQUIRES(ctrl_run_mutex)
{
    const str type_name(type);
    str result(result_open);
    for (const int account : select_accounts(users_col::domain, domain_text(domain), users_col::type, type_name)) {
        // The stored name is lower case: the prefix is compared byte for
        // byte, as the form script sends what was typed.
        if (!begins_with(primary_name(account), prefix)) continue;
        const str display = primary_display(account);
        const int row = users.get(account, users_col::id).to_int();
        if (type_name == "extensions") {
            result += str::sprintf("<L><N>%m</N><F>%m</F><D>%m</D></L>", str::make_arg(display),
                                   str::make_arg(extensions.get(row, extensions_col::first_name)),
                                   str::make_arg(extensions.get(row, extensions_col::display_name)));
        } else if (type_name == "srvflags") {
            result += str::sprintf("<L><N>%m</N><D>%m</D></L>", str::make_arg(display),
                                   str::make_arg(srvflags.get(row, srvflags_col::display)));
        } else {
            result += str::sprintf("<L><N>%m</N></L>", str::make_arg(display));
        }
    }
    return result + result_close;
}

// The account named by the session's decimal account text, only when it
// belongs to the domain the request works in.
int session_account(const str& account, int domain) REQUIRES(ctrl_run_mutex)
{
    const int id = account.to_int();
    if (id <= 0 || !users.exists(id)) return 0;
    return users.get(id, users_col::domain).to_int() == domain ? id : 0;
}

}  // namespace

str ajax_verify_agents(const str& names, int domain)
{
    const str blank(" ");
    for (int i = 0;; i++) {
        const str name = names.word(i, blank).trim(str(name_trim));
        if (name.empty()) break;
        if (find_account(domain, name) == 0) {
            return str(xml_head) +
                   str::sprintf("<params><code>%d</code><explanation>%S</explanation><extension>%m</extension>"
                                "</params>\r\n",
                                str::make_arg(404), str::make_arg("Not Found"), str::make_arg(name));
        }
    }
    return verification(200, "Ok");
}

str ajax_verify_extension(const str& name, int domain)
{
    return find_account(domain, name.trim(str(name_trim))) != 0 ? verification(200, "Already Exists")
                                                                 : verification(404, "Not Found");
}

str ajax_verify_service_flag(const str& name, int domain)
{
    const int account = find_account(domain, name.trim(str(name_trim)));
    if (account != 0 && users.get(account, users_col::type) == "srvflags") return verification(200, "Ok");
    return verification(404, "Not Found");
}

str ajax_suggest_extensions(const str& prefix, int domain)
{
    return suggest_type(prefix, domain, "extensions");
}

str ajax_suggest_attendants(const str& prefix, int domain)
{
    return suggest_type(prefix, domain, "attendants");
}

str ajax_suggest_conferences(const str& prefix, int domain)
{
    return suggest_type(prefix, domain, "conferences");
}

str ajax_suggest_service_flags(const str& prefix, int domain)
{
    return suggest_type(prefix, domain, "srvflags");
}

str ajax_suggest_ivrnodes(const str& prefix, int domain)
{
    return suggest_type(prefix, domain, "ivrnodes");
}

str ajax_speed_codes_in_use(const str& prefix, int domain)
{
    str result = str(result_open) + "<L><code>Codes in Use</code></L>";
    // "8" is what the form sends for the star codes.
    const str wanted = prefix == "8" ? str("*") : prefix;
    for (const int row : adrbook.select(adrbook_col::domain, domain_text(domain))) {
        const str code = adrbook.get(row, adrbook_col::speed);
        if (code.empty() || !begins_with(code, wanted)) continue;
        result += str::sprintf("<L><code>%m</code></L>", str::make_arg(code));
    }
    return result + result_close;
}

str ajax_suggest_users(const str& prefix, int domain, const str& account)
{
    const int owner_account = session_account(account, domain);
    const str owner = owner_account == 0
                          ? str()
                          : user_alias.get(users.get(owner_account, users_col::alias).to_int(), user_alias_col::user);
    const str typed = prefix.to_lower();
    str result(result_open);
    for (const int row : adrbook.select(adrbook_col::domain, domain_text(domain), adrbook_col::user, owner)) {
        const str first = adrbook.get(row, adrbook_col::first);
        const str name = adrbook.get(row, adrbook_col::name);
        if (!begins_with(first.to_lower(), typed) && !begins_with(name.to_lower(), typed)) continue;
        for (const adrbook_col column : {adrbook_col::number, adrbook_col::mobile}) {
            const str number = adrbook.get(row, column);
            if (number.empty()) continue;
            result += str::sprintf("<L><N>%m</N><F>%m</F><D>%m</D></L>", str::make_arg(number), str::make_arg(first),
                                   str::make_arg(name));
        }
    }
    return result + result_close;
}

str ajax_suggest_accounts(const str& prefix, int domain, const str&)
{
    if (prefix.empty()) return str(result_open) + result_close;
    const str typed = prefix.to_lower();
    str result(result_open);
    for (const int account : select_accounts(users_col::domain, domain_text(domain))) {
        const str name = primary_name(account);
        const str type = users.get(account, users_col::type);
        const str row = users.get(account, users_col::id);
        str first;
        str display;
        if (type == "extensions") {
            first = extensions.get(row.to_int(), extensions_col::first_name);
            display = extensions.get(row.to_int(), extensions_col::display_name);
        } else {
            // A CO line has no display text of its own.
            display = type == "colines" ? str() : account_display_name(account);
        }
        if (!begins_with(first.to_lower(), typed) && !begins_with(display.to_lower(), typed) &&
            !begins_with(name.to_lower(), typed)) {
            continue;
        }
        result += str::sprintf("<L><N>%m</N><F>%m</F><D>%m</D><T>%m</T></L>", str::make_arg(name),
                               str::make_arg(first), str::make_arg(display), str::make_arg(type));
    }
    return result + result_close;
}

str ajax_get_user_id(int domain, const str& name)
{
    const std::set<int> rows = user_alias.select(user_alias_col::domain, domain_text(domain), user_alias_col::name, name);
    return rows.empty() ? str() : user_alias.get(*rows.begin(), user_alias_col::user);
}

str ajax_get_user_type(int domain, const str& name)
{
    const str account = ajax_get_user_id(domain, name);
    return account.empty() ? str() : users.get(account.to_int(), users_col::type);
}

void register_ajax_builders()
{
    // The answers of the admin pages' AJAX commands.
    install_boundary(ajax_builder_hooks, {
        .ajax_verify_agents = ajax_verify_agents,
        .ajax_verify_extension = ajax_verify_extension,
        .ajax_verify_service_flag = ajax_verify_service_flag,
        .ajax_suggest_extensions = ajax_suggest_extensions,
        .ajax_suggest_attendants = ajax_suggest_attendants,
        .ajax_suggest_conferences = ajax_suggest_conferences,
        .ajax_suggest_service_flags = ajax_suggest_service_flags,
        .ajax_suggest_ivrnodes = ajax_suggest_ivrnodes,
        .ajax_speed_codes_in_use = ajax_speed_codes_in_use,
        .ajax_suggest_users = ajax_suggest_users,
        .ajax_suggest_accounts = ajax_suggest_accounts,
        .ajax_acd_agents = ajax_acd_agents,
        .ajax_acd_calls =
            [](int queue, session& web_session, const str&, const str& c,
               const str& r, const str& w) REQUIRES(ctrl_run_mutex) {
                return ajax_acd_calls(queue, web_session, c, r, w);
            },
        .ajax_get_user_id = ajax_get_user_id,
        .ajax_get_user_type = ajax_get_user_type,
        .ajax_dialplan_test = ajax_dialplan_test,
        .ajax_load_template = ajax_load_template,
        .ajax_load_translation = ajax_load_translation,
    });
}
