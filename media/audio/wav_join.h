// Joining two WAV recordings of one format into one file (a recording
// continued after a pause, a greeting recorded in two parts).
#pragma once

#include "core/string/str.h"

// The format code and the data chunk of a WAV image; format 0 and no data
// when it is none.
struct wav_data {
    str data;
    int format = 0;
};
wav_data read_wav_data(const str& image);
// Writes to target a WAV file holding the data of first, then of second,
// when both have the same format (else logs and writes nothing). The target
// is replaced as a whole or not at all. False when nothing was written.
bool concat_wav_files(const str& target, const str& first, const str& second);
