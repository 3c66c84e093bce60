// What the control half's registrar asks of units above it or not built
// yet: the presence and button notifications, the call records' last-call
// time, the CTI account events, the feature events of phones and the
// administrators' notices. Only the start-up wiring installs them; a null
// one is skipped, so the registrar decides and keeps its rows whether or not
// those units exist.
#pragma once

class str;
enum class setting : int;
enum class extensions_col : int;

struct registration_duties {
    // Buttons: a REGISTER binding added to (true) or removed from (false) the
    // index of the button list its row names.
    void (*update_button_subscription_index)(int account, int row, bool add) = nullptr;
    // The button list of the account with that name (its own, its profile's
    // or the domain's); 0 when none.
    int (*get_account_button_list)(int account, const str& name) = nullptr;
    // The full key list of the row's button list to that binding.
    void (*send_button_list)(int row) = nullptr;
    // CTI: do not disturb or a forwarding column of the account changed to
    // that value, or a binding of it was added (in service) or removed.
    void (*csta_feature_changed)(int account, extensions_col column, const str& value) = nullptr;
    void (*csta_service_changed)(int account, bool in_service) = nullptr;
    // Call records: the account's last-call time moved to now.
    void (*update_lastcall)(int account) = nullptr;
    // Presence: a NOTIFY of the event with that content type and body to the
    // row's binding or subscription (row 0: every subscription of the
    // account to the event).
    void (*send_event_notify)(int account, int row, const str& event, const str& content_type,
                              const str& body) = nullptr;
    // First notifications of a new subscription row.
    void (*send_mwi)(int account, int row) = nullptr;
    void (*send_xml_mwi)(int account, int row) = nullptr;
    void (*notify_watchers)(int account, int row) = nullptr;
    void (*notify_new_subscriber)(int account, int row) = nullptr;
    void (*send_presence_list)(int watcher, int row) = nullptr;
    void (*send_feature_event)(int account, bool dnd, bool forward_always, bool forward_busy, bool forward_no_answer,
                               int row) = nullptr;
    // A phone's feature-event body (do-not-disturb, forwarding) applied as
    // from the watcher account.
    void (*feature_event_input)(int account, int row, const str& body) = nullptr;
    // Administrators of the domain, by e-mail and/or SMS as the setting
    // number says.
    void (*notify_admins)(int domain, setting which, const str& subject, const str& body, const str& extra) = nullptr;
    // The extension's status to its status URL and watchers, by e-mail to
    // the user when mail is true.
    void (*send_extension_status)(int account, bool mail) = nullptr;
    // A new binding of the account: what waited for its registration (kept
    // messages) goes to that row.
    void (*account_registered)(int account, int row) = nullptr;
};
extern registration_duties registration_hooks;
