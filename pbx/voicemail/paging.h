// Paging groups: a call to an account of type "hoots" delivers a page to
// every member at once, live (the caller's voice), recorded first and played
// later, or a stored announcement; to the members' phones or as one stream
// to the group's multicast address. The page is a call object of type "hoot"
// whose view is read for one event and written back once; here the view, the
// start of a page, its states with their entry actions, the member calls and
// the step once they are settled. Runs with ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/call_object_row.h"
#include "runtime/sync/half_mutexes.h"

class hoot {
public:
    // leg 0: the call object's own leg (none for a playback call).
    hoot(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~hoot() REQUIRES(ctrl_run_mutex);
    hoot(const hoot&) = delete;
    hoot& operator=(const hoot&) = delete;

    str callid;  // the caller leg's engine key; empty without a caller
    int call_object;
    int leg;
    int account = 0;  // the paging group
    int domain = 0;
    str state;     // "is"
    str members;   // "i1": answered members' keys, tab-separated; the multicast leg's Call-ID
    int pending = 0;  // "i2": member calls not yet settled
    str message;   // "i3": the page message being played
    str prompts;   // "if": the play list of a recorded or static page

private:
    call_object_record row;
    int loaded_pending = 0;
};

// The page states.
namespace hoot_states {
inline constexpr const char* waiting = "i";
inline constexpr const char* begin_tone = "a";
inline constexpr const char* speaking = "s";
inline constexpr const char* end_tone = "d";
inline constexpr const char* refused = "n";
inline constexpr const char* beep = "pr";
inline constexpr const char* recording = "dr";
inline constexpr const char* playing = "2r";
inline constexpr const char* static_start = "ps";
inline constexpr const char* static_playing = "ps1";
}  // namespace hoot_states

// How long a member call of a page may ring before the page goes on
// without it.
constexpr int hoot_member_wait_ms = 3000;
extern const char* const hoot_max_duration_timer;

// The "hoots" row of a paging group account, and one of its columns.
int hoot_row(int account) REQUIRES(ctrl_run_mutex);
str hoot_value(int account, hoots_col column) REQUIRES(ctrl_run_mutex);
// Who may page: "*" everybody; otherwise the caller extension's name must
// match one of the blank-separated patterns; extension 0 only with "*".
bool hoot_may_page(const str& list, int caller_extension) REQUIRES(ctrl_run_mutex);
// The list hoot_may_page checks for the group: its "perm", or its "ext"
// when "perm" is empty and the group is not multicast.
str hoot_permission_list(int account) REQUIRES(ctrl_run_mutex);

void hoot_start(hoot& view) REQUIRES(ctrl_run_mutex);
// Places the calls that play a recorded (message above 0) or static page,
// or starts the multicast stream that plays it.
void hoot_call_members(hoot& view, const str& state, int message) REQUIRES(ctrl_run_mutex);
// The "Page playback failed" notice for the message (its names empty for
// 0), and the message deleted.
void hoot_playback_failed(int domain, int message) REQUIRES(ctrl_run_mutex);
// The notice alone, for the given caller and group addresses.
void hoot_failure_notice(int domain, const str& from, const str& to) REQUIRES(ctrl_run_mutex);
void hoot_set_state(hoot& view, const str& state) REQUIRES(ctrl_run_mutex);
void hoot_proceed(hoot& view) REQUIRES(ctrl_run_mutex);
void hoot_play_to_caller(hoot& view, const str& prompt) REQUIRES(ctrl_run_mutex);
// Arms the page's longest duration once per call: the domain's longest
// call (else the installation's); nothing when that is not above 0.
void hoot_arm_max_duration(hoot& view) REQUIRES(ctrl_run_mutex);
// The prompt item when it resolves, without a call, to an existing
// non-empty file; else empty.
str hoot_existing_prompt(const str& item) REQUIRES(ctrl_run_mutex);
// A page message is deleted; a file the message did not record (a web
// request's prompt) is never released with it.
void delete_page_message(int message) REQUIRES(ctrl_run_mutex);

// The router's start of a call to a paging group.
void hoot_start_call(int call_object) REQUIRES(ctrl_run_mutex);
