// Booked conferences: rows of "schedules" that reserve a conference room for
// a time window, with a participant PIN and a moderator PIN of their own, the
// people to invite and the numbers the system calls into the room when the
// booking starts. This unit creates and deletes the rows, reads the times
// people type, draws the PINs, keeps each row's status in step with the
// clock and schedules the call-outs again after a restart. Everything runs
// with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Draws tried before a booking gives up on finding a PIN no other booking of
// the room holds.
constexpr int max_pin_draws = 20;

// Creates a booking and returns its row id; 0 when nothing was stored (the
// reason is logged, and put into refused in words for the page when given).
// The moderator is an account id in decimal, the room an account name of the
// moderator's domain; the other texts are stored as typed.
int schedule_conference(const str& moderator, const str& room, const str& date, const str& start_time,
                        const str& end_time, const str& name, const str& emails, const str& numbers,
                        const str& record, const str& mod_enter, const str& mod_exit, const str& initiate_call,
                        str* refused = nullptr) REQUIRES(ctrl_run_mutex);

// A booking whose PINs an archive without passphrase left out and that has
// none again: nobody can join it until it is booked anew.
bool booking_waits_for_pins(int schedule) REQUIRES(ctrl_run_mutex);

// UNIX seconds of a local date ("month/day/year", "month/day", empty for
// today) and time ("h:mm", "h:mm:ss", with an optional "PM"/"AM") in the
// zone; 0 for a text that is no valid time.
int64_t parse_conference_time(const str& zone, const str& date, const str& time);

// A PIN of that many decimal digits from the system's random source that no
// booking of the room holds as either PIN and that differs from also_taken.
// Empty when max_pin_draws draws found none free.
str generate_conference_pin(int digits, int room, const str& also_taken = str()) REQUIRES(ctrl_run_mutex);

// The PIN length of a room's bookings, drawn and accepted alike: its
// "length" when from 4 to 32, 6 when unset or out of that range.
int conference_pin_length(int room) REQUIRES(ctrl_run_mutex);

// The name a booking's calls are mixed, recorded and grouped by: "b" and its
// row id. Unique across rooms and telling nothing of its PINs, which are
// only ever compared. Empty for no row.
str booking_conference_key(int schedule);

// The file a booking's recording goes to, named by the booking's key in the
// recordings folder; empty for no row.
str booking_recording_file(int schedule);

// The booking's calendar identifier: random, drawn when the booking is made
// (or first asked for, for a row made without one) and stored with it, so
// every copy and the download carry the same one.
str booking_calendar_uid(int schedule) REQUIRES(ctrl_run_mutex);

// Removes a booking's recording and its pending call-outs, leaving the row.
void release_scheduled_conference(int schedule) REQUIRES(ctrl_run_mutex);
// The same, then removes the row.
void delete_scheduled_conference(int schedule) REQUIRES(ctrl_run_mutex);

// Sets "underway" on bookings running now and "expired" on those that have
// ended; the exact second of the start or end changes nothing.
void update_conference_status() REQUIRES(ctrl_run_mutex);

// At start: schedules again the call-outs of every booking that asks for
// them and has not yet ended.
void rearm_scheduled_conferences() REQUIRES(ctrl_run_mutex);
