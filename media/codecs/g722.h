// ITU-T G.722 at 64 kbit/s (6-bit low band, 2-bit high band) bridged to the
// engine's 8 kHz samples: the encoder interpolates each sample into the two
// 16 kHz samples the quadrature mirror filters take, the decoder averages
// the two it gives back. One code byte per 8 kHz sample, 80 bytes to 10 ms;
// what travels is a plain 16 kHz G.722 stream any peer decodes. No lock: a
// g722 belongs to one transcoder.
#pragma once
#include <cstdint>

class g722 {
public:
    g722() { reset(); }

    // The Recommendation's reset state, and no previous sample.
    void reset();
    // n samples in, n code bytes out.
    void encode(int n, const int16_t* samples, uint8_t* codes);
    // n code bytes in, n samples out (multiples of 4).
    void decode(int n, const uint8_t* codes, int16_t* samples);

    // The adaptive quantiser and predictor of one band.
    struct band {
        // Step size and its logarithm.
        int det;
        int nb;
        // Pole coefficients a1, a2.
        int a1;
        int a2;
        // Zero coefficients b1 .. b6 (b[0] .. b[5]) and the past quantised
        // differences they weigh, newest first (d[0] the last one); the two
        // entries past them stay 0, so that the eight go as one vector.
        alignas(16) int16_t b[8];
        alignas(16) int16_t d[8];
        // The last two partially reconstructed signals p and reconstructed
        // signals r, newest first.
        int p1;
        int p2;
        int r1;
        int r2;
        // Signal estimate and its zero part.
        int s;
        int sz;
    };

private:
    band decoder_low;
    band decoder_high;
    // The last 11 sums and differences of the decoded bands, oldest first.
    int16_t receive_sums[11];
    int16_t receive_differences[11];
    band encoder_low;
    band encoder_high;
    // The last 11 pairs of 16 kHz input samples on the 14-bit scale, oldest
    // first: the newer of each pair (an input sample) and the older (its
    // mean with the one before).
    int16_t transmit_newer[11];
    int16_t transmit_older[11];
    // The last input sample on the 14-bit scale, the start of the next
    // interpolation.
    int16_t previous_quarter;
};
