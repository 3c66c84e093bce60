// A fixture for the SDP side of the call legs: the port table of the media
// port tests, a fresh codec table, and the stand-in dialog core emptied.
#pragma once
#include <gtest/gtest.h>

#include "media/codecs/codec_table.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/leg_dialog_stub.h"

// An SDP text with CR LF line ends from lines given with "\n".
inline sdp description(const char* text)
{
    str crlf;
    for (const char* p = text; *p != 0; p++) {
        if (*p == '\n') crlf += "\r\n";
        else crlf += *p;
    }
    return sdp(crlf);
}

class leg_sdp_test : public port_table_test {
protected:
    static constexpr int packet_size_setting = 138;
    static constexpr int search_audio_setting = 150;

    void SetUp() override
    {
        port_table_test::SetUp();
        clear_codec_table();
        init_codec_names();
        leg_dialog.clear();
    }
    void TearDown() override
    {
        for (int number : {packet_size_setting, search_audio_setting}) set_engine_setting(number, str());
        leg_dialog.clear();
        port_table_test::TearDown();
    }
};
