// The frame ring of a media port: ordered insert for received frames,
// append for taps and mixes, the single telephone-event frame; and the
// two keyed queues and the received-audio ring of a port.
#include "media/ports/frame_queue.h"

#include "media/ports/call_port.h"

namespace {

int previous_slot(int slot)
{
    return slot == 0 ? frame_ring_slots - 1 : slot - 1;
}

int next_slot(int slot)
{
    return slot == frame_ring_slots - 1 ? 0 : slot + 1;
}

// a - b on the 32-bit RTP clock, so that a position just after the wrap
// counts as later than one just before it.
int32_t clock_difference(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

void outgoing_buffer::reset()
{
    read_index = write_index = 0;
    source_port = source_kind = -1;
    voice = true;
    for (str& frame : frames) frame.clear();
}

bool outgoing_buffer::insert_frame(int codec, int32_t timestamp, const str& frame)
{
    int waiting = out_size();
    if (waiting >= frame_ring_capacity) return false;
    int position = write_index;
    while (waiting > 0) {
        const int before = previous_slot(position);
        if (clock_difference(frame_timestamps[before], timestamp) < 0) break;
        frames[position] = frames[before];
        frame_codecs[position] = frame_codecs[before];
        frame_timestamps[position] = frame_timestamps[before];
        position = before;
        waiting--;
    }
    frames[position] = frame;
    frame_codecs[position] = codec;
    frame_timestamps[position] = timestamp;
    write_index = next_slot(write_index);
    return true;
}

bool outgoing_buffer::append_frame(int codec, const str& frame)
{
    if (out_size() >= frame_ring_capacity) return false;
    const uint32_t previous = static_cast<uint32_t>(frame_timestamps[previous_slot(write_index)]);
    frames[write_index] = frame;
    frame_codecs[write_index] = codec;
    frame_timestamps[write_index] = static_cast<int32_t>(previous + samples_per_frame);
    write_index = next_slot(write_index);
    return true;
}

void outgoing_buffer::set_oob(int32_t timestamp, const str& identity, char event)
{
    str frame = identity.leftstr(4);
    // A short identity still gives the 4-byte form the event sender reads.
    while (frame.length() < 4) frame += '\0';
    frame += event;
    frames[0] = frame;
    frame_codecs[0] = telephone_event_codec;
    frame_timestamps[0] = timestamp;
    read_index = 0;
    write_index = 1;
}

void outgoing_buffer::keep_newest(int keep)
{
    if (keep < 0) keep = 0;
    if (out_size() <= keep) return;
    read_index = write_index - keep;
    if (read_index < 0) read_index += frame_ring_slots;
}

// The two queues of a port, found by their key.

int call_port::find_obuf(int source, int kind) const
{
    for (int i = 0; i < 2; i++) {
        if (obuf[i].holds(source, kind)) return i;
    }
    return -1;
}

outgoing_buffer* call_port::obuf_of(int source, int kind)
{
    const int found = find_obuf(source, kind);
    return found < 0 ? nullptr : &obuf[found];
}

void call_port::attach_obuf(int source, int kind)
{
    for (outgoing_buffer& queue : obuf) {
        if (!queue.is_free()) continue;
        queue.out_clear();
        queue.source_port = source;
        queue.source_kind = kind;
        return;
    }
}

void call_port::detach_obuf(int source, int kind)
{
    if (outgoing_buffer* queue = obuf_of(source, kind)) queue->reset();
}

void call_port::clear_jitter(int source, int kind)
{
    if (outgoing_buffer* queue = obuf_of(source, kind)) queue->out_clear();
}

void call_port::append_frame(int source, int kind, int codec, const str& frame)
{
    if (outgoing_buffer* queue = obuf_of(source, kind)) queue->append_frame(codec, frame);
}

void call_port::insert_frame(int source, int kind, int codec, int32_t timestamp, const str& frame)
{
    if (outgoing_buffer* queue = obuf_of(source, kind)) queue->insert_frame(codec, timestamp, frame);
}

void call_port::set_oob(int source, int kind, int32_t timestamp, const str& identity, char event)
{
    if (outgoing_buffer* queue = obuf_of(source, kind)) queue->set_oob(timestamp, identity, event);
}

void call_port::push_received(const str& piece)
{
    if (rec_write < 0 || rec_write >= frame_ring_slots || rec_size() >= frame_ring_capacity) return;
    rec_ring[rec_write] = piece;
    rec_write = next_slot(rec_write);
}

str call_port::pop_received()
{
    if (rec_read < 0 || rec_read >= frame_ring_slots) return str();
    if (rec_size() == 0) {
        rec_primed = false;
        return str();
    }
    if (!rec_primed) {
        if (rec_size() < rec_cushion_frames) return str();
        rec_primed = true;
    }
    str piece = rec_ring[rec_read];
    rec_ring[rec_read].clear();
    rec_read = next_slot(rec_read);
    return piece;
}
