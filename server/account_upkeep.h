// What the start-up's database work (the upgrade, the checks of
// registrations and MAC bindings) and the midnight events ask of the units
// above the server: the accounts, the notifications, the conferences. The
// start-up wiring installs them; a null one switches its part of the work off.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

enum class extensions_col : int;

struct account_upkeep_duties {
    // Accounts, domains and their names.
    void (*cleanup_wipers)() = nullptr;
    // The domain's numbers brought into its plan, its trunks left out.
    void (*normalize_domain_numbers)(int domain) = nullptr;
    // The blank-separated name=level items of a domain's "log_level".
    void (*set_domain_log_levels)(int domain, const str& levels) = nullptr;
    void (*delete_alias)(int alias) = nullptr;
    void (*delete_account)(int account) = nullptr;
    str (*get_extension_value)(int account, extensions_col column) = nullptr;
    // False when the change was refused (a MAC bound in another domain, a
    // password from the history).
    bool (*set_extension_value)(int account, extensions_col column, const str& value) = nullptr;
    str (*account_name)(int account) = nullptr;
    str (*account_address)(int account) = nullptr;
    int (*account_domain)(int account) = nullptr;
    // The account's From value, without a text of its own.
    str (*account_from)(int account) = nullptr;
    bool (*is_extension)(int account) = nullptr;
    str (*format_phone_number)(int domain, const str& number) = nullptr;
    str (*normalize_phone_number)(int domain, const str& number) = nullptr;
    str (*get_domain_timezone)(int domain) = nullptr;
    str (*get_user_timezone)(int account) = nullptr;
    // A change-log row of the account made by the system itself (a session
    // without client address and login name).
    void (*add_extlog)(int account, const str& text) = nullptr;

    // Registrations and the engine.
    void (*delete_registration)(int row) = nullptr;
    // The stored dialog sequence numbers to the engine.
    void (*send_cseq_load)() = nullptr;
    // The kept REGISTER bindings to the engine, made again there.
    void (*send_kept_bindings)() = nullptr;

    // Conferences: the dial-out calls of the stored conferences that start
    // by themselves, scheduled again after a load.
    void (*rearm_scheduled_conferences)() = nullptr;

    // Notifications and reports.
    void (*send_extension_status)(int account, bool changed) = nullptr;
    void (*send_cdr_list_email)(int domain, const str& address, const str& format) = nullptr;
    void (*send_domain_status_email)(int domain, const str& address) = nullptr;
    void (*send_acd_cdr_email)(int domain, int account, const str& address, bool at_midnight,
                               const str& format) = nullptr;
};
extern account_upkeep_duties account_upkeep_hooks;
