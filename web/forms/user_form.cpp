// Saving one form of the user pages.
#include "web/forms/user_form.h"

#include "core/pattern/number_pattern.h"
#include "core/text/random.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/conference/conference_bookings.h"
#include "runtime/log/log.h"
#include "web/forms/button_forms.h"
#include "web/forms/domain_scope.h"
#include "web/forms/emergency_locations.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/forms_internal.h"
#include "web/forms/list_actions.h"
#include "web/forms/selected_rows.h"
#include "web/forms/system_forms.h"
#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/session.h"

namespace {

using fields = std::map<str, str>;

str field(const fields& form, const str& name)
{
    const auto found = form.find(name);
    return found == form.end() ? str() : found->second;
}
str field(const fields& form, const char* name)
{
    return field(form, str(name));
}

// The field holds a value, or (an image button) its ".x" field does.
bool present(const fields& form, const char* name)
{
    return !field(form, name).empty() || !field(form, str(name) + str(".x")).empty();
}

// The session's rights for the address book, a user's being those of the
// account it logged in as.
account_requester requester_of(const session& web_session)
{
    account_requester requester = web_session.requester();
    if (requester.level == account_requester::rights::user)
        requester.variables[str("id")] = str(session_own_account(web_session), 1);
    return requester;
}

// A speed dial code is the domain's when a shared entry holds it; else the
// account's other entries give it up to this one.
bool speed_dial_taken(const str& domain, const str& account, int entry, const str& speed) REQUIRES(ctrl_run_mutex)
{
    if (speed.empty()) return false;
    if (adrbook.find(adrbook_col::domain, domain, adrbook_col::user, str(), adrbook_col::speed, speed) != 0) {
        log_form(log_category::WEBSERVER, 3, domain.to_int(),
                 str::sprintf("Speed dial %s is already set under this domain. Don't overwrite it",
                              str::make_arg(speed)));
        return true;
    }
    for (int other : adrbook.select(adrbook_col::domain, domain, adrbook_col::user, account, adrbook_col::speed, speed))
        if (other != entry) adrbook.set(other, adrbook_col::speed, str(), true);
    return false;
}

void save_adrbook_entry(const fields& form, const str& domain, const str& account) REQUIRES(ctrl_run_mutex)
{
    int entry = field(form, "adrbook").to_int();
    if (entry != 0) {
        // Only an entry of the account's own may be changed here.
        if (!adrbook.exists(entry) || adrbook.get(entry, adrbook_col::domain) != domain ||
            adrbook.get(entry, adrbook_col::user) != account)
            return;
    } else {
        entry = adrbook.add(false);
        if (entry == 0) return;
        adrbook.set(entry, adrbook_col::domain, domain, false);
        adrbook.set(entry, adrbook_col::user, account, false);
    }
    const int domain_id = domain.to_int();
    const auto set = [entry](adrbook_col column, const str& value)
                         REQUIRES(ctrl_run_mutex) { adrbook.set(entry, column, value, false, true); };
    set(adrbook_col::display_number, field(form, "number"));
    set(adrbook_col::number, normalize_phone_number(domain_id, field(form, "number")));
    set(adrbook_col::display_mopbile, field(form, "mobile"));
    set(adrbook_col::mobile, normalize_phone_number(domain_id, field(form, "mobile")));
    set(adrbook_col::first, field(form, "first"));
    set(adrbook_col::name, field(form, "last"));
    set(adrbook_col::type, field(form, "type"));
    set(adrbook_col::cmc, field(form, "cmc"));
    set(adrbook_col::comment, field(form, "comment"));
    const str speed = field(form, "speed");
    adrbook.set(entry, adrbook_col::speed, speed, true);
    if (speed_dial_taken(domain, account, entry, speed)) adrbook.set(entry, adrbook_col::speed, str(), true);
}

void send_message_to_colleagues(http_request& connection, const fields& form, const str& account)
    REQUIRES(ctrl_run_mutex)
{
    const std::list<str> patterns = split_list(field(form, "im_dest"), ' ');
    const str message = field(form, "im_msg");
    const int sender = account.to_int();
    int delivered = 0;
    if (!patterns.empty()) {
        for (int colleague : select_accounts(users_col::domain, str(connection.domain, 1))) {
            if (colleague == sender || users.get(colleague, users_col::type) != "extensions") continue;
            const str name = account_name(colleague);
            bool matches = false;
            for (const str& pattern : patterns) matches = matches || match_pattern(name, pattern);
            if (!matches) continue;
            delivered += send_instant_message(sender, colleague, 0, message, str("text/plain"),
                                              str("IM") + random_string(8), 0);
        }
    }
    get_session(connection.session_id).variables[str("im_delivered")] = str(delivered, 1);
}

void set_location(session& web_session, const fields& form, const str& domain, const str& account)
    REQUIRES(ctrl_run_mutex)
{
    const int account_id = account.to_int();
    if (account_id == 0) {
        log_form(log_category::WEBSERVER, 3, domain.to_int(), str("locations: A user id must be set in the session"));
        return;
    }
    assign_location(web_session, account_id, field(form, "location").to_int());
}

}  // namespace

void save_form_data(http_request& connection, const std::map<str, str>& form, const str& domain, const str& account)
{
    session& web_session = get_session(connection.session_id);
    const int domain_id = domain.to_int();
    if (present(form, "delete_address")) {
        bulk_action(domain_id, str("adrbooks"), str("delete_selected"), form, requester_of(web_session));
    } else if (present(form, "white_list")) {
        bulk_action(domain_id, str("adrbooks"), str("enable_selected"), form, requester_of(web_session));
    } else if (present(form, "black_list")) {
        bulk_action(domain_id, str("adrbooks"), str("disable_selected"), form, requester_of(web_session));
    } else if (present(form, "searchadrbook")) {
        web_session.variables[str("search")] = field(form, "search");
        web_session.variables[str("maxlen")] = field(form, "maxlen");
    } else if (present(form, "activesync")) {
        if (!account.empty() && is_extension(account.to_int())) start_activesync(domain_id, account.to_int());
    } else if (present(form, "addadrbook")) {
        save_adrbook_entry(form, domain, account);
    } else if (present(form, "delete_recording") && can_edit_accounts(connection)) {
        delete_user_recordings(form, domain, account.to_int(), web_session.requester().can_admin_domain(domain_id));
    } else if (present(form, "delete_voicemail")) {
        delete_user_messages(form, domain, account.to_int());
    } else if (present(form, "addconf")) {
        str refused;
        if (schedule_conference(account, field(form, "room"), field(form, "date"), field(form, "start"),
                                field(form, "end"), field(form, "name"), field(form, "emails"), field(form, "numbers"),
                                field(form, "record"), field(form, "mod_enter"), field(form, "mod_exit"),
                                field(form, "initiate_call"), &refused) == 0)
            add_write_refusal(web_session.variables, str("room"), refused);
    } else if (present(form, "sendim")) {
        send_message_to_colleagues(connection, form, account);
    } else if (present(form, "setloc")) {
        set_location(web_session, form, domain, account);
    } else if (present(form, "savebutton")) {
        save_buttons(web_session, form);
    }
}
