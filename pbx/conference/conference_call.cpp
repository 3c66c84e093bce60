// The conference view and its voice menu; see conference_call.h.
#include "pbx/conference/conference_call.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/file_wipers.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_members.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/pin_guard.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"

namespace {

const str blanks(" ");
const str white(" \t\r\n");

void app_log(const conference& view, int level, const str& text) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, level, view.domain, text);
}

void stop_playing(const conference& view) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request stop;
    stop.code = 200;
    stop.reason = str("Ok");
    send_set_dialog_state(view.leg, view.callid, stop);
}

void store_key(conference& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    view.key = key;
    call_object_at(view.call_object).set_i4(key, false);
}

str room_key(int account)
{
    return str("-") + str(account, 1);
}

// PINs of equal length compared without a branch on their bytes.
bool same_pin(const str& typed, const str& pin)
{
    if (typed.length() != pin.length()) return false;
    unsigned char differ = 0;
    for (int i = 0; i < typed.length(); i++) differ |= static_cast<unsigned char>(typed[i] ^ pin[i]);
    return differ == 0;
}

// The prompts of the state just entered; a welcome that needs neither
// intro nor PIN goes into the conference at once.
void load_prompts(conference& view) REQUIRES(ctrl_run_mutex)
{
    if (view.state == "welcome" && conference_intro(view) == "none" && !conference_needs_pin(view)) {
        store_key(view, room_key(view.room));
        conference_set_state(view, str("conference"));
        return;
    }
    view.prompts = conference_prompts(view);
    if (!view.prompts.empty()) conference_play_next(view);
}

// PIN entry while the room or the caller is locked out: refused, right or
// wrong, without a look at the keys, so that the lock-out says nothing about
// the PIN. True when the call was ended.
bool pin_entry_refused(conference& view) REQUIRES(ctrl_run_mutex)
{
    const pin_guess_source source = pin_source_of_leg(view.leg);
    const int left = pin_lock_seconds_left(rtimestamp::now(), view.room, source.key);
    if (left == 0) return false;
    view.menu_digits = str();
    app_log(view, 4,
            str::sprintf("Conference: PIN entry for room %s locked for %d more seconds, refusing call %d from %s",
                         str::make_arg(account_name(view.room)), str::make_arg(left),
                         str::make_arg(view.call_object), str::make_arg(source.shown)));
    cobj_set_stage(view.call_object, str());
    cobj_hangup(view.call_object, 403, str("Forbidden"));
    return true;
}

// A wrong PIN counts for the call and, across calls, for the room and the
// caller: guessing from call to call meets the same lock-out.
void wrong_pin(conference& view) REQUIRES(ctrl_run_mutex)
{
    view.menu_digits = str();
    view.wrong_pins++;
    const pin_guess_source source = pin_source_of_leg(view.leg);
    const pin_failure_outcome outcome = count_wrong_pin_on_call(rtimestamp::now(), view.room, view.leg, view.domain, view.call_object, "Conference");
    if (outcome.account_lock_seconds > 0 || outcome.source_lock_seconds > 0) {
        app_log(view, 3,
                str::sprintf("Conference: PIN entry for room %s from %s locked after wrong PINs, hanging up call %d",
                             str::make_arg(account_name(view.room)), str::make_arg(source.shown),
                             str::make_arg(view.call_object)));
        cobj_set_stage(view.call_object, str());
        cobj_hangup(view.call_object, 403, str("Forbidden"));
        return;
    }
    if (view.wrong_pins >= conference_max_pin_tries) {
        app_log(view, 5,
                str::sprintf("Conference: %d wrong PINs on call %d, hanging up",
                             str::make_arg(view.wrong_pins), str::make_arg(view.call_object)));
        cobj_set_stage(view.call_object, str());
        cobj_hangup(view.call_object, 403, str("Forbidden"));
        return;
    }
    conference_set_state(view, str("wrongpin"));
}

// The booking of the room under way now (its start reached, its end ahead)
// that holds the PIN, with the role it gives; 0 when none does.
int booking_of_pin(const conference& view, const str& digits, str& role) REQUIRES(ctrl_run_mutex)
{
    const uint64_t now = uint64_t(call_wall_clock().get_time());
    for (int booking : schedules.select(schedules_col::id, str(view.room, 1))) {
        const str start = schedules.get(booking, schedules_col::start);
        const str end = schedules.get(booking, schedules_col::end);
        if (start.empty() || end.empty()) continue;
        if (uint64_t(start.to_unsigned()) > now || uint64_t(end.to_unsigned()) <= now) continue;
        if (same_pin(digits, schedules.get(booking, schedules_col::upin))) {
            role = str("participant");
            return booking;
        }
        if (same_pin(digits, schedules.get(booking, schedules_col::mpin))) {
            role = str("chair");
            return booking;
        }
    }
    return 0;
}

void pin_entry(conference& view, const str& keys) REQUIRES(ctrl_run_mutex)
{
    if (view.menu_digits.empty()) stop_playing(view);
    view.menu_digits += keys;
    if (view.menu_digits.length() > conference_max_digits) {
        view.menu_digits = str();
        return;
    }
    const str digits = view.menu_digits;
    if (conference_room_value(view, conferences_col::type) == "scheduled") {
        // The same length the bookings' PINs are drawn with.
        if (digits.length() < conference_pin_length(view.room)) return;
        if (pin_entry_refused(view)) return;
        str role;
        const int found = booking_of_pin(view, digits, role);
        if (found == 0) {
            wrong_pin(view);
            return;
        }
        count_right_pin(view.room);
        view.role = role;
        view.schedule = found;
        store_key(view, booking_conference_key(found));
        conference_after_pin(view);
        return;
    }
    const str pin = conference_room_value(view, conferences_col::pin);
    const str upin = conference_room_value(view, conferences_col::upin);
    const bool moderator_length = digits.length() == pin.length();
    const bool participant_length = digits.length() == upin.length();
    if (!moderator_length && !participant_length) return;
    if (pin_entry_refused(view)) return;
    if (moderator_length && same_pin(digits, pin)) {
        view.role = str("chair");
    } else if (participant_length && same_pin(digits, upin)) {
        view.role = str("participant");
    } else {
        wrong_pin(view);
        return;
    }
    count_right_pin(view.room);
    store_key(view, room_key(view.room));
    conference_after_pin(view);
}

void choose_language(conference& view, const str& keys) REQUIRES(ctrl_run_mutex)
{
    view.menu_digits += keys;
    if (view.menu_digits.length() > conference_max_digits) view.menu_digits = str();
    const int hash = view.menu_digits.find("#");
    if (hash < 0) return;
    const str before = view.menu_digits.leftstr(hash);
    int number = 0;
    for (int i = 0; i < before.length() && before[i] >= '0' && before[i] <= '9' && number < 1000; i++)
        number = number * 10 + (before[i] - '0');
    const int index = number - 1;
    const std::map<int, str> languages = conference_languages(view);
    if (index >= 0 && index <= 20) {
        auto chosen = languages.find(index);
        if (chosen != languages.end() && !chosen->second.empty())
            call_object_at(view.call_object).set_lang(chosen->second, true);
    }
    view.menu_digits = str();
    conference_set_state(view, str("welcome"));
}

bool before_the_pin(const str& state)
{
    return state == "later" || state == "welcome" || state == "enterpin" || state == "wrongpin";
}

}  // namespace

conference::conference(int object, int leg_row) : call_object(object), leg(leg_row), row(object)
{
    if (leg == 0) leg = row.leg;
    callid = call_leg_at(leg).id();
    room = row.iu.to_int();
    domain = row.domain;
    state = row.dialog_state;
    prompts = row.dialog_prompts;
    menu_digits = row.i1;
    keypad = row.i2;
    const str role_and_row = row.i3.trim(white);
    role = role_and_row.word(0, white);
    schedule = role_and_row.word(1, white).to_int();
    key = row.i4;
    name_file = row.i6;
    wrong_pins = row.i7.to_int();
}

conference::~conference()
{
    if (call_object == 0 || !cobj_exists(call_object)) return;
    row.dialog_state = state;
    row.dialog_prompts = prompts;
    row.i1 = menu_digits;
    row.i2 = keypad;
    row.i3 = schedule != 0 ? role + " " + str(schedule, 1) : role;
    row.i4 = key;
    row.i6 = name_file;
    row.i7 = wrong_pins != 0 ? str(wrong_pins, 1) : str();
    row.store();
}

str conference_room_value(const conference& view, conferences_col column)
{
    const int conference_row = view.room != 0 ? users.get(view.room, users_col::id).to_int() : 0;
    return conference_row != 0 ? conferences.get(conference_row, column) : str();
}

bool conference_room_waits_for_pin(int room)
{
    const int row = room != 0 ? users.get(room, users_col::id).to_int() : 0;
    if (row == 0) return false;
    const bool left_out =
        conferences.secret_left_out(row, conferences_col::pin) || conferences.secret_left_out(row, conferences_col::upin);
    return left_out && conferences.get(row, conferences_col::pin).empty() &&
           conferences.get(row, conferences_col::upin).empty();
}

str conference_schedule_value(const conference& view, schedules_col column)
{
    return view.schedule != 0 ? schedules.get(view.schedule, column) : str();
}

str conference_prompts(const conference& view)
{
    const str& state = view.state;
    if (state == "sellang") {
        str list;
        for (const auto& [index, language] : conference_languages(view)) {
            const str folder = str("audio_") + language;
            list += str::sprintf("%s/bi_for_language.wav %s/bi_press_%d.wav %s/mb_record_menu4b.wav ",
                                 str::make_arg(folder), str::make_arg(folder), str::make_arg(index + 1),
                                 str::make_arg(folder));
        }
        return list;
    }
    if (state == "welcome") {
        if (conference_intro(view) == "none" && !conference_needs_pin(view)) return str();
        return str("space10 $a/co_welcome_conference.wav");
    }
    if (state == "enterpin") return str("$a/co_enter_pin.wav");
    if (state == "wrongpin") return str("$a/co_wrong_pin.wav");
    if (state == "ask") return str("$a/co_say_name.wav $m/mb_beep.wav");
    if (state == "later") return str("$a/aa_try_later.wav");
    if (state == "entconf") {
        str list("$a/co_right_pin.wav ");
        const int members = conference_count(view, true);
        if (members == 0) {
            list += "$a/co_only_one.wav";
        } else if (members == 1) {
            list += "$a/co_there_is.wav";
        } else {
            list += str("$a/co_there_are.wav ") + say_number(members) + " $a/co_more_participants.wav";
        }
        if (conference_is_recorded(view)) list += " $a/co_record.wav";
        return list;
    }
    return str();
}

bool conference_play_next(conference& view)
{
    const str pending = view.prompts.trim(white);
    if (pending.empty()) {
        view.prompts = str();
        return false;
    }
    dialog_state_request request;
    request.prompts = pending.word(0, white);
    request.alert = true;
    request.code = 200;
    request.reason = str("Ok");
    view.prompts = pending.words_from(1, white).trim(white);
    send_set_dialog_state(view.leg, view.callid, request);
    return true;
}

str conference_first_state(const conference& view)
{
    const str limit = conference_room_value(view, conferences_col::limit).trim(white);
    if (!limit.empty() && limit.is_number() && conference_room_calls(view) >= limit.to_int()) return str("later");
    return conference_room_value(view, conferences_col::conflangs).trim(white).empty() ? str("welcome") : str("sellang");
}

void conference_after_pin(conference& view)
{
    view.menu_digits = str();
    view.wrong_pins = 0;
    cobj_remove_callbacks_named(view.call_object, str(conference_pin_timer));
    const str intro = conference_intro(view);
    if (intro == "ask_name")
        conference_set_state(view, str("ask"));
    else if (intro == "none")
        conference_set_state(view, str("conference"));
    else
        conference_set_state(view, str("entconf"));
}

std::map<int, str> conference_languages(const conference& view)
{
    std::map<int, str> offered;
    const str installed = registry_value(setting::languages_audio);
    const str wanted = conference_room_value(view, conferences_col::conflangs);
    for (int i = 0;; i++) {
        const str language = wanted.word(i, white);
        if (language.empty()) break;
        for (int j = 0;; j++) {
            const str known = installed.word(j, white);
            if (known.empty()) break;
            if (known == language) {
                const int index = static_cast<int>(offered.size());
                offered[index] = language;
                break;
            }
        }
    }
    return offered;
}

str conference_intro(const conference& view)
{
    return conference_room_value(view, conferences_col::intro);
}

bool conference_needs_pin(const conference& view)
{
    return conference_room_value(view, conferences_col::type) == "scheduled" || !conference_room_value(view, conferences_col::upin).empty() ||
           !conference_room_value(view, conferences_col::pin).empty() || conference_room_waits_for_pin(view.room);
}

int conference_count(const conference& view, bool in_conference)
{
    if (view.key.empty()) return 0;
    int count = !in_conference || view.state == "conference" ? 1 : 0;
    for (int other : cobjs_select(cobj_column::iu, str(view.room, 1), cobj_column::i4, view.key)) {
        if (other == view.call_object) continue;
        if (!in_conference || call_object_at(other).dialog_state() == "conference") count++;
    }
    return count;
}

int conference_room_calls(const conference& view)
{
    int count = 0;
    for (int other : cobjs_select(cobj_column::iu, str(view.room, 1))) {
        if (other == view.call_object) continue;
        const call_object_at call(other);
        // A call that is being turned away is not one of the room's.
        if (call.type() == "conference" && call.dialog_state() != "later") count++;
    }
    return count;
}

bool conference_is_recorded(const conference& view)
{
    return conference_schedule_value(view, schedules_col::record) == "true";
}

int conference_domain(const conference& view)
{
    return cobj_domain(view.call_object);
}

str conference_next_name_file()
{
    static int counter = 5;
    return str::sprintf("%s/conf%d.wav", str::make_arg(str("recordings")), str::make_arg(counter++));
}

void conference_set_state(conference& view, const str& state)
{
    if (state == view.state) return;
    cobj_set_stage(view.call_object, str(state == "conference" ? "dt" : "dw"));
    if (view.state == "rec") {
        send_set_recording(view.callid, str("recname"), str(), false, false, str());
        cobj_remove_callbacks_named(view.call_object, str(conference_name_timer));
    }
    if (state == "rec") {
        view.name_file = conference_next_name_file();
        add_wiper(conference_domain(view), str("c:") + view.key, view.name_file);
        stop_playing(view);
        send_set_recording(view.callid, str("recname"), view.name_file, false, false, str());
        // A caller who never presses # still gets in, and the file stays short.
        cobj_schedule_callback(view.call_object, conference_name_ms, str(conference_name_timer), str(), false);
    }
    view.state = state;
    call_object_at(view.call_object).set_dialog_state(state, true);
    if (state == "conference")
        conference_enter(view);
    else
        load_prompts(view);
}

void conference_start(conference& view)
{
    if (conference_room_waits_for_pin(view.room)) {
        // No PIN could be right: the caller is told so rather than asked.
        app_log(view, 4,
                str::sprintf("Conference: room %s has no PIN since a restore left it out; refusing call %d until "
                             "a new PIN is set",
                             str::make_arg(account_name(view.room)), str::make_arg(view.call_object)));
        cobj_set_stage(view.call_object, str());
        cobj_hangup(view.call_object, 403, str("Room Closed Until A New PIN Is Set"));
        return;
    }
    cobj_set_stage(view.call_object, str());
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    cobj_set_state(view.call_object, str("connected"));
    view.menu_digits = str();
    view.keypad = str();
    view.role = str();
    view.schedule = 0;
    view.wrong_pins = 0;
    const str language = conference_room_value(view, conferences_col::language);
    if (!language.empty()) call_object_at(view.call_object).set_lang(language, true);
    view.state = conference_first_state(view);
    call_object_at(view.call_object).set_dialog_state(view.state, true);
    load_prompts(view);
}

void conference_eof(conference& view)
{
    if (conference_play_next(view)) return;
    const str state = view.state;
    if (state == "welcome") {
        if (conference_needs_pin(view)) {
            conference_set_state(view, str("enterpin"));
        } else {
            store_key(view, room_key(view.room));
            conference_after_pin(view);
        }
    } else if (state == "wrongpin") {
        conference_set_state(view, str("enterpin"));
    } else if (state == "entconf") {
        view.keypad = str();
        conference_set_state(view, str("conference"));
    } else if (state == "ask") {
        conference_set_state(view, str("rec"));
    } else if (state == "later") {
        // Turned away: the caller has the usual time for a PIN, then the
        // call ends.
        if (cobj_pending_callbacks(view.call_object, str(conference_pin_timer)) == 0)
            cobj_schedule_callback(view.call_object, conference_pin_wait_ms, str(conference_pin_timer), str(),
                                   false);
    }
}

void conference_dtmf(conference& view, const str& keys)
{
    if (view.state == "conference") {
        conference_command(view, keys);
        return;
    }
    if (keys.empty()) return;
    const str& state = view.state;
    // Past the PIN, keys wait for the conference; a second PIN would only
    // change the role the first one gave.
    if (state == "ask" || state == "entconf") return;
    if (state == "rec") {
        if (keys[0] == '#') conference_set_state(view, str("entconf"));
        return;
    }
    if (state == "wrongpin") {
        view.menu_digits += keys;
        if (view.menu_digits.length() > conference_max_digits) view.menu_digits = str();
        conference_set_state(view, str("enterpin"));
        return;
    }
    if (state == "sellang") {
        choose_language(view, keys);
        return;
    }
    pin_entry(view, keys);
}

void conference_timeout(conference& view, const str& name)
{
    if (name == conference_name_timer) {
        if (view.state == "rec") conference_set_state(view, str("entconf"));
        return;
    }
    if (name != conference_pin_timer || !before_the_pin(view.state)) return;
    app_log(view, 7,
            str::sprintf("Conference: call %d typed no PIN in time, hanging up", str::make_arg(view.call_object)));
    cobj_set_stage(view.call_object, str());
    cobj_hangup(view.call_object, 480, str("Temporarily Unavailable"));
}

void conference_join_room(conference& view, int account)
{
    cobj_set_state(view.call_object, str("connected"));
    view.menu_digits = str();
    view.keypad = str();
    view.role = str();
    view.schedule = 0;
    store_key(view, room_key(account));
    conference_after_pin(view);
}

void conference_join_scheduled(conference& view, int account, const str& called, int schedule_row)
{
    cobj_set_state(view.call_object, str("connected"));
    view.menu_digits = str();
    view.keypad = str();
    const int moderator = schedule_row != 0 ? schedules.get(schedule_row, schedules_col::moderator).to_int() : 0;
    if (moderator != 0) view.role = str(called == account_name(moderator) ? "chair" : "participant");
    view.schedule = schedule_row;
    const int booked_room = schedule_row != 0 ? schedules.get(schedule_row, schedules_col::id).to_int() : 0;
    if (schedule_row != 0 && booked_room != 0) {
        // An invited person joins the booking's own conference: the room's
        // calls with the booking's key, as if the PIN had been typed.
        if (booked_room != view.room) {
            if (call_object_hooks.set_call_object_user)
                call_object_hooks.set_call_object_user(view.call_object, booked_room, str("conference"), 0);
            else
                call_object_at(view.call_object).set_iu(str(booked_room, 1), false);
            view.room = booked_room;
        }
        store_key(view, booking_conference_key(schedule_row));
    } else {
        store_key(view, room_key(account));
    }
    conference_after_pin(view);
}

void conference_start_call(int call_object)
{
    conference view(call_object, 0);
    conference_start(view);
}

void conference_join_scheduled_call(int call_object, int account, const str& called, int schedule_row)
{
    conference view(call_object, 0);
    conference_join_scheduled(view, account, called, schedule_row);
}

void register_conference_call_type()
{
    install_view_call_type<conference>("conference", {
        .timeout = [](conference& view, int, const str& event, const str&) REQUIRES(ctrl_run_mutex) {
            conference_timeout(view, event);
        },
        .hangup = [](conference& view, int, int) REQUIRES(ctrl_run_mutex) { conference_hangup(view); },
        .eof = [](conference& view) REQUIRES(ctrl_run_mutex) { conference_eof(view); },
        .dtmf = [](conference& view, int, const str& keys) REQUIRES(ctrl_run_mutex) { conference_dtmf(view, keys); },
    }, {}, {"A conference call rings no legs and leaves hold to the mixer.",
        {"leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
}
