// One domain's link to its hotel system (uhll_client) and the framing both
// sides speak: STX, a message of a 15-character header and numbered fields,
// ETX and an LRC byte. Received bytes are cut into messages here and handed
// to uhll_dispatch; messages built here go out through the link's
// connection. Control half, ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

struct uhll_client {
    tcp::connection connection;
    int domain_id = 0;
    int link_id = 0;
    // Bytes received and not yet cut into messages.
    str input;
    // The domain's DMM code as configured.
    str dmm;
    // Where the link connects to, for reopening it after a loss.
    str address;
    // The socket's connect has not yet been seen to complete.
    bool connecting = false;
    // Seconds before the next attempt after a loss; 0 once connected.
    int reopen_seconds = 0;
    timeout reopen_timer;
};

// Bytes of an unfinished frame the link keeps; beyond that the input is
// dropped (a hotel system's messages are a few hundred bytes).
constexpr int uhll_max_input = 65536;
// Field data longer than three digits can announce is cut.
constexpr int uhll_max_field_data = 999;

// Every hotel-link log line: WEBSERVER, level 8, system log, "UHLL: " first.
void log_uhll(const str& text);

// The sequence number of the next message this system originates, 1 to
// 9999 and round again; one counter for all links.
int uhll_next_sequence();
// Back to 0, for tests.
void uhll_reset_sequence();

// The 15-character header: type, DMM code ("xjq" in place of one that is not
// three bytes, logged), "00", the two numbers in four digits.
str uhll_header(const uhll_client& link, int type, int sequence, int second);
// One field: its number and data length in three digits each, then the
// data with control bytes taken out and cut at uhll_max_field_data, so that
// no text sent can end a frame or start another.
str uhll_add_field(int number, const str& data);
// Takes the first field off body: its number and data.
void uhll_next_field(str& body, int& number, str& data);
// A number as the link reads one: blanks and tabs skipped, a sign, digits
// up to the first other byte; 0 without a digit.
int uhll_read_number(const str& text);

// The LRC of a message: ETX and every message byte XORed.
unsigned char uhll_lrc(const str& message);
// STX, message, ETX, LRC.
str uhll_frame(const str& message);
// Frames the message and sends it on the link's connection; a link without
// a working connection logs that the message was not sent.
void uhll_send_frame(uhll_client& link, const str& message) REQUIRES(ctrl_run_mutex);
// Where framed bytes go; tests replace it. Returns false when nothing could
// be handed to a connection.
extern bool (*uhll_put_on_cable)(uhll_client& link, const str& frame);

// Appends received bytes to the link's input and dispatches every complete
// frame whose LRC is right; a frame with a wrong LRC is logged and dropped.
// The link may be gone when a handler returns: only its id is looked at
// again.
void uhll_take_frames(uhll_client& link, const str& bytes) REQUIRES(ctrl_run_mutex);
