// Music, announcements, timers, keys and redirects of a waiting queue call.
#include "pbx/acd/queue_waiting.h"

#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_statistics_cache.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_login.h"
#include "pbx/acd/agent_selection.h"
#include "pbx/acd/outbound_list.h"
#include "pbx/acd/ringing_stages.h"
#include "pbx/acd/welcome_service.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/routing/call_routing.h"

namespace {

constexpr int full_music_level = 65536;
constexpr int fade_in_step = 4;
constexpr int fade_down_step = -4;
// The music goes down this long before an announcement starts.
constexpr int prompt_delay_ms = 2000;
// Announcement recordings "wavfile1" to "wavfile9"; "wavfile0" is the welcome.
constexpr int announcement_count = 9;

str setting(const acd& view, acds_col column) REQUIRES(ctrl_run_mutex)
{
    return acds.get(acd_settings_row(view.account), column);
}

bool ringback_on(const acd& view) REQUIRES(ctrl_run_mutex)
{
    return setting(view, acds_col::ringback) != "false";
}

// While agents ring with ringback, the caller hears no music and no
// announcement.
bool hears_ringback(const acd& view) REQUIRES(ctrl_run_mutex)
{
    return view.state == acd_state::ringing && ringback_on(view);
}

bool is_waiting_state(const str& state)
{
    return state == acd_state::waiting || state == acd_state::next || state == acd_state::init;
}

void music(const acd& view, int level, int step) REQUIRES(ctrl_run_mutex)
{
    send_set_moh_file(view.engine_key, acd_moh_source(view), level, step);
}

// One pending announcement timer per call: a prompt end that comes twice
// must not start a second cycle.
void arm_once(const acd& view, int delay_ms, const char* name) REQUIRES(ctrl_run_mutex)
{
    cobj_cancel_callback(view.call_object, str(name));
    cobj_schedule_callback(view.call_object, delay_ms, str(name), str(), false);
}

void music_then_announcement(const acd& view) REQUIRES(ctrl_run_mutex)
{
    music(view, full_music_level, fade_in_step);
    arm_once(view, acd_gap_time(setting(view, acds_col::gap_time)).between * 1000, acd_timer::mute);
}

void announcement_timer(acd& view) REQUIRES(ctrl_run_mutex)
{
    if (hears_ringback(view)) return;
    str recordings[announcement_count];
    for (int i = 0; i < announcement_count; i++)
        recordings[i] = setting(view, acds.column_after(acds_col::wavfile1, i).value());
    const int position = setting(view, acds_col::readpos) == "true" ? acd_queue_position(view) : -1;
    const acd_announcement next = acd_choose_announcement(view.i1, position, recordings);
    view.i1 = next.progress;
    view.i2 = next.prompts;
    if (view.i2.empty()) return;
    music(view, acd_muting_level(setting(view, acds_col::muting)), fade_down_step);
    arm_once(view, prompt_delay_ms, acd_timer::prompt);
}

void ring_timeout(acd& view) REQUIRES(ctrl_run_mutex)
{
    acd_logout_unanswered(view);
    const str destination = normalize_phone_number(view.domain, setting(view, acds_col::redirect));
    if (destination.empty()) return;
    acd_welcome_request(view.account, view.call_object, view.state, str(acd_result::ring_redirect));
    acd_redirect(view, destination, str(acd_result::ring_redirect));
}

void wait_timeout(acd& view) REQUIRES(ctrl_run_mutex)
{
    if (!is_waiting_state(view.state)) return;
    const str destination = normalize_phone_number(view.domain, setting(view, acds_col::wait_dest));
    if (destination.empty()) return;
    acd_log(view, 7, str::sprintf("Caller waited too long, redirecting to %s", str::make_arg(destination)));
    acd_welcome_request(view.account, view.call_object, view.state, str(acd_result::wait_redirect));
    acd_redirect(view, destination, str(acd_result::wait_redirect));
}

}  // namespace

acd_gap_seconds acd_gap_time(const str& gap_time)
{
    acd_gap_seconds gap;
    const int between = gap_time.word(0, str(" ")).to_int();
    gap.between = between > 0 ? between : 30;
    int first = gap_time.word(1, str(" ")).to_int();
    if (first == 0) first = gap.between / 2;
    gap.first = first != 0 ? first : 15;
    return gap;
}

int acd_muting_level(const str& muting)
{
    if (muting.empty()) return 8192;
    return int(int64_t(muting.to_int()) * 65536 / 100);
}

acd_announcement acd_choose_announcement(const str& progress, int position, const str (&recordings)[9])
{
    acd_announcement next;
    next.progress = progress;
    int number = progress.word(0, str(" ")).to_int();
    const int announced = progress.word(1, str(" ")).to_int();
    const int shown = position < 0 ? 0 : position;
    if (position >= 0 && position != announced) {
        next.progress = str::sprintf("%d %d", str::make_arg(number), str::make_arg(position));
        if (position == 1)
            next.prompts = str("$a/pb_one_caller_ahead.wav");
        else if (position > 1)
            next.prompts = str::sprintf("$a/pb_there_are.wav %s $a/pb_callers_ahead.wav",
                                        str::make_arg(say_number(position)));
    }
    if (next.prompts.empty()) {
        // Recordings in turn, wrapping after the ninth and skipping empty
        // ones; ten tries reach every recording from any start.
        for (int tries = 0; tries < 10; tries++) {
            number = number >= announcement_count ? 1 : number + 1;
            if (recordings[number - 1].empty()) continue;
            next.progress = str::sprintf("%d %d", str::make_arg(number), str::make_arg(shown));
            next.prompts = recordings[number - 1];
            break;
        }
    }
    if (next.prompts.empty() && position >= 0) next.prompts = str("$a/pb_hold_wait.wav");
    return next;
}

void acd_eof(acd& view)
{
    if (view.state == acd_state::init) {
        acd_set_state(view, str(acd_state::waiting));
        acd_enter_queue(view);
        if (acd_next_call(view.account, 0) == view.call_object) acd_next_stage(view);
    } else if (view.state == acd_state::waiting || view.state == acd_state::next) {
        music_then_announcement(view);
    } else if (view.state == acd_state::ringing) {
        if (!ringback_on(view)) music_then_announcement(view);
    } else if (view.state == acd_state::rejecting) {
        leg_hangup(view.call_object, view.leg, 486, str("Busy Here"));
    } else if (view.state == acd_state::outbound_prompt) {
        acd_set_state(view, str(acd_state::outbound_connected));
    }
}

void acd_enter_queue(acd& view)
{
    acd_log(view, 7, str("Entering queue"));
    const int first = acd_gap_time(setting(view, acds_col::gap_time)).first;
    acd_mark_ivr_connected(view);
    music(view, full_music_level, fade_in_step);
    arm_once(view, first * 1000, acd_timer::mute);
    acd_set_state(view, str(acd_state::waiting));
    acd_welcome_request(view.account, view.call_object, str(acd_state::waiting), str());
}

void acd_timeout(acd& view, const str& name, const str&)
{
    if (name == acd_timer::mute) {
        announcement_timer(view);
    } else if (name == acd_timer::prompt) {
        if (!hears_ringback(view) && !view.i2.empty()) acd_play(view, view.i2, false);
    } else if (name == acd_timer::user) {
        ring_timeout(view);
    } else if (name == acd_timer::next_stage) {
        if (view.state == acd_state::ringing || view.state == acd_state::next) acd_next_stage(view);
    } else if (name == acd_timer::wait) {
        wait_timeout(view);
    }
}

int acd_queue_position(const acd& view)
{
    acd_log(view, 9,
            str::sprintf("Calculating waiting position for %s",
                         str::make_arg(cobjs.get(view.call_object, cobjs_col::id))));
    const str from = cobjs.get(view.call_object, cobjs_col::from);
    int ahead = 0;
    for (int call : cobjs_select(cobj_column::iu, str(view.account, 1), cobj_column::type, str("acd"))) {
        if (call == view.call_object) continue;
        if (!is_waiting_state(call_object_at(call).dialog_state())) continue;
        const atimestamp entered(call_object_at(call).i7());
        if (!(entered < view.i7)) continue;
        ahead++;
        acd_log(view, 9,
                str::sprintf("%s is ahead of %s (%dms)", str::make_arg(call_object_at(call).from()),
                             str::make_arg(from), str::make_arg(view.i7.ms_since(entered))));
    }
    return ahead;
}

void acd_dtmf(acd& view, const str& digits, int leg)
{
    const str extension = legs.get(leg, legs_col::ext);
    if (extension.empty() && view.state == acd_state::connected) {
        acd_log(view, 8,
                str::sprintf("Ignoring DTMF %s in state %s",
                             str::make_arg(acd_logged_digits(view, digits)),
                             str::make_arg(view.state)));
        return;
    }
    cobjs.set(view.call_object, cobjs_col::loop, str("0"), false);
    if (digits.length() == 1 && digits[0] >= '0' && digits[0] <= '9') {
        const str destination =
            normalize_phone_number(view.domain, setting(view, acds.column_after(acds_col::key0, digits[0] - '0').value()));
        acd_redirect(view, destination, str(acd_result::user));
        return;
    }
    if (leg != 0 && extension.to_int() != 0 && digits == "#") {
        const int other = cobj_other_leg(view.call_object, leg);
        if (other != 0) leg_hangup(view.call_object, other, 486, str("Busy Here"));
        // The agent is done with this number of the outbound list: on to the next.
        if (view.state == acd_state::outbound_connected)
            acd_outbound_call(view, view.account, extension.to_int(), false);
    }
}

void acd_redirect(acd& view, const str& destination, const str& code)
{
    if (destination.empty()) return;
    const str target = normalize_phone_number(view.domain, destination);
    if (target.empty()) return;
    const int call = view.call_object;
    cobjs.set(call, cobjs_col::tr, code, true);
    route_call(view.account, account_dial_plan(view.account), call, target);
    view.call_object = 0;
}

str acd_moh_source(const acd& view)
{
    const int row = setting(view, acds_col::moh).to_int();
    if (row > 0 && mohs.exists(row)) {
        const str domain = mohs.get(row, mohs_col::domain);
        if (domain.empty() || domain.to_int() == view.domain)
            return format_moh_source(mohs.get(row, mohs_col::type), mohs.get(row, mohs_col::file));
    }
    return get_domain_moh(view.domain);
}

void acd_mark_ivr_connected(const acd& view)
{
    if (setting(view, acds_col::contyp) == acd_word::ivr) cobj_set_state(view.call_object, str("connected"));
}

bool acd_hold(acd& view)
{
    acd_clear_statistics_cache(view.domain);
    return view.state == acd_state::connected;
}





