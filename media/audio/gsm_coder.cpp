// GSM 06.10 coder states over libgsm and its frame operations.
#include "media/audio/gsm_coder.h"

#include <gsm.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

gsm_state* create_state()
{
    gsm_state* state = gsm_create();
    // Like a failed operator new: without memory for a coder nothing sensible
    // is left to do.
    if (!state) std::abort();
    return state;
}

// libgsm keeps its state layout private and offers no reset. A new state is
// all zeros apart from a few starting values and holds no pointers, so a
// reset copies a state that was never used over the old one. Every state is
// one malloc block of the same size, so the usable size of the unused one
// covers the structure of any other.
const gsm_state* unused_state()
{
    static const gsm_state* const unused = create_state();
    return unused;
}

void set_option(gsm_state* state, int option, int value)
{
    gsm_option(state, option, &value);
}

}  // namespace

gsm_coder_state::gsm_coder_state() : handle(create_state()) {}

gsm_coder_state::~gsm_coder_state()
{
    gsm_destroy(handle);
}

void gsm_reset_state(gsm_coder_state& state)
{
    const gsm_state* unused = unused_state();
    const size_t size = malloc_usable_size(const_cast<gsm_state*>(unused));
    if (malloc_usable_size(state.handle) < size) {
        // Only a C library that sizes equal requests differently gets here.
        gsm_destroy(state.handle);
        state.handle = create_state();
        return;
    }
    std::memcpy(static_cast<void*>(state.handle), unused, size);
}

void gsm_copy_state(gsm_coder_state& target, const gsm_coder_state& source)
{
    if (&target == &source) return;
    // States hold no pointers (see unused_state), so a copy of the block is
    // a complete duplicate.
    const size_t size = malloc_usable_size(source.handle);
    if (malloc_usable_size(target.handle) < size) {
        gsm_destroy(target.handle);
        target.handle = create_state();
        if (malloc_usable_size(target.handle) < size) return;
    }
    std::memcpy(static_cast<void*>(target.handle), source.handle, size);
}

void gsm_set_wav49(gsm_coder_state& state, bool on)
{
    set_option(state.handle, GSM_OPT_WAV49, on ? 1 : 0);
    set_option(state.handle, GSM_OPT_FRAME_INDEX, 0);
}

bool gsm_decode_frame(gsm_coder_state& state, const unsigned char* frame, int16_t* samples, gsm_variant variant)
{
    // libgsm reads through a pointer to non-const but never writes the frame.
    auto* bytes = const_cast<unsigned char*>(frame);
    switch (variant) {
    case gsm_variant::rtp:
        set_option(state.handle, GSM_OPT_WAV49, 0);
        break;
    case gsm_variant::wav49_first:
        // The decoder flips the frame index before it reads: 0 makes this the
        // first frame of a block.
        set_option(state.handle, GSM_OPT_WAV49, 1);
        set_option(state.handle, GSM_OPT_FRAME_INDEX, 0);
        break;
    case gsm_variant::wav49_second:
        // Byte 32 of the block holds the end of the first frame in its low
        // half and the start of the second in its high half.
        set_option(state.handle, GSM_OPT_WAV49, 1);
        set_option(state.handle, GSM_OPT_FRAME_INDEX, 1);
        set_option(state.handle, GSM_OPT_FRAME_CHAIN, frame[-1] >> 4);
        break;
    }
    if (gsm_decode(state.handle, bytes, samples) != 0) {
        std::memset(samples, 0, gsm_frame_samples * sizeof(int16_t));
        return false;
    }
    return true;
}

void gsm_encode_frame(gsm_coder_state& state, const int16_t* samples, unsigned char* out)
{
    // libgsm takes its input through a pointer to non-const; it reads it only.
    gsm_encode(state.handle, const_cast<int16_t*>(samples), out);
}
