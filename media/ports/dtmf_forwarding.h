// Signals of a port that do not travel as audio: a received DTMF digit is
// reported to the control half and, toward peers that take digits only by
// SIP INFO, sent on as INFO; a digit that came by INFO goes on as the other
// peer takes digits, by INFO or as an RFC 4733 event in its stream; advice-of-charge and text bodies received by
// INFO go to every port this one sends into. The operations are members of
// call_port; srv_run_mutex held.
#pragma once
#include "core/string/str.h"

// The INFO requests of the call legs, installed by the start-up wiring once
// the legs exist; a missing one drops the request with a log line.
struct port_info_functions {
    // INFO "application/dtmf-relay" with the digit, in the leg of the slot.
    void (*send_info_dtmf)(int slot, char digit) = nullptr;
    // INFO "application/vnd.etsi.aoc+xml" with the body.
    void (*send_info_aoc)(int slot, const str& body) = nullptr;
    // INFO "text/plain" with the body.
    void (*send_info_text)(int slot, const str& body) = nullptr;
};
extern port_info_functions port_info_hooks;

// What the control half is told of an RFC 4733 event code (0 to 9, 10 "*",
// 11 "#", 16 flash "R", 31 "S") or of a detected character ("0" to "9",
// "*", "#", "F" for the fax calling tone); 0 for anything else.
char reported_digit(char input);
// The RFC 4733 event code of a keypad character as the in-band detector
// reports it ("0" to "9", "*" 10, "#" 11, "A" to "D" 12 to 15); -1 for any
// other character.
int event_code_of(char key);
