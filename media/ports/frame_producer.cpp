// Making the next 10 ms a port sends: the fast path for a single source in
// the wanted codec, else the mix of both frame queues, the end of the play
// list, and the taps that hear both directions of the call.
#include "media/ports/frame_producer.h"

#include <cstdint>
#include <cstring>

#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/sync/mutex.h"

const str& silent_linear_frame()
{
    static const str silence(char(0), linear_frame_bytes);
    return silence;
}

void add_saturated(str& mix, const str& audio)
{
    const int count = (mix.length() < audio.length() ? mix.length() : audio.length()) / 2;
    if (count == 0) return;
    unsigned char* target = mix.get_writable_bytes();
    const unsigned char* source = audio.get_bytes();
    for (int i = 0; i < count; i++) {
        int16_t a;
        int16_t b;
        std::memcpy(&a, target + 2 * i, 2);
        std::memcpy(&b, source + 2 * i, 2);
        const int16_t result = port_saturate(int32_t(a) + int32_t(b));
        std::memcpy(target + 2 * i, &result, 2);
    }
}

namespace {

str take_oldest(outgoing_buffer& queue, int& frame_codec)
{
    str frame = queue.frames[queue.read_index];
    frame_codec = queue.frame_codecs[queue.read_index];
    queue.frames[queue.read_index].clear();
    queue.read_index = (queue.read_index + 1) % frame_ring_slots;
    return frame;
}

// The music mixed in with its gain, a 16.16 fixed-point factor that may
// ramp by a step per sample towards a target.
void add_music(str& mix, const str& music, int& gain, int& step, int target)
{
    if (step == 0 && gain >= 65536) {
        add_saturated(mix, music);
        return;
    }
    if (step == 0 && gain <= 0) return;
    const int count = (mix.length() < music.length() ? mix.length() : music.length()) / 2;
    unsigned char* out = mix.get_writable_bytes();
    const unsigned char* in = music.get_bytes();
    for (int i = 0; i < count; i++) {
        int16_t m;
        int16_t s;
        std::memcpy(&m, out + 2 * i, 2);
        std::memcpy(&s, in + 2 * i, 2);
        const int16_t result = port_saturate(int32_t(m) + int32_t(int64_t(s) * gain / 65536));
        std::memcpy(out + 2 * i, &result, 2);
        if (step != 0) {
            gain += step;
            if ((step < 0 && gain < target) || (step > 0 && gain > target)) {
                gain = target;
                step = 0;
            }
        }
    }
}

}  // namespace

str call_port::get_10ms(int codec_number)
{
    const bool attached0 = !obuf[0].is_free();
    const bool attached1 = !obuf[1].is_free();
    if (attached0 != attached1 && !player.is_open() && !moh.is_open() && records.empty() && listeners.empty()) {
        outgoing_buffer& single = attached0 ? obuf[0] : obuf[1];
        if (single.out_size() == 0) {
            rx_lost++;
            return tx_codec.encode(codec_number, silent_linear_frame());
        }
        if (single.frame_codecs[single.read_index] == codec_number) {
            int frame_codec = 0;
            return take_oldest(single, frame_codec);
        }
    }

    str mix = silent_linear_frame();
    for (outgoing_buffer& queue : obuf) {
        if (queue.out_size() == 0) continue;
        int frame_codec = 0;
        const str frame = take_oldest(queue, frame_codec);
        add_saturated(mix, tx_codec.decode(frame_codec, frame, false));
    }

    if (!player.is_open()) {
        // A list whose first file could not be opened ends at the next 10 ms.
        if (play_failed) {
            if (play_alert) post_dialog_eof(index, play_list_text);
            play_failed = false;
        }
    } else if (rtp_received) {
        const str piece = player.read(linear_frame_bytes);
        if (piece.length() == linear_frame_bytes) {
            add_saturated(mix, piece);
        } else {
            player.close();
            bool next = false;
            if (!play_list.empty()) {
                next = true;
            } else {
                if (play_alert) post_dialog_eof(index, play_list_text);
                if (play_loop) {
                    if (play_list.empty()) {
                        for (int n = 0;; n++) {
                            const str name = play_list_text.word(n, str(" "));
                            if (name.empty()) break;
                            play_list.push_back(name);
                        }
                    }
                    next = !play_list.empty();
                } else {
                    play_list_text.clear();
                    play_list.clear();
                }
            }
            if (next) {
                // The next file starts in the same 10 ms: no gap between
                // the prompts of a list.
                player.open(play_list.front(), play_cache);
                play_list.erase(play_list.begin());
                const str first = player.read(linear_frame_bytes);
                if (first.length() == linear_frame_bytes) add_saturated(mix, first);
            }
        }
    } else if (state_code < 200 || tx_packets > 50) {
        // Early media plays at once; an answered call waits for the peer's
        // RTP or about a second of audio sent, so the prompt's start is heard.
        rtp_received = true;
    }

    if (moh.is_open()) {
        const str music = moh.get_10ms(linear_frame_bytes);
        if (music.length() == linear_frame_bytes) add_music(mix, music, moh_vol_val, moh_vol_delta, moh_vol_dst);
    }

    if (!records.empty() || !listeners.empty()) {
        str both = mix;
        const str received = pop_received();
        if (!received.empty()) add_saturated(both, received);
        if (!mute_recording) {
            for (auto& [id, entry] : records) {
                if (!entry.record_file.empty() && entry.record_writer.is_open()) entry.record_writer.write(both);
            }
        }
        if (!listeners.empty()) send_to_listeners(both);
    }
    return tx_codec.encode(codec_number, mix);
}

void call_port::send_to_listeners(const str& frame)
{
    for (int listener : listeners) {
        if (valid_port_slot(listener)) call_ports()[listener].append_frame(index, obuf_kind::listen, 0, frame);
    }
}
