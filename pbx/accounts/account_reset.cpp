// Reset and clean-up of extensions, and the account actions of the web
// interface. Secrets come back through set_extension_value so that their
// histories and the registrar see them.
#include "pbx/accounts/account_reset.h"

#include "core/text/string_list.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/passwords.h"
#include "pbx/accounts/registration_accounting.h"
#include "runtime/log/log.h"
#include "server/random_credentials.h"

namespace {


void remove_messages(int account) REQUIRES(ctrl_run_mutex)
{
    for (int message : messages.select(messages_col::user, str(account, 1))) {
        remove_confined_file(row_file(messages, message, messages_col::filename), true);
        messages.remove(message);
    }
}

void empty_extension(int account, const account_requester& requester, bool keep, bool reset) REQUIRES(ctrl_run_mutex)
{
    const int row = users.get(account, users_col::id).to_int();
    if (row == 0 || !is_extension(account)) return;
    const str password = extensions.get(row, extensions_col::password);
    const str web_pass = extensions.get(row, extensions_col::web_pass);
    const str pin = extensions.get(row, extensions_col::mb_pin);
    const str mac = extensions.get(row, extensions_col::mac);
    const str profile = extensions.get(row, extensions_col::profile);
    remove_confined_file(name_recording_file(account), true);
    for (const str& greeting : split_list(extensions.get(row, extensions_col::personal_greetings), ' '))
        remove_confined_file(personal_greeting_file(account, greeting), true);
    remove_messages(account);
    const str account_text(account, 1);
    if (reset) {
        for (int record : cdre.select(cdre_col::u, account_text)) cdre.remove(record);
        for (int entry : adrbook.select(adrbook_col::user, account_text)) adrbook.remove(entry);
    } else {
        for (int entry : adrbook.select(adrbook_col::user, account_text)) adrbook.remove(entry);
        const int own = button_lists.find(button_lists_col::user, account_text, button_lists_col::name, str());
        if (own != 0) delete_button_list(own);
    }
    extensions.clear_row(row);
    if (keep) {
        set_extension_value(account, extensions_col::password, password);
        set_extension_value(account, extensions_col::web_pass, web_pass);
        set_extension_value(account, extensions_col::mb_pin, pin);
        set_extension_value(account, extensions_col::mac, mac);
        if (reset) set_extension_value(account, extensions_col::profile, profile);
        set_extension_value(account, extensions_col::name_use, str("false"));
    } else {
        // An emptied extension must not be reachable with empty secrets
        // until someone sets new ones.
        set_extension_value(account, extensions_col::password, random_password());
        set_untold_web_password(account);
        set_extension_value(account, extensions_col::mb_pin, random_pin());
    }
    add_extlog(account, requester, str(reset ? "Reset extension" : "Cleanup extension"));
}

void log_action(const char* text, int account) REQUIRES(ctrl_run_mutex)
{
    account_log(log_category::GENERAL, 1, account_domain(account), str::sprintf(text, str::make_arg(account)));
}

}  // namespace

void reset_extension(int account, const account_requester& requester, bool keep)
{
    empty_extension(account, requester, keep, true);
}

void cleanup_extension(int account, const account_requester& requester, bool keep)
{
    empty_extension(account, requester, keep, false);
}

void delete_account_messages(int account)
{
    remove_messages(account);
    if (account_hooks.update_mwi) account_hooks.update_mwi(account);
}

void reboot_accounts(int account)
{
    if (!is_extension(account)) return;
    log_action("Reboot accounts initiated from the web interface on user id %d", account);
    if (account_hooks.send_check_sync) account_hooks.send_check_sync(account, true);
}

void resync_accounts(int account)
{
    if (!is_extension(account)) return;
    log_action("Resync accounts initiated from the web interface on user id %d", account);
    if (account_hooks.send_check_sync) account_hooks.send_check_sync(account, false);
}

void disable_account(int account)
{
    if (account == 0) return;
    log_action("Disable user initiated from the web interface on user id %d", account);
    users.set(account, users_col::disabled, str("true"), true);
    if (!is_extension(account)) return;
    delete_registrations_where(registrations_col::tuser, str(account, 1));
    delete_registrations_where(registrations_col::fuser, str(account, 1));
}

void enable_account(int account)
{
    if (account == 0) return;
    log_action("Enable user initiated from the web interface on user id %d", account);
    users.set(account, users_col::disabled, str("false"), true);
}
