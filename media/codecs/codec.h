// The transcoder of one media direction: RTP payloads of any codec number
// (codec_table.h) to linear audio, 16-bit samples at 8000/s in host byte
// order, and back. It carries the state of every stateful codec at once, so
// a port switches codecs between two packets without making any state. A
// media port holds two (receiving and sending), music on hold one each.
// Only the engine half uses them, with srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "media/codecs/g722.h"
#include "media/codecs/g726.h"
#include "media/codecs/g729a/g729a.h"
#include "media/audio/gsm_coder.h"

class codec {
public:
    codec();
    // A copy is a new codec: nothing of the source is taken, since coder
    // states belong to the stream they ran on. Assignment makes this one new
    // in place, without making states.
    codec(const codec&);
    codec& operator=(const codec&);

    // The start of a call: the GSM, G.726 and G.722 states and both G.729
    // Annex A records back to their starting values, so that no call inherits
    // the adaptation of the one before (a peer's decoder starts from the reset
    // state). The GSM buffers are left alone.
    void reset();
    // A new encoding run with the codec: GSM and G.729 start their encoder
    // afresh; other codecs have nothing to reset.
    void reset_state(int codec_number);

    // The linear audio of a payload. all matters for GSM only: true returns
    // everything decoded, false 10 ms (160 bytes) at a time, the rest on
    // later calls with an empty payload. Never fails: unknown numbers decode
    // as µ-law, surplus bytes of framed codecs are ignored, and codecs this
    // build cannot transcode give no audio.
    str decode(int codec_number, const str& payload, bool all);
    // The payload of linear audio. GSM keeps what does not fill a 20 ms frame
    // for the next call, so a 10 ms call gives nothing every other time.
    str encode(int codec_number, const str& samples);

    // True for the codecs whose audio decode and encode carry: linear, PCMU,
    // PCMA, GSM, G.726-32, G.722, G.729 and the three L16 forms.
    static bool valid_media_type(int codec_number);

private:
    str decode_gsm(const str& payload, bool all);
    str encode_gsm(const str& samples);
    str decode_g726(const str& payload);
    str encode_g726(const str& samples);
    str decode_g722(const str& payload);
    str encode_g722(const str& samples);
    str decode_g729(const str& payload);
    str encode_g729(const str& samples);

    gsm_coder_state gsm_decoder;
    gsm_coder_state gsm_encoder;
    // One record per direction: each carries both halves, and uses one.
    // A record is brought to its starting values when its direction first
    // codes a frame after a reset, not at the reset: most ports never carry
    // G.729, and the 512 ports' records would otherwise be written (and
    // their pages touched) at every start and every call.
    g729a_state g729_decoder;
    g729a_state g729_encoder;
    bool g729_decoder_reset = true;
    bool g729_encoder_reset = true;
    // Linear samples handed to encode that do not fill a frame yet.
    str gsm_input;
    // Decoded linear samples not returned by decode yet.
    str gsm_output;
    // G.726-32, 4 bits per code.
    g726 g726_encoder;
    g726 g726_decoder;
    // G.722: both directions and the encoder's last sample.
    g722 g722_state;
};
