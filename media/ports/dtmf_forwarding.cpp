// Reporting and forwarding of digits, advice of charge and text. Digits are
// reported once per event by the receive path; nothing is de-duplicated here.
#include "media/ports/dtmf_forwarding.h"

#include "engine/engine_messages.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

port_info_functions port_info_hooks;

namespace {

constexpr int flash_event = 16;
constexpr int event_s = 31;

void info_missing(const call_port& port, int slot, const char* what)
{
    log_port(port, log_category::MEDIA, 8,
             str::sprintf("No call leg to send %S INFO to port %d", str::make_arg(what), str::make_arg(slot)));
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
