// Ringing the registrations of an extension through StartDialog.
#include "pbx/calls/extension_ringing.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {

// A browser registration that already talks (or rings back) on a leg of
// the account gets no second call.
bool browser_busy(int account, const str& contact, const str& registration) REQUIRES(ctrl_run_mutex)
{
    const from_to_spec address(contact);
    if (address.addr_spec().get_parameter(str("wrtc")) != "true") return false;
    for (int leg : legs_select(leg_column::ext, str(account, 1))) {
        if (call_leg_at(leg).reg() != registration) continue;
        const str state = call_leg_at(leg).state();
        if (state == "connected" || state == "ringback") return true;
    }
    return false;
}

}  // namespace

std::set<int> call_extension(const std::set<int>& registration_rows, int call_object, int caller_leg, const str& from,
                             const str& to, int extension, bool secure, const str& alert_info, const str& picture)
{
    std::set<int> rung;
    if (registration_rows.empty()) return rung;
    const int domain = cobj_domain(call_object);
    const bool codec_lock = registry_value(setting::codec_lock) == "true";
    const str diversion = call_object_at(call_object).diversion();
    const str codecs = get_extension_value(extension, extensions_col::codecs);
    const str caller_key = call_leg_at(caller_leg).id();
    const bool capture = get_extension_value(extension, extensions_col::pcap) == "true";
    str asserted;
    const int caller_extension = call_leg_at(caller_leg).ext().to_int();
    if (domains.get(domain, domains_col::extn_pai) == "true" && caller_extension > 0)
        asserted = account_from(caller_extension, str());

    for (int registration : registration_rows) {
        const str call_id = make_call_id();
        const str contact = registrations.get(registration, registrations_col::contact);
        const str registration_id = registrations.get(registration, registrations_col::callid);
        const int registered = registrations.get(registration, registrations_col::fuser).to_int();
        if (browser_busy(registered, contact, registration_id)) continue;
        const int leg = leg_create(false, str(), call_id, from, to, call_object, str(), secure);
        if (leg == 0) continue;

        start_dialog_request request;
        request.domain = domain;
        request.call_id = call_id;
        request.registration = registration_id;
        request.other_side = caller_key;
        request.secure = secure;
        request.user = account_name(registered);
        request.password = get_extension_value(registered, extensions_col::password);
        request.uri = contact;
        request.from = from;
        request.to = to;
        request.pai = asserted;
        request.alert_info = alert_info;
        request.picture = picture;
        request.diversion = diversion;
        request.codecs = codecs;
        request.codec_lock = codec_lock;
        request.max_forwards = cobj_leg_max_forwards(call_object);
        send_start_dialog(request);
        if (capture) send_set_pcap(call_id, true);

        call_leg_at(leg).set_ext(str(extension, 1), false);
        call_leg_at(leg).set_pic(picture, false);
        call_leg_at(leg).set_reg(registration_id, true);
        rung.insert(leg);
    }
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(extension);
    return rung;
}

bool extension_available(int extension, bool check_call_waiting, bool strict)
{
    if (extension == 0) return true;
    const str extension_text(extension, 1);
    if (check_call_waiting && get_extension_value(extension, extensions_col::cw) == "false") {
        const str external =
            call_object_hooks.get_external_call_state ? call_object_hooks.get_external_call_state(extension) : str();
        return external.empty() && legs_count(leg_column::ext, extension_text) == 0;
    }
    const str lines = get_extension_value(extension, extensions_col::lines);
    if (lines.empty()) return true;
    const std::set<int> extension_legs = legs_select(leg_column::ext, extension_text);
    if (strict) return extension_legs.empty();
    // Compared unsigned: a negative "lines" is no limit.
    const unsigned limit = unsigned(lines.to_int());
    std::set<int> calls;
    for (int leg : extension_legs) {
        if (calls.size() >= limit) break;
        calls.insert(call_leg_at(leg).ref());
    }
    return calls.size() < limit;
}

str expand_account_template(const str& pattern, int account, const str& caller_address)
{
    str result;
    const int length = pattern.length();
    for (int at = 0; at < length; at++) {
        const char c = pattern[at];
        if (c != '$') {
            result += c;
            continue;
        }
        if (++at >= length) break;
        str value;
        switch (pattern[at]) {
        case '$':
            result += '$';
            continue;
        case 'a':
        case 'A':
            if (account != 0) value = account_ani(account);
            break;
        case 'u':
        case 'U':
            if (account != 0) value = account_name(account);
            break;
        case '1':
        case '2':
        case '3':
            if (account != 0) value = users.get(account, users.column_after(users_col::param1, pattern[at] - '1').value());
            break;
        case 'f':
        case 'F': {
            if (caller_address.empty()) return str();
            const str user = from_to_spec(caller_address).addr_spec().get_user();
            return user;
        }
        default:
            continue;
        }
        if (value.empty()) return str();
        result += value;
    }
    return result;
}

void send_trunk_credentials(const str& call_id, const str& trunk)
{
    const int row = trunk.to_int();
    if (trunk.empty() || row == 0) return;
    str user = trunks.get(row, trunks_col::reg_user);
    if (user.empty()) user = trunks.get(row, trunks_col::reg_account);
    send_set_dialog_credentials(call_id, user, trunks.get(row, trunks_col::reg_pass));
}
