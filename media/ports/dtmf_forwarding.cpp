// Reporting and forwarding of digits, advice of charge and text. Digits are
// reported once per event by the receive path; nothing is de-duplicated here.
#include "media/ports/dtmf_forwarding.h"

#include "server/engine_messages.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"

port_info_functions port_info_hooks;
VANTREL_BOUNDARY(port_info_hooks, send_info_dtmf, send_info_aoc, send_info_text)

namespace {

constexpr int flash_event = 16;
constexpr int event_s = 31;
// Digits that may wait for their turn: more than a keypad burst is a peer
// flooding the call, and the excess is dropped.
constexpr size_t info_events_waiting_limit = 32;
// How long a digit by INFO waits for the call's far side when it came just
// after the answer, before the media join (the join follows the answer a
// moment later, and a phone may key at once): a key pressed as the call
// connects reaches the far side; one pressed at nobody (while ringing, say)
// is not played into a call joined much later.
constexpr int unrouted_digit_ms = 1000;

void info_missing(const call_port& port, int slot, const char* what)
{
    log_port(port, log_category::MEDIA, 8,
             str::sprintf("No call leg to send %S INFO to port %d", str::make_arg(what), str::make_arg(slot)));
}

// Queues the digit as an event of the port's stream, played by its sending
// clock in the place of the source's audio; false when the port holds no
// queue for the source (the call's media is not joined) or does not send.
// A port that relays the source's packets unchanged has no place for an
// event of its own in that stream: it goes over to sending from its queues,
// as it does when the codecs part. A digit that comes while another plays
// waits its turn instead of replacing it: every digit goes out, in the
// order it came, however late the sending clock runs.
bool play_info_event(call_port& port, int source, int code) REQUIRES(srv_run_mutex)
{
    if (port.find_obuf(source, obuf_kind::relay) < 0) return false;
    if (port.pt_mode != 0) {
        log_port(port, log_category::MEDIA, 6, str("Digit by INFO to send as an event, falling back to transcoding"));
        port.pt_mode = 0;
    }
    // A digit held until the join comes before the far port's own start.
    start_sending(port);
    if (!port.sending()) return false;
    if (port.info_events_waiting.size() >= info_events_waiting_limit) {
        log_port(port, log_category::MEDIA, 5, str("Too many digits by INFO waiting, dropping one"));
        return true;
    }
    port.info_events_waiting.emplace_back(source, code);
    return true;
}

}  // namespace

char reported_digit(char input)
{
    if (input >= 0 && input <= 9) return char('0' + input);
    if (input == 10 || input == '*') return '*';
    if (input == 11 || input == '#') return '#';
    if (input >= '0' && input <= '9') return input;
    if (input == flash_event) return 'R';
    if (input == event_s) return 'S';
    if (input == 'F') return 'F';
    return 0;
}

int event_code_of(char key)
{
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    if (key >= 'A' && key <= 'D') return 12 + (key - 'A');
    return -1;
}

void call_port::report_dtmf(char input)
{
    srv_run_mutex.must_own("call_port::report_dtmf", 0);
    const char digit = reported_digit(input);
    if (digit != 0) post_dialog_dtmf(index, digit);
}

void call_port::forward_dtmf_info(char input)
{
    srv_run_mutex.must_own("call_port::forward_dtmf_info", 0);
    // With telephone-events negotiated the digit travels as RFC 4733 through
    // the frame queues already.
    if (payload_map.get_payload_type(telephone_event_codec) >= 0) return;
    const char digit = reported_digit(input);
    if (digit == 0) return;
    for (int slot : destinations) {
        if (!valid_port_slot(slot)) continue;
        // Only peers that said they take digits by INFO get them.
        if (!call_ports()[slot].peer_supports[1]) continue;
        if (port_info_hooks.send_info_dtmf != nullptr) port_info_hooks.send_info_dtmf(slot, digit);
        else info_missing(*this, slot, "DTMF");
    }
}

void call_port::forward_info_digit(char input)
{
    srv_run_mutex.must_own("call_port::forward_info_digit", 0);
    const char digit = reported_digit(input);
    const int code = event_code_of(digit);
    if (digit == 0 || code < 0) return;
    // Before the join the digit waits for the far side. A key pressed over
    // a prompt or music is the menu's (the control half reads every port's
    // digits, so that alone tells no menu apart), and so is one a prompt
    // followed: neither is ever replayed to whoever the call reaches next.
    if (destinations.empty()) {
        if (plays_own_media()) return;
        if (info_digits_unrouted.size() < info_events_waiting_limit)
            info_digits_unrouted.emplace_back(input, rtimestamp::now());
        return;
    }
    for (int slot : destinations) {
        call_port* destination = destination_port(slot);
        if (destination == nullptr) continue;
        // A peer without telephone-event, or told to take digits by INFO,
        // gets INFO; one with it hears the event in its stream.
        const bool by_event = !destination->dtmf_info &&
                              destination->payload_map.get_payload_type(telephone_event_codec) >= 0;
        if (by_event && play_info_event(*destination, index, code)) continue;
        if (port_info_hooks.send_info_dtmf != nullptr) port_info_hooks.send_info_dtmf(slot, digit);
        else info_missing(*this, slot, "DTMF");
    }
}

void call_port::forward_unrouted_digits()
{
    srv_run_mutex.must_own("call_port::forward_unrouted_digits", 0);
    if (info_digits_unrouted.empty()) return;
    std::vector<std::pair<char, rtimestamp>> held;
    held.swap(info_digits_unrouted);
    const rtimestamp now = rtimestamp::now();
    for (const auto& [input, came] : held) {
        if (now.ms_since(came) <= unrouted_digit_ms) forward_info_digit(input);
    }
}

void call_port::forward_aoc(const str& body)
{
    srv_run_mutex.must_own("call_port::forward_aoc", 0);
    for (int slot : destinations) {
        if (!valid_port_slot(slot)) continue;
        if (port_info_hooks.send_info_aoc != nullptr) port_info_hooks.send_info_aoc(slot, body);
        else info_missing(*this, slot, "advice-of-charge");
    }
}

void call_port::forward_info_text(const str& body)
{
    srv_run_mutex.must_own("call_port::forward_info_text", 0);
    for (int slot : destinations) {
        if (!valid_port_slot(slot)) continue;
        if (port_info_hooks.send_info_text != nullptr) port_info_hooks.send_info_text(slot, body);
        else info_missing(*this, slot, "text");
    }
}
