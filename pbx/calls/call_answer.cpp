// Answer, replacement, hold, codec and ring-back of calls.
#include "pbx/calls/call_answer.h"

#include <limits.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/string/file_helpers.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/prompt_index.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

// A hold music source of the call: the type's own, else the domain's.
str hold_music(int call_object, const call_type_duties* handlers, int holding_leg, int domain) REQUIRES(ctrl_run_mutex)
{
    if (handlers && handlers->moh_source) {
        const str own = handlers->moh_source(call_object, holding_leg, domain);
        if (!own.empty()) return own;
    }
    return get_domain_moh(domain);
}

// The media side plays only names below the working directory, without a
// ".." step. An absolute name inside that directory is read as the name
// below it; any other absolute name, or one that climbs out, is no sound a
// caller could hear. Empty when the path cannot be played.
str playable_path(const str& path)
{
    str name = path;
    if (name.leftstr(1) == "/") {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer) == nullptr) return str();
        str base(buffer);
        if (base.rightstr(1) != "/") base += '/';
        if (name.leftstr(base.length()) != base) return str();
        name = name.midstr(base.length());
    }
    for (int start = 0; start <= name.length();) {
        int end = start;
        while (end < name.length() && name[end] != '/') end++;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') return str();
        start = end + 1;
    }
    return name;
}

// An audio file row's path or a path itself, when it names a non-empty file
// the media side can play.
str usable_ringback(int domain, const str& value) REQUIRES(ctrl_run_mutex)
{
    if (value.empty()) return str();
    const str path = value.is_number() ? audiofiles.get(value.to_int(), audiofiles_col::name) : value;
    if (path.empty() || !file_exists(path)) return str();
    const str playable = playable_path(path);
    if (playable.empty())
        call_log(log_category::APP, 4, domain,
                 str::sprintf("Ringback file %s lies outside the working directory", str::make_arg(path)));
    return playable;
}

}  // namespace

void cobj_take_answer(int call_object, int primary, const str& primary_key, int answering, const str& answering_key)
{
    const int caller = call_leg_at(primary).ext().to_int();
    if (caller > 0 && is_extension(caller)) set_extension_value(caller, extensions_col::call_return, str());
    cobj_remove_callbacks(call_object, false);
    for (int leg : legs_select(leg_column::ref, str(call_object, 1)))
        if (leg != primary && leg != answering) leg_hangup(call_object, leg, 1487, str("Request Terminated"));
    connect_legs(primary_key, answering_key, true);
}

void replace_call_leg(int leg_a, int leg_n, bool answer)
{
    const int call_a = call_leg_at(leg_a).ref();
    if (call_a == call_leg_at(leg_n).ref()) return;
    cobj_hangup(call_a, 486, str("Busy Here"));
    const std::set<int> left = legs_select(leg_column::ref, leg_text(leg_a, leg_column::ref));
    const str partner = left.size() == 1 ? call_leg_at(*left.begin()).id() : str();
    const str new_key = call_leg_at(leg_n).id();
    if (!partner.empty()) send_set_moh_file(partner, str(), 0, -512);
    send_set_moh_file(new_key, str(), 0, -512);
    if (!partner.empty()) connect_legs(partner, new_key, answer);
}

int find_leg_by_cid(int domain, const str& call_id)
{
    for (int leg : legs_select(leg_column::cid, call_id))
        if (cobj_domain(call_leg_at(leg).ref()) == domain) return leg;
    return 0;
}

void on_dialog_hold(const dialog_hold_input* input)
{
    const int leg = find_leg_by_key(input->call_id);
    if (leg == 0) {
        call_log(log_category::SIP, 1, 0, str::sprintf("Hold: Call %s not found", str::make_arg(input->call_id)));
        return;
    }
    const str trunk = call_leg_at(leg).trunk();
    if (!trunk.empty()) {
        call_log(log_category::APP, 6, trunks.get(trunk.to_int(), trunks_col::domain).to_int(), str("Call hold from trunk"));
        return;
    }
    const int call_object = call_leg_at(leg).ref();
    const str& direction = input->direction;
    const bool hold = direction == "recvonly" || direction == "sendonly" || direction == "inactive";
    const str hold_start = call_object_at(call_object).hs();
    const atimestamp now = call_wall_clock();
    if (hold) {
        leg_set_state(leg, str("holding"));
        // A second hold without a resume keeps the start of the first, so
        // that the whole span counts.
        if (hold_start.empty()) call_object_at(call_object).set_hs(now.get_string(), true);
    } else {
        leg_set_state(leg, str("connected"));
        if (!hold_start.empty()) {
            const int64_t held = int64_t(now.get_ticks()) - int64_t(atimestamp(hold_start).get_ticks());
            const int64_t total = int64_t(call_object_at(call_object).dh().to_int()) + (held > 0 ? held : 0);
            call_object_at(call_object).set_dh(str(std::to_string(total).c_str()), false);
            call_object_at(call_object).set_hs(str(), true);
        }
    }
    const str type = call_object_at(call_object).type();
    const call_type_duties* handlers = call_type_hooks(type);
    const bool primary_holds = leg == cobj_primary_leg(call_object);
    if (!handlers || !handlers->hold || !handlers->hold(call_object, primary_holds)) return;
    const int other = cobj_other_leg(call_object, leg);
    if (other == 0) return;
    const str key = call_leg_at(leg).id();
    const str other_key = call_leg_at(other).id();
    if (hold) {
        leg_set_state(other, str("onhold"));
        send_set_moh_file(other_key, hold_music(call_object, handlers, leg, cobj_domain(call_object)), 65536, 4);
        dialog_state_request request;
        request.code = 200;
        request.reason = str("Ok");
        send_set_dialog_state(leg, key, request);
        send_set_dialog_state(other, other_key, request);
    } else {
        leg_set_state(other, str("connected"));
        connect_legs(other_key, key, true);
    }
}

void on_rtp_send_codec(const dialog_codec_input* input)
{
    const int leg = find_leg_by_key(input->call_id);
    if (leg == 0) {
        call_log(log_category::SIP, 1, 0, str::sprintf("set codec: Call %s not found", str::make_arg(input->call_id)));
        return;
    }
    call_leg_at(leg).set_codec(input->codec, true);
    call_log(log_category::SIP, 5, cobj_domain(call_leg_at(leg).ref()),
             str::sprintf("set codec: codec %s is set to call-leg %s", str::make_arg(input->codec),
                          str::make_arg(input->call_id)));
}

str ringback_file(int account)
{
    const int domain = account_domain(account);
    if (legs_find(leg_column::ext, str(account, 1), leg_column::state, str("connected")) != 0) {
        for (const str& value : {users.get(account, users_col::rb), domains.get(domain, domains_col::rbb)}) {
            const str path = usable_ringback(domain, value);
            if (!path.empty()) return path;
        }
    }
    for (const str& value : {users.get(account, users_col::rf), domains.get(domain, domains_col::rb)}) {
        const str path = usable_ringback(domain, value);
        if (!path.empty()) return path;
    }
    return str("$t/ringback.wav");
}

bool is_connected_state(const str& state)
{
    return state == "connected" || state == "holding" || state == "onhold";
}

void coline_seize(int line, int leg)
{
    co_line_at(line).set_user(str(), false);
    co_line_at(line).set_ts(str(), false);
    co_line_at(line).set_leg(str(leg, 1), false);
    const std::set<int> accounts = select_accounts(users_col::type, str("colines"), users_col::id, str(line, 1));
    if (!accounts.empty() && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(*accounts.begin());
}

int ringback_code(int leg)
{
    const str trunk = call_leg_at(leg).trunk();
    if (!trunk.empty()) return trunks.get(trunk.to_int(), trunks_col::ring180).equals_nocase("true") ? 180 : 183;
    if (call_leg_at(leg).ext().to_int() != 0)
        return registry_value(setting::ring180).equals_nocase("true") ? 180 : 183;
    return 183;
}
