// Conference mixers: the input rings and level gate of each participant,
// the 20 ms clock and the mix passes.
#include "media/ports/conference_mixer.h"

#include <cstdint>
#include <cstring>

#include "media/ports/call_ports.h"
#include "runtime/sync/mutex.h"

namespace {

constexpr int frame_bytes = 160;
constexpr int frame_samples = 80;
constexpr int64_t tick_ns = 20 * 1000000LL;
std::map<int, confmix>& mixer_map()
{
    static std::map<int, confmix> mixers;
    return mixers;
}

int peak(const str& frame)
{
    int highest = 0;
    const unsigned char* bytes = frame.get_bytes();
    for (int i = 0; i + 1 < frame.length(); i += 2) {
        int16_t sample;
        std::memcpy(&sample, bytes + i, 2);
        if (sample > highest) highest = sample;
    }
    return highest;
}

void add_frame(int32_t* sum, const str& frame)
{
    const unsigned char* bytes = frame.get_bytes();
    for (int i = 0; i < frame_samples; i++) {
        int16_t sample;
        std::memcpy(&sample, bytes + 2 * i, 2);
        sum[i] += sample;
    }
}

}  // namespace

std::map<int, confmix>& confmixs()
{
    return mixer_map();
}

int confmixs_size()
{
    // The memory report reads it without the engine's mutex; a size read
    // while another thread changes the map is only a moment off.
    return int(mixer_map().size());
}

void confmix::arm_clock()
{
    mix_timer.callback(rtp_thread_queue, next_tick, callback_argument(confmix_tick, conference_number));
}

void confmix::join(int slot)
{
    if (!valid_port_slot(slot)) return;
    const bool first = parts.empty();
    if (parts.count(slot) == 0) {
        parts.emplace(slot, part());
        call_port& port = call_ports()[slot];
        if (port.find_obuf(slot, obuf_kind::conference) < 0) port.attach_obuf(slot, obuf_kind::conference);
    }
    if (first) {
        next_tick = rtimestamp::now();
        next_tick += tick_ns;
        arm_clock();
    }
}

void confmix::leave(int slot)
{
    if (!valid_port_slot(slot)) return;
    call_ports()[slot].detach_obuf(slot, obuf_kind::conference);
    parts.erase(slot);
    if (parts.empty()) mix_timer.clear();
}

void confmix::feed(int slot, const str& frame)
{
    auto found = parts.find(slot);
    if (found == parts.end() || frame.empty()) return;
    part& input = found->second;
    if (frame.length() == frame_bytes) {
        const int p = peak(frame);
        input.in_level = p > input.in_level ? (7 * input.in_level + p) / 8 : (127 * input.in_level + p) / 128;
        if (input.in_level >= input.gate_threshold) {
            if (input.in_level > 4 * input.gate_threshold) input.gate_threshold = input.gate_threshold * 256 / 255;
        } else if (!(p > input.out_level / 2 || input.in_level > input.out_level / 2 || input.out_level < 1024)) {
            if (input.gate_threshold > initial_gate_threshold)
                input.gate_threshold = input.gate_threshold * 2047 / 2048;
            return;
        }
    }
    if (input.out_size() >= max_waiting || input.write_index < 0 || input.write_index >= ring_slots) return;
    input.frames[input.write_index] = frame;
    input.write_index = (input.write_index + 1) % ring_slots;
}

void confmix::reset_part(int slot)
{
    auto found = parts.find(slot);
    if (found == parts.end()) return;
    found->second.read_index = found->second.write_index = 0;
    found->second.in_level = found->second.out_level = 0;
}

void confmix::play_announcement(const str& names)
{
    if (announcement.is_open()) {
        if (!announcement_queue.empty()) announcement_queue += ' ';
        announcement_queue += names;
        return;
    }
    announcement.open(names.word(0, str(" ")), false);
    announcement_queue = names.words_from(1, str(" "));
}

void confmix::mix_pass()
{
    int32_t sum[frame_samples] = {};
    for (auto& [slot, input] : parts) {
        if (input.out_size() > 0) {
            input.current = input.frames[input.read_index];
            input.frames[input.read_index].clear();
            input.read_index = (input.read_index + 1) % ring_slots;
            if (input.current.length() == frame_bytes) add_frame(sum, input.current);
        } else {
            input.current.clear();
        }
    }
    if (announcement.is_open()) {
        const str piece = announcement.read(frame_bytes);
        if (piece.length() == frame_bytes) {
            add_frame(sum, piece);
        } else {
            announcement.close();
            if (!announcement_queue.empty()) {
                const str next = announcement_queue.word(0, str(" "));
                announcement_queue = announcement_queue.words_from(1, str(" "));
                announcement.open(next, false);
            }
        }
    }
    for (auto& [slot, output] : parts) {
        if (!valid_port_slot(slot)) continue;
        str out(char(0), frame_bytes);
        unsigned char* bytes = out.get_writable_bytes();
        const bool own = output.current.length() == frame_bytes;
        const unsigned char* mine = own ? output.current.get_bytes() : nullptr;
        int highest = 0;
        for (int i = 0; i < frame_samples; i++) {
            int32_t value = sum[i];
            if (own) {
                int16_t sample;
                std::memcpy(&sample, mine + 2 * i, 2);
                value -= sample;
            }
            // The sum of many loud voices must clip, not wrap round into
            // noise.
            if (value > 32767) value = 32767;
            if (value < -32768) value = -32768;
            const int16_t result = int16_t(value);
            std::memcpy(bytes + 2 * i, &result, 2);
            if (result > highest) highest = result;
        }
        output.out_level = highest > output.out_level ? (3 * output.out_level + highest) / 4
                                                      : (63 * output.out_level + highest) / 64;
        call_ports()[slot].append_frame(slot, obuf_kind::conference, 0, out);
    }
}

void confmix_tick(int32_t conference)
{
    srv_run_mutex.must_own("confmix_tick", 0);
    auto found = confmixs().find(conference);
    if (found == confmixs().end()) return;
    confmix& mixer = found->second;
    mixer.mix_pass();
    mixer.mix_pass();
    mixer.next_tick += tick_ns;
    const rtimestamp now = rtimestamp::now();
    if (mixer.next_tick < now) mixer.next_tick = now;
    mixer.arm_clock();
}
