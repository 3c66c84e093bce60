// One pass of watcher notification. Bodies are built at most once per pass
// and reused for every subscription that receives them.
#include "pbx/presence/watcher_notification.h"

#include <set>

#include "core/text/random.h"
#include "core/text/string_list.h"
#include "ctrl/trunk_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "pbx/presence/account_state.h"
#include "pbx/presence/blf_state.h"
#include "pbx/presence/dialog_info.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/presence_body.h"
#include "pbx/presence/state_pushes.h"
#include "runtime/sync/boundary.h"

watcher_duties watcher_hooks;
VANTREL_BOUNDARY(watcher_hooks, notify_button_state, check_camp_on, acd_queue_phone_directory, acd_welcome_request)

namespace {

void send_notify(int account, int subscription, const str& event, const char* content_type, const str& body)
    REQUIRES(ctrl_run_mutex)
{
    send_event_notify(account, subscription, event, str(content_type), body);
}

void notify_keys(int account, bool full) REQUIRES(ctrl_run_mutex)
{
    if (!watcher_hooks.notify_button_state) return;
    for (int button : buttons.select(buttons_col::user, str(account, 1))) watcher_hooks.notify_button_state(button, full);
    if (users.get(account, users_col::type) != "extensions") return;
    // The phone's own cell keys show the phone's account as "0".
    for (int binding : account_registrations(account, str())) {
        const str list = registrations.get(binding, registrations_col::buttons);
        if (list.to_int() == 0) continue;
        for (int button : buttons.select(buttons_col::profile, list, buttons_col::user, str("0"), buttons_col::type, str("cell")))
            watcher_hooks.notify_button_state(button, full);
    }
}

// The dialog and presence subscriptions the pass serves, ascending.
std::set<int> lamp_subscriptions(int account, int subscription) REQUIRES(ctrl_run_mutex)
{
    if (subscription != 0) {
        const str event = registrations.get(subscription, registrations_col::event);
        if (event == "dialog" || event == "presence") return {subscription};
        return {};
    }
    std::set<int> rows = account_registrations(account, str("dialog"));
    for (int row : account_registrations(account, str("presence"))) rows.insert(row);
    return rows;
}

void notify_lamp_subscriptions(int account, int subscription, int domain) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> rows = lamp_subscriptions(account, subscription);
    if (rows.empty()) {
        forget_lamp_state(account);
        return;
    }
    const blf_list list = collect_blf_states(account);
    if (subscription == 0 && lamp_state_unchanged(list, account)) return;
    store_lamp_state(list, account);
    str presence;
    str dialogs;
    bool dialogs_built = false;
    for (int row : rows) {
        // The watched account's dialog_subscribe may have changed since the
        // SUBSCRIBE, and a plain presence subscription was never checked
        // against it: the note names the parties of every call.
        if (!dialog_subscribe_allowed(account, registrations.get(row, registrations_col::fuser).to_int())) continue;
        const str event = registrations.get(row, registrations_col::event);
        if (event == "presence") {
            if (presence.empty()) presence = presence_document(account, presence_note(list, account));
            send_notify(account, row, event, "application/pidf+xml", presence);
            continue;
        }
        if (!dialogs_built) {
            for (const blf_state& entry : list) dialogs += blf_dialog_xml(entry, domain);
            dialogs_built = true;
        }
        const int version = registrations.get(row, registrations_col::dv).to_int() + 1;
        registrations.set(row, registrations_col::dv, str(version, 1), false);
        send_notify(account, row, event, "application/dialog-info+xml",
                    dialog_info_document(version, account_sip_uri(account, 0), dialogs));
    }
}

bool has_any_leg(int account) REQUIRES(ctrl_run_mutex)
{
    return legs.find(legs_col::ext, str(account, 1)) != 0;
}

void update_extension(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    const int connected = count_connected_legs(account);
    const int before = get_extension_value(account, extensions_col::active_calls).to_int();
    if (connected == 0 && before != 0 && watcher_hooks.check_camp_on) watcher_hooks.check_camp_on(account);
    set_extension_value(account, extensions_col::active_calls, str(connected, 1));

    const str lync_user = get_extension_value(account, extensions_col::lync_username);
    if (lync_user.empty()) return;
    str uuid = get_extension_value(account, extensions_col::lync_uuid);
    if (uuid.empty()) {
        uuid = uuid_from_bytes(random_bytes(16));
        set_extension_value(account, extensions_col::lync_uuid, uuid);
    }
    const bool busy = !get_external_call_state(account).empty() || has_any_leg(account);
    send_lync_update(domain, account_display_name(account), lync_user,
                     get_extension_value(account, extensions_col::lync_authname),
                     get_extension_value(account, extensions_col::lync_password), domains.get(domain, domains_col::lync_address), uuid,
                     busy ? 1 : 0);
}

// The phones named in the queue's "im" list get its directory of waiting
// calls on every binding.
void update_acd_phones(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    const int row = users.get(account, users_col::id).to_int();
    const std::list<str> names = split_list(acds.get(row, acds_col::im), ' ');
    if (names.empty() || !watcher_hooks.acd_queue_phone_directory) return;
    const str body = watcher_hooks.acd_queue_phone_directory(domain, account);
    for (const str& name : names) {
        const int phone = find_account(domain, name);
        if (phone == 0) continue;
        for (int binding : account_registrations(phone, str()))
            deliver_event(domain, binding, str("xml"), str("application/kvirxml"), body);
    }
}

// The domain's extension-information watchers that may see the account
// get its state element; with a subscription given, that one alone.
void notify_account_state_watchers(int account, int subscription, int domain) REQUIRES(ctrl_run_mutex)
{
    const str event("xml-message-summary");
    std::set<int> rows;
    if (subscription != 0) {
        if (registrations.get(subscription, registrations_col::event) == event) rows.insert(subscription);
    } else {
        rows = registrations.select(registrations_col::event, event, registrations_col::domain, str(domain, 1));
    }
    str body;
    for (int row : rows) {
        // The account that subscribed, not the one its To names: anyone may
        // name another account there.
        if (!dialog_subscribe_allowed(account, registrations.get(row, registrations_col::fuser).to_int())) continue;
        if (body.empty()) body = account_state_element(account);
        send_notify(account, row, event, "application/xml-message-summary", body);
    }
}

}  // namespace

void notify_watchers(int account, int subscription)
{
    const int domain = account_domain(account);
    notify_keys(account, subscription != 0);
    notify_lamp_subscriptions(account, subscription, domain);
    const str type = users.get(account, users_col::type);
    if (type == "extensions")
        update_extension(account, domain);
    else if (type == "acds")
        update_acd_phones(account, domain);
    notify_account_state_watchers(account, subscription, domain);
    push_user_state(account, domain);
}

void notify_new_subscriber(int account, int subscription)
{
    notify_watchers(account, subscription);
}

void set_call_object_user(int cobj, int account, const str& type, int alias)
{
    const int before = cobjs.get(cobj, cobjs_col::iu).to_int();
    const str type_before = cobjs.get(cobj, cobjs_col::type);
    cobjs.set(cobj, cobjs_col::iu, account == 0 ? str() : str(account, 1), false);
    cobjs.set(cobj, cobjs_col::il, alias == 0 ? str() : str(alias, 1), false);
    cobjs.set(cobj, cobjs_col::type, type, true);
    if (before == account) return;
    if (before != 0) notify_watchers(before, 0);
    if (account != 0) notify_watchers(account, 0);
    if (type_before == "acd" && watcher_hooks.acd_welcome_request)
        watcher_hooks.acd_welcome_request(before, cobj, str("terminated"), str("redirected"));
}
