// The features not built yet, by the boundary members they would fill. A
// feature that is built registers its boundary and takes its lines off;
// the start-up check reports a line that names nothing empty any more.
#include "wiring/unbuilt_features.h"

const std::vector<str>& features_not_built_yet()
{
    static const std::vector<str> entries = {
        // A page takes no keys and plays no hold music.
        "call_type_hoot.dtmf", "call_type_hoot.leg_dtmf", "call_type_hoot.moh_source",
        // A parked call rings no legs and keeps the generic hold and
        // hang-up handling: the leg removal ends it.
        "call_type_orbit.hangup", "call_type_orbit.leg_eof", "call_type_orbit.leg_dtmf",
        "call_type_orbit.hold", "call_type_orbit.moh_source", "call_type_orbit.ringing",
        "call_type_orbit.answered", "call_type_orbit.failed",
        // A call to a service flag rings nothing, holds nothing and leaves
        // hang-ups to the generic call handling.
        "call_type_srvflag.timeout", "call_type_srvflag.hangup", "call_type_srvflag.leg_eof",
        "call_type_srvflag.leg_dtmf", "call_type_srvflag.hold", "call_type_srvflag.moh_source",
        "call_type_srvflag.ringing", "call_type_srvflag.answered", "call_type_srvflag.failed",
        // What the built call types do not handle: the star-code dialog
        // and the caller's own call take no rung legs and no music on hold,
        // the external call hears nothing from legs other than its own.
        "call_type_caller.hangup", "call_type_caller.leg_dtmf", "call_type_caller.leg_eof",
        "call_type_caller.moh_source", "call_type_caller.ringing", "call_type_extcall.leg_dtmf",
        "call_type_extcall.leg_eof", "call_type_starcode.answered", "call_type_starcode.failed",
        "call_type_starcode.leg_dtmf", "call_type_starcode.leg_eof", "call_type_starcode.moh_source",
        "call_type_starcode.ringing",
        // An IVR node rings no legs, plays no hold music of its own and
        // leaves hang-ups to the generic call handling.
        "call_type_ivrnode.hangup", "call_type_ivrnode.leg_eof", "call_type_ivrnode.leg_dtmf",
        "call_type_ivrnode.hold", "call_type_ivrnode.moh_source", "call_type_ivrnode.ringing",
        "call_type_ivrnode.answered", "call_type_ivrnode.failed",
        // A conference call rings no legs and leaves hold to the mixer.
        "call_type_conference.leg_eof", "call_type_conference.leg_dtmf", "call_type_conference.hold",
        "call_type_conference.moh_source", "call_type_conference.ringing", "call_type_conference.answered",
        "call_type_conference.failed",
        // A mailbox rings no legs and plays no hold music of its own.
        "call_type_mailbox.answered", "call_type_mailbox.failed", "call_type_mailbox.hold",
        "call_type_mailbox.leg_dtmf", "call_type_mailbox.leg_eof", "call_type_mailbox.moh_source",
        "call_type_mailbox.ringing",
    };
    return entries;
}
