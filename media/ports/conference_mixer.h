// confmix: the media side of one conference. Every participant's decoded
// 10 ms frames are gathered, summed with an optional announcement, and each
// participant gets the sum less its own voice in its conference queue. A
// level gate per participant keeps the echo and line noise of silent
// participants out of the mix while they hear loud audio. Each mixer runs on
// its own 20 ms clock on rtp_thread_queue and makes two frames per tick.
// Under srv_run_mutex.
#pragma once
#include <map>

#include "core/string/str.h"
#include "media/codecs/read_file.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

class confmix {
public:
    // Frames waiting per participant: 6 of the 8 ring slots are used at most.
    static constexpr int ring_slots = 8;
    static constexpr int max_waiting = 6;
    static constexpr int initial_gate_threshold = 1024;

    struct part {
        int read_index = 0;
        int write_index = 0;
        str frames[ring_slots];
        str current;
        int in_level = 0;
        int out_level = 0;
        int gate_threshold = initial_gate_threshold;

        int out_size() const { return (write_index - read_index + ring_slots) % ring_slots; }
        void out_clear() { read_index = write_index = in_level = out_level = 0; }
    };

    explicit confmix(int conference = 0) : conference_number(conference) {}

    void join(int slot) REQUIRES(srv_run_mutex);
    void leave(int slot) REQUIRES(srv_run_mutex);
    // One 160-byte frame of a participant's decoded input.
    void feed(int slot, const str& frame);
    // The participant's DTMF event ended: its waiting input is dropped.
    void reset_part(int slot);
    void play_announcement(const str& names);
    void mute(bool on) { muted_flag = on; }
    bool muted() const { return muted_flag; }
    bool empty() const { return parts.empty(); }
    // One 10 ms mix: every participant gets the sum less its own input.
    void mix_pass() REQUIRES(srv_run_mutex);

    int conference_number;
    timeout mix_timer;
    rtimestamp next_tick;
    read_file announcement;
    str announcement_queue;
    bool muted_flag = false;
    std::map<int, part> parts;

private:
    void arm_clock() REQUIRES(srv_run_mutex);
    friend void confmix_tick(int32_t conference) REQUIRES(srv_run_mutex);
};

// The mixers by conference number, one per conference with a participant.
std::map<int, confmix>& confmixs() REQUIRES(srv_run_mutex);
int confmixs_size();
// The clock of a mixer: two passes, then the next tick 20 ms on, or now
// when that is already past (a late tick is not caught up).
void confmix_tick(int32_t conference) REQUIRES(srv_run_mutex);
