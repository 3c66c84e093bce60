// Making the next 10 ms a port sends: the fast path for a single source in
// the wanted codec, else the mix of both frame queues, the end of the play
// list, and the taps that hear both directions of the call.
#include "media/ports/frame_producer.h"

#include <cstdint>
#include <cstring>

#include "engine/engine_messages.h"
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
        int32_t sum = int32_t(a) + int32_t(b);
        if (sum > port_sample_max) sum = port_sample_max;
        if (sum < port_sample_min) sum = port_sample_min;
        const int16_t result = int16_t(sum);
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

}  // namespace

str call_port::get_10ms(int codec_number)
{
    const bool attached0 = !obuf[0].is_free();
    const bool attached1 = !obuf[1].is_free();
    // Prompts, music and recordings mix in once they exist for a port; until
    // then listeners are what keeps a single source from passing untouched.
    if (attached0 != attached1 && listeners.empty()) {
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

    // A list whose first file could not be opened ends at the next 10 ms.
    if (play_failed) {
        if (play_alert) post_dialog_eof(index, play_list_text);
        play_failed = false;
    }

    if (!listeners.empty()) {
        str both = mix;
        const str received = pop_received();
        if (!received.empty()) add_saturated(both, received);
        send_to_listeners(both);
    }
    return tx_codec.encode(codec_number, mix);
}

void call_port::send_to_listeners(const str& frame)
{
    for (int listener : listeners) {
        if (valid_port_slot(listener)) call_ports()[listener].append_frame(index, obuf_kind::listen, 0, frame);
    }
}
