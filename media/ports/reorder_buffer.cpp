// The receive reorder buffer: four waiting payloads in sequence order behind
// the head, the last four released numbers to recognise duplicates, and the
// decoding of what is released. In steady state the audio follows the
// packets four packets late; the first packet of a stream comes out at once.
#include "media/ports/reorder_buffer.h"

#include <cstdint>

#include "media/codecs/codec.h"
#include "media/ports/call_port.h"

namespace {

// The distance of b from a, without overflow for numbers far apart.
int64_t sequence_distance(int a, int b)
{
    return int64_t(b) - int64_t(a);
}

}  // namespace

str call_port::reorder_decode(int sequence, int codec_number, const str& payload, bool new_stream)
{
    str audio;
    if (reorder_count > 0) {
        if (new_stream) {
            audio += release_reordered(reorder_count);
            // The numbers of the old stream say nothing about the new one.
            delivered_count = 0;
        } else {
            const int64_t jump = sequence_distance(reorder[0].sequence, sequence);
            if (jump < -reorder_max_jump || jump > reorder_max_jump) audio += release_reordered(reorder_count);
        }
    }

    for (int i = 0; i < delivered_count; i++) {
        if (delivered_seq[i] == sequence) return audio;
    }
    for (int i = 0; i < reorder_count; i++) {
        if (reorder[i].sequence == sequence) return audio;
    }

    if (reorder_count == reorder_slots) audio += release_reordered(1);

    // The head stays where it is, even for an older packet: it may have been
    // waiting for just this one to come after it.
    int position = reorder_count;
    for (int i = 1; i < reorder_count; i++) {
        if (reorder[i].sequence > sequence) {
            position = i;
            break;
        }
    }
    for (int i = reorder_count; i > position; i--) reorder[i] = reorder[i - 1];
    reorder[position].sequence = sequence;
    reorder[position].codec_number = codec_number;
    reorder[position].payload = payload;
    reorder_count++;

    while (reorder_count > 0 && delivered_count == 0) audio += release_reordered(1);
    return audio;
}

str call_port::release_reordered(int count)
{
    str audio;
    for (; count > 0 && reorder_count > 0; count--) {
        reorder_entry& entry = reorder[0];
        if (codec::valid_media_type(entry.codec_number)) {
            audio += rx_codec.decode(entry.codec_number, entry.payload, true);
            dtmf_rx_tone_samples = 0;
            dtmf_rx_tone.reset();
        } else if (telephone_event_pt >= 0 && entry.codec_number == telephone_event_codec &&
                   entry.payload.length() >= 4) {
            const unsigned char* bytes = entry.payload.get_bytes();
            const int event = bytes[0];
            const int duration = (bytes[2] << 8) | bytes[3];
            // The tone follows the duration the event has reached; its
            // repeated end packets add nothing.
            while (dtmf_rx_tone_samples < duration && audio.length() < reorder_max_tone_bytes) {
                audio += dtmf_rx_tone.get_10ms(event);
                dtmf_rx_tone_samples += samples_per_frame;
            }
        }

        if (delivered_count == reorder_slots) {
            for (int i = 1; i < reorder_slots; i++) delivered_seq[i - 1] = delivered_seq[i];
            delivered_count--;
        }
        delivered_seq[delivered_count++] = entry.sequence;

        for (int i = 1; i < reorder_count; i++) reorder[i - 1] = reorder[i];
        reorder_count--;
        reorder[reorder_count].payload.clear();
    }
    return audio;
}
