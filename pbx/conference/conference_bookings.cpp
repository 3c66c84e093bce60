// Booked conferences as rows of "schedules". A booking's call-outs live only
// in the in-memory schedule of system calls: they are added when the booking
// is made, removed with it, and rebuilt from the rows at every start.
#include "pbx/conference/conference_bookings.h"

#include <list>

#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/conference_invitations.h"
#include "pbx/conference/scheduled_calls.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"

namespace {

const str conference_call_kind("conf_join");

constexpr int default_pin_length = 6;
constexpr int shortest_pin = 4;
// Longer PINs could not be typed: the menu drops a digit buffer beyond this.
constexpr int longest_pin = 32;
constexpr int uid_bytes = 16;

bool is_true(const str& value) { return value == "true"; }

int64_t now_seconds() REQUIRES(ctrl_run_mutex) { return int64_t(call_wall_clock().get_time()); }

// Whether any booking of the room holds the PIN, as either of its PINs.
bool pin_in_use(int room, const str& pin) REQUIRES(ctrl_run_mutex)
{
    const str room_text(room, 1);
    return !schedules.select(schedules_col::id, room_text, schedules_col::upin, pin).empty() ||
           !schedules.select(schedules_col::id, room_text, schedules_col::mpin, pin).empty();
}

str draw_digits(int digits)
{
    str pin;
    for (int i = 0; i < digits; i++) pin += char('0' + random_range(0, 10));
    return pin;
}

// A room of type "call" dials its own numbers, so its bookings place none.
bool room_calls_itself(int room) REQUIRES(ctrl_run_mutex) { return get_conference_value(room, conferences_col::type) == "call"; }

// Every number of the blank-separated list, trimmed and brought into the
// domain's form; one that cannot be brought into it is called as typed.
void schedule_call_outs(int schedule, int moderator, int64_t start, const str& numbers) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(moderator);
    for (const str& entry : split_list(numbers, ' ')) {
        const str typed = entry.trim(str(" \t\r\n"));
        if (typed.empty()) continue;
        str number = normalize_phone_number(domain, typed);
        if (number.empty()) number = typed;
        schedule_call(atimestamp(static_cast<unsigned int>(start)), moderator, conference_call_kind, number,
                      str(schedule, 1));
    }
}

// Reads a decimal field the way people type them: blanks, a sign, digits,
// and whatever follows ends the number.
int number_of(const str& text) { return text.to_int(); }

}  // namespace

int conference_pin_length(int room)
{
    const int length = number_of(get_conference_value(room, conferences_col::length));
    return length < shortest_pin || length > longest_pin ? default_pin_length : length;
}

str generate_conference_pin(int digits, int room, const str& also_taken)
{
    for (int draw = 0; draw < max_pin_draws; draw++) {
        const str pin = draw_digits(digits);
        if (pin != also_taken && !pin_in_use(room, pin)) return pin;
    }
    return str();
}

int64_t parse_conference_time(const str& zone, const str& date, const str& time)
{
    if (time.empty()) {
        log_add_with_domain(log_category::APP, 5, 0,
                            str::sprintf("Invalid time %s %s", str::make_arg(date), str::make_arg(time)));
        return 0;
    }
    const time_date_struct today = get_localtime3(int64_t(call_wall_clock().get_time()), zone);
    int year = 0;
    int month = today.month;
    int day = today.day;
    if (!date.empty()) {
        const std::list<str> parts = split_list(date, '/');
        std::vector<str> fields(parts.begin(), parts.end());
        year = fields.size() > 2 ? number_of(fields[2]) : 0;
        if (fields.size() > 1 && !fields[1].empty()) {
            month = number_of(fields[0]);
            day = number_of(fields[1]);
        } else {
            month = 0;
            day = 0;
        }
    }
    if (year == 0)
        year = today.year;
    else if (year < 100)
        year += 2000;

    const std::vector<str> clock = split_vector(time, ':');
    int hour = clock.size() > 0 ? number_of(clock[0]) : 0;
    const int minute = clock.size() > 1 ? number_of(clock[1]) : 0;
    const int second = clock.size() > 2 ? number_of(clock[2]) : 0;
    const str suffix = time.trim(str(" \t")).to_upper();
    const bool afternoon = suffix.rightstr(2) == "PM" || suffix.rightstr(1) == "P";
    const bool morning = suffix.rightstr(2) == "AM" || suffix.rightstr(1) == "A";
    // 12 PM is noon and 12 AM midnight, as on a twelve-hour clock.
    if (afternoon && hour != 12) hour += 12;
    if (morning && hour == 12) hour = 0;
    return get_time(zone, year, month, day, hour, minute, second);
}

str booking_conference_key(int schedule)
{
    return schedule > 0 ? str("b") + str(schedule, 1) : str();
}

str booking_recording_file(int schedule)
{
    const str key = booking_conference_key(schedule);
    return key.empty() ? str() : str("recordings/conference") + key + ".wav";
}

str booking_calendar_uid(int schedule)
{
    if (!schedules.exists(schedule)) return str();
    str uid = schedules.get(schedule, schedules_col::uid);
    if (uid.empty()) {
        uid = hex_encode(random_bytes(uid_bytes), true);
        schedules.set(schedule, schedules_col::uid, uid, true);
    }
    return uid;
}

int schedule_conference(const str& moderator_text, const str& room_name, const str& date, const str& start_time,
                        const str& end_time, const str& name, const str& emails, const str& numbers,
                        const str& record, const str& mod_enter, const str& mod_exit, const str& initiate_call,
                        str* refused)
{
    const auto refuse = [refused](const char* reason) {
        if (refused != nullptr) *refused = str(reason);
        return 0;
    };
    const int moderator = number_of(moderator_text);
    const int domain = moderator > 0 ? account_domain(moderator) : 0;
    if (moderator <= 0 || account_name(moderator).empty()) {
        log_add_with_domain(log_category::APP, 5, 0, str("Creating conference: User not found"));
        return refuse("there is no account to book for; nothing was booked");
    }
    const int room = find_account(domain, room_name);
    if (room == 0) {
        log_add_with_domain(log_category::APP, 5, domain,
                            str::sprintf("Conference room %s not found", str::make_arg(room_name)));
        return refuse("there is no such conference room; nothing was booked");
    }
    if (!is_conference(room)) {
        log_add_with_domain(log_category::APP, 5, domain,
                            str::sprintf("Account %s is not a conference", str::make_arg(room_name)));
        return refuse("the account is no conference room; nothing was booked");
    }

    const int digits = conference_pin_length(room);
    // The two PINs tell moderator and participant apart, so they never match.
    const str mpin = generate_conference_pin(digits, room);
    const str upin = mpin.empty() ? str() : generate_conference_pin(digits, room, mpin);
    if (upin.empty()) {
        log_add_with_domain(log_category::APP, 3, domain,
                            str::sprintf("Conference room %s has no free PIN left for a booking",
                                         str::make_arg(room_name)));
        return refuse("the room has no free PIN left for another booking; nothing was booked");
    }

    const str zone = get_user_timezone(moderator);
    const int64_t start = parse_conference_time(zone, date, start_time);
    const int64_t end = parse_conference_time(zone, date, end_time);
    if (start == 0 || end == 0) {
        log_add_with_domain(log_category::APP, 5, domain, str("Setup conference: the date or a time of the booking cannot be read"));
        return refuse("the date or a time cannot be read: write the date as month/day/year and the times as "
                      "hours:minutes; nothing was booked");
    }
    // A booking whose end has passed would only be listed as expired, its
    // invitations sent for a meeting nobody can join.
    if (end <= now_seconds()) {
        log_add_with_domain(log_category::APP, 5, domain,
                            str::sprintf("Setup conference: the booking %s ends in the past", str::make_arg(name)));
        return refuse("the booking's time is already over: give a date and an end time still to come; nothing "
                      "was booked");
    }

    const int schedule = schedules.add(false);
    const std::pair<schedules_col, str> columns[] = {
        {schedules_col::id, str(room, 1)},
        {schedules_col::name, name},
        {schedules_col::upin, upin},
        {schedules_col::mpin, mpin},
        {schedules_col::start, str(static_cast<unsigned int>(start), 1)},
        {schedules_col::end, str(static_cast<unsigned int>(end), 1)},
        {schedules_col::moderator, str(moderator, 1)},
        {schedules_col::emails, emails},
        {schedules_col::numbers, numbers},
        {schedules_col::record, record},
        {schedules_col::mod_enter, mod_enter},
        {schedules_col::mod_exit, mod_exit},
        {schedules_col::initiate_call, initiate_call},
        {schedules_col::uid, hex_encode(random_bytes(uid_bytes), true)},
    };
    for (const auto& [column, value] : columns) schedules.set(schedule, column, value, false);
    if (!schedules.set(schedule, schedules_col::status, str("pending"), true)) {
        // A booking that is not on disk would vanish at the next start while
        // its invitations promise it.
        schedules.remove(schedule);
        log_add_with_domain(log_category::APP, 2, domain,
                            str::sprintf("Conference booking %s could not be stored", str::make_arg(name)));
        return refuse("the server could not write the booking to disk; nothing was booked");
    }

    send_conference_invitation(schedule);
    if (is_true(initiate_call) && !start_time.empty() && !room_calls_itself(room))
        schedule_call_outs(schedule, moderator, start, numbers);
    return schedule;
}

bool booking_waits_for_pins(int schedule)
{
    return (schedules.secret_left_out(schedule, schedules_col::upin) ||
            schedules.secret_left_out(schedule, schedules_col::mpin)) &&
           schedules.get(schedule, schedules_col::upin).empty() && schedules.get(schedule, schedules_col::mpin).empty();
}

void release_scheduled_conference(int schedule)
{
    const str recording = booking_recording_file(schedule);
    if (!recording.empty()) remove_file(recording, true);
    if (is_true(schedules.get(schedule, schedules_col::initiate_call)))
        cancel_scheduled_calls(number_of(schedules.get(schedule, schedules_col::moderator)), conference_call_kind, schedule);
}

void delete_scheduled_conference(int schedule)
{
    if (!schedules.exists(schedule)) return;
    release_scheduled_conference(schedule);
    schedules.remove(schedule);
}

void update_conference_status()
{
    const uint64_t now = uint64_t(now_seconds());
    for (int schedule : schedules.select()) {
        const str start_text = schedules.get(schedule, schedules_col::start);
        const str end_text = schedules.get(schedule, schedules_col::end);
        if (start_text.empty() || end_text.empty()) continue;
        const uint64_t start = start_text.to_unsigned();
        const uint64_t end = end_text.to_unsigned();
        str status;
        if (start > now)
            continue;
        else if (start < now && now < end)
            status = str("underway");
        else if (end < now)
            status = str("expired");
        else
            continue;
        if (schedules.get(schedule, schedules_col::status) != status) schedules.set(schedule, schedules_col::status, status, true);
    }
}

void rearm_scheduled_conferences()
{
    const uint64_t now = uint64_t(now_seconds());
    for (int schedule : schedules.select(schedules_col::initiate_call, str("true"))) {
        const int room = number_of(schedules.get(schedule, schedules_col::id));
        if (room_calls_itself(room)) continue;
        // A booking that has ended has nobody left to bring in; calling its
        // numbers at each restart would ring people for a finished meeting.
        const str end_text = schedules.get(schedule, schedules_col::end);
        if (end_text.empty() || uint64_t(end_text.to_unsigned()) <= now) continue;
        schedule_call_outs(schedule, number_of(schedules.get(schedule, schedules_col::moderator)),
                           int64_t(schedules.get(schedule, schedules_col::start).to_unsigned()),
                           schedules.get(schedule, schedules_col::numbers));
    }
}
