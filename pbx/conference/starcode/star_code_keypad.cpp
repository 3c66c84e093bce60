// The star-code dialog's keys and its simple entries.
#include "pbx/conference/starcode/star_code_keypad.h"

#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_reset.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/conference/starcode/hot_desking.h"
#include "pbx/conference/starcode/star_code_actions.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/conference/starcode/star_code_number_entry.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/pin_guard.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"

namespace {

// The feature types whose greetings and announcements a star code records.
const char* const recorded_tables[] = {"attendants", "ivrnodes", "acds", "hoots"};

// One prompt recording as the executor stored it: table, row, file,
// column, new value and old value, separated by single blanks (the values
// form-encoded, so an empty one leaves two blanks in a row).
struct recording_job {
    str table_name;
    int row = 0;
    str file;
    str column;
    str new_value;
    str old_value;
};

recording_job read_job(const str& text)
{
    str fields[6];
    int at = 0;
    for (int i = 0; i < 6; i++) {
        const str rest = text.midstr(at);
        const int blank = rest.find(" ");
        fields[i] = blank < 0 ? rest : rest.leftstr(blank);
        if (blank < 0) {
            at = text.length();
        } else {
            at += blank + 1;
        }
    }
    return {fields[0], fields[1].to_int(), fields[2], fields[3], fields[4], fields[5]};
}

// Only a file of the recordings folder is recorded over or deleted, and
// only a row that exists in a table of recorded features is written: the
// job came from the row of a call, not from the configuration itself.
bool job_usable(const recording_job& job) REQUIRES(ctrl_run_mutex)
{
    if (job.file.empty() || job.row == 0 || job.column.empty()) return false;
    if (!is_table_name(job.table_name, table_allow_list(recorded_tables))) return false;
    if (!find_table(job.table_name).exists(job.row)) return false;
    return job.file.leftstr(11) == "recordings/" && job.file.rightstr(4) == ".wav" && job.file.find("..") < 0;
}

str leg_key(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    return call_leg_at(view.leg).id();
}

void status_report(int account) REQUIRES(ctrl_run_mutex)
{
    if (registration_hooks.send_extension_status) registration_hooks.send_extension_status(account, true);
}

struct forward_kind {
    const char* asked;    // the state that asks for the target
    const char* typing;   // the state while it is typed
    extensions_col column;
    const char* set_log;
    const char* clear_log;
    const char* set_word;
    const char* cleared_word;
};

const forward_kind forward_kinds[] = {
    {"cfae", "cfae1", extensions_col::cfa, "Call forward to %s", "Clear call forward (%s)", "cfae2", "cfad"},
    {"cfbe", "cfbe1", extensions_col::cfb, "Call forward on busy to %s", "Clear call forward on busy (%s)", "cfbe2", "cfbd"},
    {"cfne", "cfne1", extensions_col::cfn, "Call forward on no answer to %s", "Clear call forward on no answer (%s)", "cfne2",
     "cfnd"},
};

const forward_kind* forward_of(const str& state)
{
    for (const forward_kind& each : forward_kinds)
        if (state == each.asked || state == each.typing) return &each;
    return nullptr;
}

// "#" after a forward target: stored when the extension's dial plan could
// dial it, as a target given with the code is.
void set_forward(starcode& view, const forward_kind& kind) REQUIRES(ctrl_run_mutex)
{
    const str target = view.i1;
    if (!target.empty() && !account_may_dial(view.account, target)) {
        call_log(log_category::APP, 5, view.domain,
                 str::sprintf("Forward of %s to %s refused by the dial plan", str::make_arg(account_name(view.account)),
                              str::make_arg(target)));
        starcode_set_state(view, str("not_allowed"));
        return;
    }
    starcode_extlog(view, view.account, str::sprintf(kind.set_log, str::make_arg(target)));
    set_extension_value(view.account, kind.column, target);
    status_report(view.account);
    starcode_set_state(view, str(kind.set_word));
}

void clear_forward(starcode& view, const forward_kind& kind, const str& key) REQUIRES(ctrl_run_mutex)
{
    starcode_extlog(view, view.account, str::sprintf(kind.clear_log, str::make_arg(key)));
    set_extension_value(view.account, kind.column, str());
    status_report(view.account);
    starcode_set_state(view, str(kind.cleared_word));
}

// The PIN the dialled code waits for: the caller's own, compared after
// every key once the entry is as long as it.
void pin_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (view.word == "wrongpin") {
        // The caller is already typing again: the key stops the prompt and
        // begins the next attempt.
        starcode_stop_prompt(view);
        view.i1 = key;
        view.word = str("pin");
    } else if (view.i1 == key) {
        starcode_stop_prompt(view);
    }
    const str pin = get_extension_value(view.account, extensions_col::mb_pin);
    // An account without PIN never matches: the entry waits for its end.
    if (pin.empty() || view.i1.length() != pin.length()) return;
    if (starcode_pin_locked(view, view.account)) return;
    if (equal_constant_time(view.i1, pin)) {
        count_right_pin(view.account);
        view.i1 = str();
        view.i4 = call_wall_clock().get_string();
        const str code = view.i2;
        const str word = starcode_execute(view, code, true);
        starcode_enter_result(view, word);
        return;
    }
    if (starcode_wrong_pin(view, view.account)) starcode_set_state(view, str("wrongpin"));
}

void set_wakeup(starcode& view) REQUIRES(ctrl_run_mutex)
{
    view.i1 = set_wakeup_time(view.account, view.i1);
    starcode_set_state(view, str("wkc"));
}

void wakeup_key(starcode& view) REQUIRES(ctrl_run_mutex)
{
    if (view.i1.length() == 1) starcode_stop_prompt(view);
    if (valid_wakeup_entry(view.i1, false)) return set_wakeup(view);
    if (view.i1.length() >= 4) {
        view.i1 = str();
        starcode_set_state(view, str("wkw"));
    }
}

// "#" in the clean-up: the account the executor stored, and only an
// extension of the caller's domain, is reset; its phones are told to fetch
// their settings again and restart.
void clean_up(starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int account = view.i1.to_int();
    if (!is_extension(account) || account_domain(account) != view.domain) {
        starcode_end(view);
        return;
    }
    set_extension_value(account, extensions_col::vm_indicator, str("0/0 (0/0)"));
    if (registration_hooks.send_mwi) registration_hooks.send_mwi(account, 0);
    if (registration_hooks.send_xml_mwi) registration_hooks.send_xml_mwi(account, 0);
    if (registration_hooks.send_event_notify)
        registration_hooks.send_event_notify(account, 0, str("check-sync;reboot=true"), str(), str());
    account_requester requester;
    if (view.leg != 0) requester.variables[str("ipadr")] = call_leg_at(view.leg).source();
    reset_extension(account, requester, true);
    starcode_end(view);
}

// "*" while a prompt is being recorded: the old value comes back and the
// new file goes.
void discard_recording(starcode& view) REQUIRES(ctrl_run_mutex)
{
    const recording_job job = read_job(view.i1);
    if (job_usable(job)) {
        find_table(job.table_name).set(job.row, job.column, form_to_lines(job.old_value), true);
        send_set_recording(leg_key(view), str("prompt"), str(), false, false, str());
        send_delete_file(job.file, false);
    }
    starcode_set_state(view, str("deleted"));
}

bool restarts_entry(const str& state)
{
    return state == "cfr1" || state == "cfr2" || state == "cfr6" || state == "ie" || state == "pe" || state == "re";
}

void pound_key(starcode& view) REQUIRES(ctrl_run_mutex)
{
    const str state = view.word;
    if (const forward_kind* kind = forward_of(state); kind != nullptr && state == kind->typing)
        return set_forward(view, *kind);
    if (state == "cleanup") return clean_up(view);
    if (state == "cfaa1") return redirect_service_accounts_to(view, view.i1);
    if (restarts_entry(state)) {
        view.i1 = str();
        return starcode_set_state(view, state);
    }
    if (state == "wkw") {
        if (valid_wakeup_entry(view.i1, true)) return set_wakeup(view);
        view.i1 = str();
        return starcode_set_state(view, state);
    }
    if (state == "pin" || state == "wrongpin") {
        view.i1 = str();
        return starcode_set_state(view, str(state == "pin" ? "wrongpin" : "pin"));
    }
}

void star_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    const str state = view.word;
    if (state == "prerec" || state == "record") return discard_recording(view);
    // The account to reset stays the one the executor stored.
    if (state == "cleanup") return;
    if (restarts_entry(state) || state == "pin" || state == "wrongpin") {
        view.i1 = str();
        return starcode_set_state(view, str(state == "wrongpin" ? "pin" : state));
    }
    if (state == "wkw") {
        view.i1 = set_wakeup_time(view.account, str());
        return starcode_set_state(view, str("wko"));
    }
    if (view.i1.empty()) {
        if (const forward_kind* kind = forward_of(state)) return clear_forward(view, *kind, key);
        if (state == "cfaa" || state == "cfaa1") return redirect_service_accounts_to(view, str());
    }
    view.i1 = str();
}

}  // namespace

bool valid_wakeup_entry(const str& keys, bool final)
{
    const int length = keys.length();
    if (length != 3 && length != 4) return false;
    // Only digits make a time of day; a phone's A to D keys do not.
    for (int i = 0; i < length; i++)
        if (keys[i] < '0' || keys[i] > '9') return false;
    if (keys[length - 2] > '5') return false;
    if (length == 3) return final || keys[0] > '2';
    return keys.leftstr(2).to_int() <= 23;
}

void starcode_start_prompt_recording(starcode& view)
{
    const recording_job job = read_job(view.i1);
    if (!job_usable(job)) return;
    str value = form_to_lines(job.new_value);
    if (value.empty()) value = job.file;
    // The engine may hold the file's old take in its cache.
    send_delete_file(job.file, true);
    starcode_stop_prompt(view);
    send_set_recording(leg_key(view), str("prompt"), job.file, false, false, str());
    find_table(job.table_name).set(job.row, job.column, value, true);
    starcode_arm_record_limit(view);
}

void starcode_stop_prompt_recording(const starcode& view)
{
    send_set_recording(leg_key(view), str("prompt"), str(), false, false, str());
}

void starcode_keep_prompt_recording(const starcode& view)
{
    if (view.word != "record" && view.word != "prerec") return;
    const recording_job job = read_job(view.i1);
    if (!job_usable(job)) return;
    const std::optional<prompt_slot> slot = row_prompt_slot(job.table_name, job.row, job.column);
    // Only while the row names what was recorded: before the recording
    // began, or after it was discarded, it names its old file still.
    if (!slot || prompt_slot_file(*slot) != job.file) return;
    const str before = row_file_path(job.table_name, job.column, form_to_lines(job.old_value));
    if (!remove_unshared_prompt_file(*slot, before))
        call_log(log_category::APP, 3, view.domain,
                 str::sprintf("Star code call %d: could not remove the prompt recorded before",
                              str::make_arg(view.call_object)));
}

void starcode_key(starcode& view, const str& key)
{
    const str state = view.word;
    // The call-management and playback dialogs read their own keys
    // (starcode_dtmf hands them over before this).
    if (state == "cm" || state == "cmd" || state == "cmt" || state == "cblist" || state.leftstr(8) == "rec_play")
        return;
    if (key == "#") return pound_key(view);
    if (key == "*") return star_key(view, key);
    if (state == "record") {
        if (key == "1") starcode_set_state(view, str("prerec"));
        return;
    }
    // The recording job and the account to reset stay as the executor
    // stored them: typed keys never reach them.
    if (state == "prerec" || state == "cleanup") return;
    if (view.i1.length() + key.length() > starcode_entry_limit) return;
    view.i1 += key;
    if (state == "cfr1") return hot_desk_extension_key(view, key);
    if (state == "cfr2" || state == "cfr6") return hot_desk_pin_key(view, key);
    if (state == "wkw") return wakeup_key(view);
    if (state == "ie" || state == "pe" || state == "re") return starcode_number_entry_key(view, key);
    if (state == "pin" || state == "wrongpin") return pin_key(view, key);
    if (state == "cfae" || state == "cfbe" || state == "cfne" || state == "cfaa") {
        // The first key of a target silences the instruction.
        view.word = state + "1";
        starcode_stop_prompt(view);
        starcode_arm_entry_limit(view);
    }
}
