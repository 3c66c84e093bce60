// Recording control of a web request: the account's connected leg, and the
// legs of its call found by their call object.
#include "web/server/recording_control.h"

#include <set>

#include "core/text/string_list.h"
#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_recording.h"
#include "runtime/log/log.h"

namespace {

void log_app(int domain, const str& text) REQUIRES(ctrl_run_mutex)
{
    if (log_wanted_with_domain(log_category::APP, 5, domain)) log_add_with_domain(log_category::APP, 5, domain, text);
}

// Recordings run under the id that started them: the automatic ones as
// "tape", those switched on from the web or the keypad as "record".
constexpr const char* recording_ids[] = {"tape", "record"};

}  // namespace

int find_connected_leg(int account)
{
    const std::set<int> rows = legs.select(legs_col::ext, str(account, 1), legs_col::state, str("connected"));
    return rows.empty() ? -1 : *rows.begin();
}

void web_recording_control(int account, const str& action)
{
    const int leg = find_connected_leg(account);
    if (leg < 1 || !legs.exists(leg)) return;
    const int domain = account_domain(account);
    const str call_id = legs.get(leg, legs_col::id);

    if (action == "on" || action == "off") {
        on_dialog_rec(call_id, action);
        log_app(domain, str::sprintf("Turn recording %s, user %s", str::make_arg(action),
                                     str::make_arg(account_from(account, str()))));
        return;
    }
    if (action != "abort" && action != "mute" && action != "unmute") return;

    const str name = account_name(account);
    const str call_object = legs.get(leg, legs_col::ref);
    for (const int member : legs.select(legs_col::ref, call_object)) {
        const str member_id = legs.get(member, legs_col::id);
        if (action == "abort") {
            const std::set<str> files = split_set(legs.get(member, legs_col::rec), ' ');
            std::set<str> modes = split_set(legs.get(member, legs_col::rm), ' ');
            // A file is deleted only once nothing writes to it any more.
            if (!files.empty() || modes.count(str("adhoc")) != 0)
                for (const char* id : recording_ids) send_set_recording(member_id, str(id), str(), false, false, str());
            for (const str& file : files) {
                log_app(domain, str::sprintf("User %s aborted recording of %s", str::make_arg(name),
                                             str::make_arg(file)));
                send_delete_file(file, false);
            }
            legs.set(member, legs_col::rec, str(), false);
            legs.set(member, legs_col::recu, str(), true);
            if (modes.erase(str("adhoc")) != 0) legs.set(member, legs_col::rm, join_set(modes), true);
        } else {
            const bool mute = action == "mute";
            send_set_mute_recording(member_id, mute);
            std::set<str> modes = split_set(legs.get(member, legs_col::rm), ' ');
            const bool changed = mute ? modes.insert(str("mute")).second : modes.erase(str("mute")) != 0;
            if (changed) legs.set(member, legs_col::rm, join_set(modes), true);
            log_app(domain, str::sprintf(mute ? "User %s muted recording" : "User %s unmuted recording",
                                         str::make_arg(name)));
        }
    }
}
