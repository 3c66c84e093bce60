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
        // Pole (a[1], a[2]) and zero (b[1] .. b[6]) coefficients; index 0 is
        // unused.
        int a[3];
        int b[7];
        // Quantised differences, newest first (d[0] the current one).
        int d[7];
        // Partially reconstructed signals p and reconstructed signals r,
        // newest first.
        int p[3];
        int r[3];
        // Signal estimate and its pole and zero parts.
        int s;
        int sp;
        int sz;
    };

private:
    band decoder_low;
    band decoder_high;
    // Sums and differences of the decoded bands, newest first.
    int receive_delay[24];
    band encoder_low;
    band encoder_high;
    // 16 kHz input samples on the 14-bit scale, newest first.
    int transmit_delay[24];
    // The last input sample on the 14-bit scale, the start of the next
    // interpolation.
    int16_t previous_quarter;
};
