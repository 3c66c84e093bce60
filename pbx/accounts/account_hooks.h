// What the accounts unit asks of units above it or not built yet (buttons,
// trunks, presence, queues, CTI, provisioning redirects, scheduled calls,
// the registrar, voicemail, the attendant's cell-phone match, click-to-dial,
// the dial plan).
// Only the start-up wiring installs them; a null one is skipped, so that
// feature is off until its unit exists. The table
// rows that tie an account or a domain together are always removed here,
// whether or not a neighbour is installed, so no row outlives its owner.
#pragma once

class str;
enum class extensions_col : int;

struct account_duties {
    // Buttons: the accounts named on the domain's keys looked up again.
    void (*resolve_button_users)(int domain) = nullptr;
    // Buttons: before a list's rows are removed (its watchers).
    void (*button_list_deleted)(int list) = nullptr;
    // Trunks: the trunk's configuration handed to the engine again.
    void (*setup_trunk)(int trunk) = nullptr;
    // Presence: check-sync NOTIFY to each REGISTER binding of the account.
    void (*send_check_sync)(int account, bool reboot) = nullptr;
    // Presence: the account's watchers and phones learn of a changed column
    // (cfr, cfa, cfb, cfn, cfn_timeout, dnd, vm_indicator) and its value.
    void (*extension_column_changed)(int account, extensions_col column, const str& value) = nullptr;
    // Queues: the agent logs in to (true) or out of every queue of its domain.
    void (*agent_login_all)(int account, bool login) = nullptr;
    // Queues: a change of the agent's availability (event "dnd") recorded
    // in the history of every queue of its domain.
    void (*agent_event_all)(int account, const str& event, bool available) = nullptr;
    // Scheduled calls: the wake-up call re-planned; an empty time cancels it.
    void (*plan_wakeup)(int account, const str& time) = nullptr;
    // Conferences: a scheduled conference's calls and recording, before its
    // "schedules" row is removed.
    void (*delete_scheduled_conference)(int schedule) = nullptr;
    // Provisioning: MACs registered with (true) or released from (false) the
    // makers' redirect services for the domain.
    void (*redirect_update_macs)(int domain, const str& macs, bool add) = nullptr;
    // Voicemail: the account's message-waiting state counted again.
    void (*update_mwi)(int account) = nullptr;
    // Attendant: the account of the domain whose cell phone has the number
    // (with that unit's own matching options); 0 when none.
    int (*find_user_by_cell)(int domain, const str& number) = nullptr;
    // Click-to-dial: the URL of the page that makes the account call the
    // number; the address book shows no call icons without it.
    str (*click_to_dial_link)(int account, const str& number) = nullptr;
    // Domains: a domain whose last name went removed as every other face
    // removes one, its accounts by a job in steps, so that thousands of
    // them never hold the control half at once; without it the domain and
    // its accounts go in one piece.
    void (*delete_domain_in_steps)(int domain) = nullptr;
    // Routing: whether the account's dial plan lets it call the target
    // itself, so that a forward it would not follow is not stored.
    bool (*account_may_dial)(int account, const str& target) = nullptr;
};
extern account_duties account_hooks;
