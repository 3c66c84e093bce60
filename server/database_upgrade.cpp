// The database upgrade of every configuration load, in the order its steps
// depend on each other: files and wipers first, then domains, aliases,
// accounts and the type tables (each check may remove rows the next one
// looks at), shared lines, trunks, music on hold, voicemail files, the old
// settings, the version steps and the key templates.
#include "server/database_upgrade.h"

#include <set>

#include "core/string/file_helpers.h"
#include "core/string/str.h"
#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/failover_state.h"
#include "server/account_upkeep.h"
#include "server/button_templates.h"
#include "server/random_credentials.h"
#include "server/settings.h"

namespace {

// The stored version numbers the version steps compare with.
constexpr int version_web_password = 204;
constexpr int version_split_names = 200;
constexpr int version_current = 500;


bool logging(int level)
{
    return log_enabled(log_category::GENERAL, level);
}

void log_line(int level, const str& text)
{
    log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

str decimal(int n)
{
    return str(n, 1);
}

// One field of the version text from position at: blanks and tabs, an
// optional sign, digits up to the first other character.
int version_field(const str& text, int at)
{
    const int end = text.length();
    while (at < end && (text[at] == ' ' || text[at] == '\t')) at++;
    bool negative = false;
    if (at < end && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    int value = 0;
    // A stored version has a few digits per field; more cannot overflow the
    // result since only three are combined and each is capped.
    while (at < end && text[at] >= '0' && text[at] <= '9' && value < 100000) value = value * 10 + (text[at++] - '0');
    return negative ? -value : value;
}

// The fields separated by runs of "/" (a speed limit "5/30").
str slash_field(const str& text, int n)
{
    return text.word(n, str("/"));
}

str upkeep_get(int account, extensions_col column)
{
    return account_upkeep_hooks.get_extension_value ? account_upkeep_hooks.get_extension_value(account, column)
                                                     : str();
}

void upkeep_set(int account, extensions_col column, const str& value)
{
    if (account_upkeep_hooks.set_extension_value) account_upkeep_hooks.set_extension_value(account, column, value);
}

str address_of(int account)
{
    return account_upkeep_hooks.account_address ? account_upkeep_hooks.account_address(account) : str();
}

void delete_account_with_aliases(int account) REQUIRES(ctrl_run_mutex)
{
    user_alias.remove_where(user_alias_col::user, decimal(account));
    if (account_upkeep_hooks.delete_account) account_upkeep_hooks.delete_account(account);
}

const struct {
    domains_col column;
    const char* value;
} domain_defaults[] = {
    {domains_col::code_connect, "*601"}, {domains_col::code_seize, "*602"}, {domains_col::code_unseize, "*603"},
    {domains_col::code_readvm, "*604"},  {domains_col::code_cm, "*54"},     {domains_col::prov_user, "admin"},
};

void fill_domain_defaults() REQUIRES(ctrl_run_mutex)
{
    for (int domain : domains.select()) {
        for (const auto& fallback : domain_defaults)
            if (domains.get(domain, fallback.column).empty())
                domains.set(domain, fallback.column, str(fallback.value), true);
        if (domains.get(domain, domains_col::prov_pass).empty())
            domains.set(domain, domains_col::prov_pass, random_password(), true);
        if (domains.get(domain, domains_col::prov_pin).empty()) domains.set(domain, domains_col::prov_pin, random_pin(), true);
        if (account_upkeep_hooks.normalize_domain_numbers) account_upkeep_hooks.normalize_domain_numbers(domain);
        if (account_upkeep_hooks.set_domain_log_levels)
            account_upkeep_hooks.set_domain_log_levels(domain, domains.get(domain, domains_col::log_level));
    }
}

void clean_aliases() REQUIRES(ctrl_run_mutex)
{
    for (int alias : user_alias.select()) {
        if (!user_alias.exists(alias)) continue;
        const str name = user_alias.get(alias, user_alias_col::name);
        bool orphaned = false;
        const int account = user_alias.get(alias, user_alias_col::user).to_int();
        if (!users.exists(account)) {
            if (logging(0))
                log_line(0, str::sprintf("User alias %s points to non-existing user %d: Removing alias.",
                                         str::make_arg(name), str::make_arg(account)));
            orphaned = true;
        }
        const int domain = user_alias.get(alias, user_alias_col::domain).to_int();
        if (!domains.exists(domain)) {
            if (logging(0))
                log_line(0, str::sprintf("User alias %s points to non-existing domain %d: Removing alias.",
                                         str::make_arg(name), str::make_arg(domain)));
            orphaned = true;
        }
        if (orphaned) {
            if (account_upkeep_hooks.delete_alias) account_upkeep_hooks.delete_alias(alias);
            continue;
        }
        str current = name;
        if (name.leftstr(4) == "tel:") {
            current = str("+") + name.midstr(4);
            user_alias.set(alias, user_alias_col::name, current, true);
        }
        if (user_alias.get(alias, user_alias_col::display).empty() && account_upkeep_hooks.format_phone_number)
            user_alias.set(alias, user_alias_col::display, account_upkeep_hooks.format_phone_number(domain, current), true);
    }
}

// The greeting and recorded name of the old layout: one greeting file per
// account, now the first of its numbered greetings. The old file goes only
// once the new one is on disk, since until then it is the only copy; an
// account whose move failed stays in the old layout and is tried again at
// the next load.
void move_personal_greeting(int account) REQUIRES(ctrl_run_mutex)
{
    if (logging(5))
        log_line(5, str::sprintf("Upgrade personal greeting for user %s", str::make_arg(address_of(account))));
    const str old_file = str::sprintf("recordings/personal%d.wav", str::make_arg(account));
    const str greeting = read_whole_file(old_file, true);
    if (!greeting.empty()) {
        const str new_file = str::sprintf("recordings/personal%d-%s.wav", str::make_arg(account), str::make_arg(str("1")));
        if (!write_whole_file(greeting, new_file)) return;
        upkeep_set(account, extensions_col::personal_greetings, str("1"));
        upkeep_set(account, extensions_col::personal, new_file);
        remove_file(old_file);
    }
    const str name_file = str::sprintf("recordings/name%d.wav", str::make_arg(account));
    upkeep_set(account, extensions_col::name_use, str(read_whole_file(name_file, true).empty() ? "false" : "true"));
}

// An administrator of the old layout was an extension flagged "admin"; now
// administrators are rows of "admins".
void move_administrator(int account, const str& flag) REQUIRES(ctrl_run_mutex)
{
    upkeep_set(account, extensions_col::admin, str());
    const int domain = account_upkeep_hooks.account_domain ? account_upkeep_hooks.account_domain(account) : 0;
    if (admins.find(admins_col::name, address_of(account), admins_col::domain, decimal(domain)) != 0) return;
    const int row = admins.add(false);
    if (row == 0) return;
    admins.set(row, admins_col::domain, flag == "system" ? str() : decimal(domain), false);
    admins.set(row, admins_col::password, upkeep_get(account, extensions_col::web_pass), false);
    const str name = account_upkeep_hooks.account_name ? account_upkeep_hooks.account_name(account) : str();
    admins.set(row, admins_col::name, name, true);
}

void convert_extension(int account, int version) REQUIRES(ctrl_run_mutex)
{
    upkeep_set(account, extensions_col::active_calls, str());
    upkeep_set(account, extensions_col::pnp_open, str());
    // The dial plan of an account lives in "users".
    const str dial_plan = upkeep_get(account, extensions_col::dial_plan);
    if (!dial_plan.empty()) {
        users.set(account, users_col::dial_plan, dial_plan, true);
        upkeep_set(account, extensions_col::dial_plan, str());
    }
    if (upkeep_get(account, extensions_col::bob).empty()) {
        if (upkeep_get(account, extensions_col::cfb).to_lower() == "busy") {
            upkeep_set(account, extensions_col::bob, str("true"));
            upkeep_set(account, extensions_col::cfb, str());
        } else {
            upkeep_set(account, extensions_col::bob, str("false"));
        }
    }
    // Set even when unchanged: the setting rebuilds the account's rows of
    // "macs" and of the memory-only "cells".
    upkeep_set(account, extensions_col::mac, upkeep_get(account, extensions_col::mac).to_upper());
    upkeep_set(account, extensions_col::cell_dis, upkeep_get(account, extensions_col::cell_dis));
    if (version < version_web_password && upkeep_get(account, extensions_col::web_pass).empty())
        upkeep_set(account, extensions_col::web_pass, upkeep_get(account, extensions_col::password));
    // "*" was the placeholder of a password still to be chosen.
    if (upkeep_get(account, extensions_col::web_pass) == "*") upkeep_set(account, extensions_col::web_pass, random_password());
    if (upkeep_get(account, extensions_col::password) == "*") upkeep_set(account, extensions_col::password, random_password());
    if (upkeep_get(account, extensions_col::mb_pin) == "*") upkeep_set(account, extensions_col::mb_pin, random_pin());
    const str mwi = upkeep_get(account, extensions_col::mwi);
    if (mwi == "em_att") {
        upkeep_set(account, extensions_col::mwi, str("false"));
        upkeep_set(account, extensions_col::email_vmail, str("attach"));
        upkeep_set(account, extensions_col::vmail_option, str("delete"));
    } else if (mwi == "mwi") {
        upkeep_set(account, extensions_col::mwi, str("true"));
    }
    if (upkeep_get(account, extensions_col::name_use) == "personal") move_personal_greeting(account);
    const str admin = upkeep_get(account, extensions_col::admin);
    if (admin == "system" || admin == "true") move_administrator(account, admin);
}

void check_accounts(int version) REQUIRES(ctrl_run_mutex)
{
    for (int account : users.select()) {
        if (!users.exists(account)) continue;
        const str type = users.get(account, users_col::type);
        const int id = users.get(account, users_col::id).to_int();
        if (type == "extensions") {
            convert_extension(account, version);
        } else if (type == "acds") {
            const str limit = acds.get(id, acds_col::speed_limit);
            if (!slash_field(limit, 1).empty()) {
                acds.set(id, acds_col::speed_limit, slash_field(limit, 0), true);
                acds.set(id, acds_col::delay, slash_field(limit, 1), true);
            }
        }
        const str alias = users.get(account, users_col::alias);
        bool consistent = user_alias.exists(alias.to_int());
        if (type == "extensions" && !extensions.exists(id)) consistent = false;
        if (type == "colines" && !colines.exists(id)) consistent = false;
        if (consistent) continue;
        if (logging(0))
            log_line(0, str::sprintf("Database sanity check: Deleting user %d (%s)", str::make_arg(account),
                                     str::make_arg(alias)));
        delete_account_with_aliases(account);
    }
}

void check_shared_lines() REQUIRES(ctrl_run_mutex)
{
    for (int line : colines.select()) {
        if (!colines.exists(line)) continue;
        // The calls of the last run are gone.
        co_line_at(line).set_user(str(), false);
        co_line_at(line).set_ts(str(), false);
        co_line_at(line).set_leg(str(), true);
        const int account = users.find(users_col::id, decimal(line), users_col::type, str("colines"));
        if (account != 0 && trunks.exists(co_line_at(line).trunk().to_int())) continue;
        if (logging(0)) log_line(0, str::sprintf("Database sanity check: Deleting coline %d", str::make_arg(line)));
        if (account != 0 && account_upkeep_hooks.delete_account) account_upkeep_hooks.delete_account(account);
        colines.remove(line);
    }
}

void drop_messages_without_files() REQUIRES(ctrl_run_mutex)
{
    for (int message : messages.select()) {
        const str file = messages.get(message, messages_col::filename);
        if (file.empty() || file_exists(file)) continue;
        if (logging(2))
            log_line(2, str::sprintf("Deleting message %d because the associated file %s is not present",
                                     str::make_arg(message), str::make_arg(file)));
        messages.remove(message);
    }
}

// Elements of an old settings file that are per-domain columns now. The
// settings file drops them when saved, so the rows that took them over are
// made durable first.
void apply_legacy_settings(row_write_batch& batch) REQUIRES(ctrl_run_mutex)
{
    bool applied = false;
    if (legacy_recording_found) {
        for (int domain : domains.select()) {
            domains.set(domain, domains_col::record_start, legacy_record_start, true);
            domains.set(domain, domains_col::record_end, legacy_record_end, true);
        }
        applied = true;
    }
    if (!legacy_mailbox_call.empty()) {
        for (int domain : domains.select()) domains.set(domain, domains_col::mailbox_call, legacy_mailbox_call, true);
        applied = true;
    }
    // The settings file is saved only once the rows are durable. A failed
    // save is logged by the file helper and leaves the file as it was: the
    // start goes on with the settings in memory.
    if (applied && batch.finish()) static_cast<void>(save_registry());
}

// Releases before 2.0 kept first and last name together in "display_name".
// The version that says so is stored once the split names are durable.
void split_display_names(row_write_batch& batch) REQUIRES(ctrl_run_mutex)
{
    if (extensions.size() > 0 && logging(0)) log_line(0, str("Upgrading from 1.x to 2.0"));
    const str blank(" ");
    for (int row : extensions.select(extensions_col::first_name, str())) {
        const str display = extensions.get(row, extensions_col::display_name);
        extensions.set(row, extensions_col::first_name, display.word(0, blank), false);
        extensions.set(row, extensions_col::display_name, display.words_from(1, blank), true);
    }
    if (batch.finish()) ctrl_write_registry(setting::version, str("2.0.4"), true);
}

// Both ways between "users" and one type table: a type row no account names
// goes, and so does an account of that type whose type row is missing.
template <class C>
void check_account_table(typed_table<C>& type_table, const str& type_name) REQUIRES(ctrl_run_mutex)
{
    for (int row : type_table.select()) {
        if (users.find(users_col::id, decimal(row), users_col::type, type_name) != 0) continue;
        if (logging(0))
            log_line(0, str::sprintf("Database sanity check: Deleting account %d (type %s)", str::make_arg(row),
                                     str::make_arg(type_name)));
        type_table.remove(row);
    }
    for (int account : users.select(users_col::type, type_name)) {
        if (!users.exists(account) || type_table.exists(users.get(account, users_col::id).to_int())) continue;
        if (logging(0))
            log_line(0, str::sprintf("Database sanity check: Deleting account %d (%s)", str::make_arg(account),
                                     str::make_arg(address_of(account))));
        delete_account_with_aliases(account);
    }
}

}  // namespace

int database_version_number(const str& version)
{
    int fields[3] = {0, 0, 0};
    int at = 0;
    const int end = version.length();
    for (int n = 0; n < 3; n++) {
        while (at < end && version[at] == '.') at++;
        if (at >= end) break;
        fields[n] = version_field(version, at);
        while (at < end && version[at] != '.') at++;
    }
    return 100 * fields[0] + 10 * fields[1] + fields[2];
}

void upgrade_database()
{
    // The index of the recordings is rebuilt from nothing at every load, by
    // the installation that keeps them: a standby that only watches writes
    // no file until it takes over and loads again.
    // A failure is logged by the file helper; the index is rebuilt at every
    // load, so the next one tries again.
    if (!(failover_enabled() && failover_is_standby()))
        static_cast<void>(write_whole_file(str(" "), str("recordings/index.txt")));
    if (account_upkeep_hooks.cleanup_wipers) account_upkeep_hooks.cleanup_wipers();
    const int version = database_version_number(ctrl_read_registry(setting::version));
    {
        // The upgrade rewrites many rows (three files per account of an old
        // release): they are made durable in batches, and the version that says
        // the upgrade is done is stored only once all of them are.
        row_write_batch batch;
        fill_domain_defaults();
        clean_aliases();
        check_accounts(version);
        check_account_table(extensions, str("extensions"));
        check_account_table(attendants, str("attendants"));
        check_account_table(callingcards, str("callingcards"));
        check_account_table(hunts, str("hunts"));
        check_account_table(hoots, str("hoots"));
        check_account_table(srvflags, str("srvflags"));
        check_account_table(ivrnodes, str("ivrnodes"));
        check_account_table(acds, str("acds"));
        check_account_table(conferences, str("conferences"));
        check_account_table(orbits, str("orbits"));
        check_shared_lines();
        for (int trunk : trunks.select(trunks_col::hf, str())) default_trunk_headers(trunk);
        default_moh();
        drop_messages_without_files();
        apply_legacy_settings(batch);
        if (version < version_split_names) split_display_names(batch);
        const bool durable = batch.finish();
        if (!durable && logging(0))
            log_line(0, str("Some upgraded rows could not be written; the upgrade runs again at the next start"));
        if (version < version_current && durable) ctrl_write_registry(setting::version, str("5.1.0"), true);
    }
    add_all_button_templates();
}

void default_trunk_headers(int trunk)
{
    trunks.set(trunk, trunks_col::hru, str("{request-uri}"), false);
    trunks.set(trunk, trunks_col::hf, str("{from}"), false);
    trunks.set(trunk, trunks_col::ht, str("{to}"), false);
    for (trunks_col column : {trunks_col::hpai, trunks_col::hppi, trunks_col::hrpi, trunks_col::hpr, trunks_col::hcv,
                              trunks_col::user_defined_hdr})
        trunks.set(trunk, column, str(), false);
    // A failed write is logged and kept for the retry timer; the upgrade
    // has nobody to tell and goes on.
    static_cast<void>(trunks.write_row(trunk, true));
}

void default_moh()
{
    if (mohs.size() > 0) return;
    const int row = mohs.add(false);
    if (row == 0) return;
    mohs.set(row, mohs_col::name, str("moh.wav"), false);
    mohs.set(row, mohs_col::type, str("file"), false);
    mohs.set(row, mohs_col::file, str("moh.wav"), false);
    // As for the trunk headers: logged and retried.
    static_cast<void>(mohs.write_row(row, true));
}

void update_display_numbers()
{
    if (!account_upkeep_hooks.normalize_phone_number) return;
    const int last = adrbook.get_index();
    for (int row = 0; row <= last; row++) {
        if (!adrbook.exists(row)) continue;
        const int domain = adrbook.get(row, adrbook_col::domain).to_int();
        const str number =
            account_upkeep_hooks.normalize_phone_number(domain, adrbook.get(row, adrbook_col::display_number));
        if (number != adrbook.get(row, adrbook_col::number)) adrbook.set(row, adrbook_col::number, number, true);
    }
}
