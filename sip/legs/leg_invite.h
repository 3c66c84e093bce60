// The peer's INVITE and re-INVITE on a call leg, the options it supports and
// the SDP of its messages (leg_invite.cpp). The members are declared on the
// port (media/ports/call_port.h); srv_run_mutex held throughout.
#pragma once

// Ranges of state codes and statuses.
inline bool is_ringing_code(int code)
{
    return code >= 180 && code <= 199;
}
inline bool is_answered_code(int code)
{
    return code >= 200 && code <= 299;
}
inline bool is_final_error_code(int code)
{
    return code >= 300;
}

// Audio directions that put the leg on hold.
class str;
bool is_hold_direction(const str& direction);
