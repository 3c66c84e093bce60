// One ITU-T G.726 ADPCM coder, one sample at a time, with uniform PCM at its
// interface. A transcoder holds two (encoder and decoder) at 4 bits per code,
// the 32 kbit/s rate of "G726-32/8000"; packing codes into payload bytes is
// the transcoder's business. The methods follow the Recommendation's
// functional blocks and keep its word formats, so that the codes match any
// conforming peer bit for bit. No lock: a coder belongs to one owner.
#pragma once

class g726 {
public:
    g726();

    // The Recommendation's reset values; the code width stays.
    void reset();
    // 2 to 5 bits per code: 16, 24, 32 or 40 kbit/s. Other values are
    // ignored.
    void set_bits(int bits);
    int bits() const { return bits_per_code; }

    // A 16-bit sample in, a code out.
    int encode(int sample);
    // A code in (bits above the code width ignored), a 16-bit sample out: a
    // multiple of 4 from -32768 to 32764.
    int decode(int code);

    // One coder step: encoding takes a sample and gives its code, decoding
    // takes a code and gives the sample.
    int step(int value, bool encode);

private:
    // The blocks of one step, in the order step runs them.
    int adaptation_speed_control1();
    int quantizer_scale_factor_adaptation1(unsigned int al);
    void adaptative_predictor_and_reconstructed_signal_calculator1(int& se, int& sez);
    int difference_signal_computation(int sl, int se);
    unsigned int adaptive_quantizer(int d, unsigned int y);
    unsigned int inverse_adaptive_quantizer(unsigned int i, unsigned int y);
    unsigned int tone_and_transition_detector1(unsigned int dq);
    void adaptative_predictor_and_reconstructed_signal_calculator2(unsigned int dq, unsigned int tr, int se, int sez,
                                                                   int& sr, int& a2p);
    unsigned int tone_and_transition_detector2(int a2p, unsigned int tr);
    void adaptation_speed_control2(unsigned int i, unsigned int y, unsigned int tdp, unsigned int tr);
    void quantizer_scale_factor_adaptation2(unsigned int i, unsigned int y);
    int output_limiting(int sr);

    int bits_per_code = 4;
    // Second-order (pole) predictor coefficients, 16-bit two's complement
    // with 14 fraction bits.
    int a1 = 0;
    int a2 = 0;
    // Speed control parameter, 10 bits.
    int ap = 0;
    // Sixth-order (zero) predictor coefficients.
    int b[6] = {};
    // Long- and short-term averages of the quantiser's F(I).
    int dml = 0;
    int dms = 0;
    // Past quantised differences, newest first, in the Recommendation's
    // 11-bit floating-point form (sign, 4-bit exponent, 6-bit mantissa);
    // 32 is zero.
    int dq[6] = {32, 32, 32, 32, 32, 32};
    // Signs of the last two sums of quantised difference and partial
    // estimate (1 negative).
    int pk[2] = {};
    // Past reconstructed signals, newest first, in the same floating form.
    int sr[2] = {32, 32};
    // Tone detected.
    int td = 0;
    // Slow (19 bits, 6 more fraction bits than y) and fast (13 bits) scale
    // factors.
    int yl = 34816;
    int yu = 544;
};
