// Account changes: update elements, key lines and the announcements of a
// changed extension column.
#include "pbx/presence/account_changes.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/presence/account_state.h"
#include "pbx/presence/buttons/button_keys.h"
#include "pbx/presence/buttons/button_lists.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/feature_event_bodies.h"
#include "pbx/presence/message_waiting.h"
#include "pbx/presence/watcher_notification.h"

void notify_account_change(int account, const str& kind)
{
    const int domain = account_domain(account);
    const std::set<int> watchers =
        registrations.select(registrations_col::event, str("xml-message-summary"), registrations_col::domain, str(domain, 1));
    if (!watchers.empty()) {
        const str element = account_state_element(account);
        for (int row : watchers) {
            // The changed account's own dialog_subscribe decides who sees
            // it, as it decides for its lamps: who subscribed, not whom the
            // subscription's To names.
            if (!dialog_subscribe_allowed(account, registrations.get(row, registrations_col::fuser).to_int())) continue;
            send_event_notify(account, row, str("xml-message-summary"), str("application/xml-message-summary"),
                              element);
        }
    }
    if (kind == "dnd") notify_watchers(account, 0);
    const auto of_kind = button_subscriptions.find(kind);
    if (of_kind == button_subscriptions.end()) return;
    const auto of_account = of_kind->second.find(account);
    if (of_account == of_kind->second.end()) return;
    // A copy: sending may change the index.
    const std::map<int, std::set<int>> keys = of_account->second;
    for (const auto& [key, bindings] : keys) {
        const int target = buttons.get(key, buttons_col::user).to_int();
        // Watcher notification has sent a do-not-disturb key that names the
        // account to every phone of its list already; the phone's own key
        // (no account named, or another one) follows the press only here.
        if (kind == "dnd" && target == account) continue;
        // A message-waiting key shows the mailbox it names: only to a phone
        // whose account may watch that one, as its key lines are sent.
        const bool personal = is_personal_key_type(buttons.get(key, buttons_col::type));
        if (!personal && target != 0 && !dialog_subscribe_allowed(target, account)) continue;
        const str lines = button_key_lines(key, account);
        for (int binding : bindings)
            send_instant_message(account, account, binding, lines, str("application/x-buttons"), str("buttons"),
                                 key);
    }
}

void extension_column_changed(int account, extensions_col column, const str&)
{
    using e = extensions_col;
    if (column == e::vm_indicator) {
        send_mwi(account, 0);
        send_xml_mwi(account, 0);
    } else if (column == e::cfr) {
        if (registration_hooks.send_extension_status) registration_hooks.send_extension_status(account, true);
    } else if (column == e::dnd) {
        notify_account_change(account, str("dnd"));
        send_feature_event(account, true, false, false, false, 0);
    } else if (column == e::profile) {
        // The phones move to the list the account shows now (its own list
        // still first) and get it whole; the index follows each binding.
        follow_account_button_list(account);
        for (int row : registrations.select(registrations_col::fuser, str(account, 1), registrations_col::event, str())) send_button_list(row);
    } else if (column == e::cfa || column == e::cfb || column == e::cfn || column == e::cfn_timeout) {
        notify_account_change(account, str("redirect"));
        send_feature_event(account, false, column == e::cfa, column == e::cfb,
                           column == e::cfn || column == e::cfn_timeout, 0);
    }
}
