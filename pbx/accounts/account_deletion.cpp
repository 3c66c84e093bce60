// Deletion cascades. The order of the steps matters where a later step reads
// what an earlier one would remove (the domain of an account for its log
// line, the type row for its files).
#include "pbx/accounts/account_deletion.h"

#include <list>
#include <set>
#include <string>

#include <unistd.h>

#include "core/string/batched_writes.h"
#include "core/string/file_helpers.h"
#include "core/text/string_list.h"
#include "ctrl/engine_link.h"
#include "ctrl/trunk_commands.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "pbx/accounts/hold_music_file.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/accounts/registration_accounting.h"
#include "runtime/log/log.h"

namespace {

template <class C>
void remove_all(typed_table<C>& rows, C column, const str& value) REQUIRES(ctrl_run_mutex)
{
    for (int row : rows.select(column, value)) rows.remove(row);
}

// The number that ends the text, digits only; 0 for none.
int trailing_number(const str& text)
{
    int at = text.length();
    while (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9') at--;
    if (at == text.length() || text.length() - at > 9) return 0;
    return text.midstr(at).to_int();
}

bool one_of(const str& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text == word) return true;
    return false;
}

// The account's own prompt folder: only the files directly in it (a folder
// inside, which no upload makes, stays and keeps the folder), then the
// folder. The path is made from the account's number, never from a row's
// text, so no stored value can point the removal elsewhere.
void remove_prompt_folder(int account)
{
    const str folder = account_prompt_folder(account);
    if (folder.empty()) return;
    // A recording handed over moments ago is not in the folder's listing
    // until the writer has renamed it into place.
    wait_durable(latest_ticket());
    if (!is_directory(folder)) return;
    std::list<dir_entry> entries;
    list_directory(entries, folder);
    for (const dir_entry& entry : entries)
        if (!entry.is_dir) remove_file(folder + "/" + entry.name, true);
    // rmdir removes the folder only when it is empty.
    rmdir(std::string(folder.get_chars(), size_t(folder.length())).c_str());
}

void resolve_buttons(int domain)
{
    if (account_hooks.resolve_button_users) account_hooks.resolve_button_users(domain);
}

void delete_type_row(int account) REQUIRES(ctrl_run_mutex)
{
    const str type = users.get(account, users_col::type);
    const int row = users.get(account, users_col::id).to_int();
    if (row == 0) return;
    // The recorded prompts its row names go with it, each only where no
    // other row names it.
    remove_account_prompt_files(account);
    if (type == "extensions") {
        remove_confined_file(name_recording_file(account), true);
        for (const str& greeting : split_list(extensions.get(row, extensions_col::personal_greetings), ' '))
            remove_confined_file(personal_greeting_file(account, greeting), true);
        extensions.remove(row);
    } else if (type == "attendants") {
        attendants.remove(row);
    } else if (type == "ivrnodes") {
        ivrnodes.remove(row);
    } else if (type == "acds") {
        acds.remove(row);
    } else if (type == "conferences") {
        for (int schedule : schedules.select(schedules_col::id, str(account, 1))) {
            if (account_hooks.delete_scheduled_conference) account_hooks.delete_scheduled_conference(schedule);
            schedules.remove(schedule);
        }
        conferences.remove(row);
    } else if (type == "colines") {
        colines.remove(row);
    } else if (type == "callingcards") {
        callingcards.remove(row);
    } else if (type == "hunts") {
        hunts.remove(row);
    } else if (type == "hoots") {
        hoots.remove(row);
    } else if (type == "srvflags") {
        srvflags.remove(row);
    } else if (type == "orbits") {
        orbits.remove(row);
    }
}

}  // namespace

recording_owner recording_file_owner(const str& path)
{
    const str folder("recordings/");
    if (path.leftstr(folder.length()) != folder) return {};
    const str rest = path.midstr(folder.length());
    const str prompts("prompts/");
    if (rest.leftstr(prompts.length()) == prompts) {
        const str number = rest.midstr(prompts.length()).field(0, '/');
        const int account = number.is_number() && str(number.to_int(), 1) == number ? number.to_int() : 0;
        return account > 0 ? recording_owner{&table_access::whole(users), account} : recording_owner{};
    }
    if (rest.contains('/') || rest.contains('\\')) return {};
    const int dot = rest.rfind(str("."));
    if (dot <= 0) return {};
    const str base = rest.leftstr(dot);
    const str kind = rest.midstr(dot + 1);
    if (kind != "wav") {
        const int account = base.leftstr(10) == "extensions" ? trailing_number(base) : 0;
        return account > 0 && base == str::sprintf("extensions%d", str::make_arg(account))
                   ? recording_owner{&table_access::whole(users), account}
                   : recording_owner{};
    }
    // "personal<account>-<greeting>"
    if (base.leftstr(8) == "personal" && base.contains('-')) {
        const str number = base.midstr(8).field(0, '-');
        const int account = number.is_number() && str(number.to_int(), 1) == number ? number.to_int() : 0;
        return account > 0 ? recording_owner{&table_access::whole(users), account} : recording_owner{};
    }
    const int number = trailing_number(base);
    if (number <= 0) return {};
    const str head = base.leftstr(base.length() - str(number, 1).length());
    if (head == "alias") return {&table_access::whole(user_alias), number};
    const bool own_name = one_of(head, {"name", "ringback", "pag", "att", "ivr", "personal"});
    const bool numbered = head.rightstr(1) == "_" && (head.leftstr(3) == "att" || head.leftstr(3) == "acd") &&
                          !head.contains('.');
    if (!own_name && !numbered) return {};
    return {&table_access::whole(users), number};
}

str name_recording_file(int account)
{
    return str::sprintf("recordings/name%d.wav", str::make_arg(account));
}

str personal_greeting_file(int account, const str& name)
{
    return str::sprintf("recordings/personal%d-%s.wav", str::make_arg(account), str::make_arg(name));
}

str account_prompt_folder(int account)
{
    return account <= 0 ? str() : str::sprintf("recordings/prompts/%d", str::make_arg(account));
}

str account_prompt_file(int account, const str& column)
{
    if (account <= 0 || column.empty() || column.length() > 64) return str();
    for (int i = 0; i < column.length(); i++) {
        const char c = column[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return str();
    }
    return account_prompt_folder(account) + "/" + column + ".wav";
}

bool personal_greeting_choice(int account, const str& value, str& file)
{
    file = str();
    if (value.empty()) return true;
    for (int number = 1; number <= 5; number++) {
        const str own = personal_greeting_file(account, str(number, 1));
        if (value == str(number, 1) || value == own) {
            file = own;
            return true;
        }
    }
    return false;
}

void delete_button_list(int list)
{
    if (!button_lists.exists(list)) return;
    if (account_hooks.button_list_deleted) account_hooks.button_list_deleted(list);
    const str list_text(list, 1);
    for (int row : extensions.select(extensions_col::profile, list_text)) extensions.set(row, extensions_col::profile, str(), true);
    remove_all(buttons, buttons_col::profile, list_text);
    button_lists.remove(list);
}

void delete_account(int account)
{
    const int domain = account_domain(account);
    const str account_text(account, 1);
    delete_registrations_where(registrations_col::tuser, account_text);
    delete_registrations_where(registrations_col::fuser, account_text);
    const int list = button_lists.find(button_lists_col::user, account_text);
    if (list != 0) delete_button_list(list);
    remove_all(agent_logins, agent_logins_col::e, account_text);
    remove_all(agent_logins, agent_logins_col::g, account_text);
    if (is_extension(account) && account_hooks.redirect_update_macs) {
        str bound;
        for (int mac : macs.select(macs_col::user, account_text)) bound += macs.get(mac, macs_col::adr) + " ";
        if (!bound.empty()) account_hooks.redirect_update_macs(domain, bound.trim(' '), false);
    }
    remove_all(macs, macs_col::user, account_text);
    remove_all(adrbook, adrbook_col::user, account_text);
    remove_all(webpages, webpages_col::user, account_text);
    delete_type_row(account);
    remove_prompt_folder(account);
    for (int message : messages.select(messages_col::user, account_text)) {
        remove_confined_file(row_file(messages, message, messages_col::filename), true);
        messages.remove(message);
    }
    // Kept MESSAGEs would otherwise reach the next account given this id.
    remove_all(held_messages, held_messages_col::receiver, account_text);
    users.remove(account);
    remove_all(user_alias, user_alias_col::user, account_text);
    resolve_buttons(domain);
    account_log(log_category::CONFIG, 1, domain, str::sprintf("Deleted user with id %d", str::make_arg(account)));
}

void delete_alias(int alias)
{
    const int account = user_alias.get(alias, user_alias_col::user).to_int();
    const int primary = users.get(account, users_col::alias).to_int();
    const int domain = account_domain(account);
    account_log(log_category::CONFIG, 1, domain,
                str::sprintf("Deleting user with alias %s", str::make_arg(account_address(account))));
    user_alias.remove(alias);
    if (alias == primary && account != 0) {
        const int next = user_alias.first_where(user_alias_col::user, str(account, 1));
        if (next != 0) {
            users.set(account, users_col::alias, str(next, 1), false);
            users.set(account, users_col::domain, user_alias.get(next, user_alias_col::domain), true);
        } else {
            delete_account(account);
        }
    }
    resolve_buttons(domain);
}

void delete_account_aliases(int account)
{
    for (int alias : user_alias.select(user_alias_col::user, str(account, 1))) delete_alias(alias);
}

void delete_dial_plan(int plan)
{
    remove_all(dial_plan_entry, dial_plan_entry_col::id, str(plan, 1));
    dial_plan.remove(plan);
}

void delete_dial_plan_entry(int entry)
{
    dial_plan_entry.remove(entry);
}

void delete_domain_data(int domain)
{
    for (int alias : user_alias.select(user_alias_col::domain, str(domain, 1)))
        if (user_alias.exists(alias)) delete_alias(alias);
    delete_domain_rows(domain);
}

void delete_domain_rows(int domain)
{
    const str domain_text(domain, 1);
    for (int plan : dial_plan.select(dial_plan_col::domain, domain_text)) delete_dial_plan(plan);
    for (int trunk : trunks.select(trunks_col::domain, domain_text)) {
        send_delete_trunk(str(trunk, 1));
        trunks.remove(trunk);
    }
    delete_registrations_where(registrations_col::domain, domain_text);
    remove_all(adrbook, adrbook_col::domain, domain_text);
    remove_all(admins, admins_col::domain, domain_text);
    for (int moh : mohs.select(mohs_col::domain, domain_text)) {
        if (mohs.get(moh, mohs_col::type) == "file") {
            const str path = hold_music_path(mohs.get(moh, mohs_col::file));
            if (!path.empty()) remove_confined_file(path, false);
        }
        mohs.remove(moh);
    }
    for (int file : audiofiles.select(audiofiles_col::domain, domain_text)) {
        remove_confined_file(audiofiles.get(file, audiofiles_col::name), false);
        audiofiles.remove(file);
    }
    for (int list : button_lists.select(button_lists_col::domain, domain_text)) delete_button_list(list);
    remove_all(images, images_col::domain, domain_text);
    remove_all(webpages, webpages_col::domain, domain_text);
    domains.remove(domain);
    remove_all(domain_alias, domain_alias_col::domain, domain_text);
    send_replicate_domains();
}

void delete_domain_alias(int alias)
{
    const int domain = domain_alias.get(alias, domain_alias_col::domain).to_int();
    const str name = domain_alias.get(alias, domain_alias_col::name);
    const bool carried = !name.empty() && name == domains.get(domain, domains_col::name);
    domain_alias.remove(alias);
    if (carried) {
        const int next = domain_alias.first_where(domain_alias_col::domain, str(domain, 1));
        if (next != 0) {
            domains.set(domain, domains_col::name, domain_alias.get(next, domain_alias_col::name), true);
        } else {
            account_log(log_category::WEBSERVER, 2, domain, str("Deleting last alias, removing all domain data"));
            if (account_hooks.delete_domain_in_steps) account_hooks.delete_domain_in_steps(domain);
            else delete_domain_data(domain);
            return;
        }
    }
    send_replicate_domains();
}

str domain_names(int domain)
{
    str names;
    for (int alias : domain_alias.select(domain_alias_col::domain, str(domain, 1))) {
        if (!names.empty()) names += ' ';
        names += domain_alias.get(alias, domain_alias_col::name);
    }
    return names;
}
