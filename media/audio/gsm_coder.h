// GSM 06.10 full rate through libgsm: one coder state per direction, created
// with its owner and reset in place, and the frame operations the transcoder
// and the WAV files use. RTP carries 33-byte frames (RFC 3551); WAV files
// carry 65-byte WAV49 blocks of two frames. No lock: a state belongs to one
// owner.
#pragma once
#include <cstdint>

// libgsm's own state, private to it.
struct gsm_state;

// Samples and bytes of one 20 ms frame.
constexpr int gsm_frame_samples = 160;
constexpr int gsm_frame_bytes = 33;
constexpr int gsm_wav49_block_bytes = 65;

// The state of one GSM encoder or decoder. Made once with its owner; the
// resets of calls and files work on it in place and never allocate.
struct gsm_coder_state {
    gsm_coder_state();
    ~gsm_coder_state();
    gsm_coder_state(const gsm_coder_state&) = delete;
    gsm_coder_state& operator=(const gsm_coder_state&) = delete;

    gsm_state* handle;
};

// The frame layouts gsm_decode_frame reads.
enum class gsm_variant {
    rtp = 0,           // a 33-byte RTP frame
    wav49_first = 1,   // the first frame of a WAV49 block, from its first byte
    wav49_second = 2,  // its second frame, from the block's 34th byte
};

// Back to the starting values of a new coder, WAV49 flag off.
void gsm_reset_state(gsm_coder_state& state);
// Makes target a duplicate of source (a playback reader copied with its
// port): the decoder goes on from the same point in both.
void gsm_copy_state(gsm_coder_state& target, const gsm_coder_state& source);
// The WAV49 flag for the files: on, it makes gsm_encode_frame write the
// halves of WAV49 blocks, starting with a first half.
void gsm_set_wav49(gsm_coder_state& state, bool on);
// Decodes one frame into 160 samples the caller reserves. The second frame
// of a block takes the half byte it shares with the first from the byte
// before it, so the block must be whole. A frame that is not a GSM frame
// (an RTP frame without its signature) gives 160 samples of silence and
// false.
bool gsm_decode_frame(gsm_coder_state& state, const unsigned char* frame, int16_t* samples, gsm_variant variant);
// Encodes 160 samples: a 33-byte RTP frame, or with the WAV49 flag on half a
// block: the first call of a block writes bytes 0 to 32, the second, given
// the block's byte 32 as its output, completes the block.
void gsm_encode_frame(gsm_coder_state& state, const int16_t* samples, unsigned char* out);
