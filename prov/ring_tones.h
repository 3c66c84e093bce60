// The ring tones of the ring-tone description (ringtones.xml) by name: per
// tone, one entry per make of phone, in file order, with a pattern for the
// phone's User-Agent, the kind of header that phone expects and the header
// text with its variables. The engine reads it for every outgoing INVITE
// that names a ring tone; load_ring_description fills it.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct ringtone_entry {
    // The description's type "call-info", "answer-mode", or any other.
    enum kind_type { alert_info = 0, call_info = 1, answer_mode = 2 };
    struct vendor {
        // Extended regular expression over the User-Agent; empty fits any.
        str user_agent_pattern;
        kind_type kind = alert_info;
        // Variables in braces: from-uri, to-uri, domain.
        str header;
    };
    std::vector<vendor> vendors;
    // The tone's type is "intercom": rung for intercom calls and pages, not
    // offered as a melody to choose.
    bool intercom = false;
};

// Read by the engine under srv_run_mutex; replaced as a whole by the loader
// under the same mutex.
extern std::map<str, ringtone_entry>& ringtones;
// The number of tones, for the memory report. Takes srv_run_mutex.
int ringtone_entries_size() EXCLUDES(srv_run_mutex);

// The tones the description marks with the types "intercom", "internal" and
// "external": what an extension without a melody of its own rings with for
// that kind of call. Empty until a description names one. Written by
// load_ring_description under both half mutexes, so the control half reads
// them under its own.
extern str& ringtone_intercom;
extern str& ringtone_internal;
extern str& ringtone_external;

// Reads a ring-tone description text. A text whose first element is not
// exactly "ringtones" changes nothing; otherwise every named tone adds or
// replaces the entry of its name (tones the text no longer names stay), and
// the last tone of each marked type becomes that type's default. Takes
// srv_run_mutex, so the engine never sees a half-replaced table.
void load_ring_description(const str& text) REQUIRES(ctrl_run_mutex) EXCLUDES(srv_run_mutex);

// A named dial plan of the dial-plan description (dialplans.xml): the plan's
// text in each vendor's own notation, written into provisioning files as it
// stands.
struct pnp_dialplan {
    struct vendor_pattern {
        // The vendor this text is for, compared ignoring case.
        str pattern;
        str plan;
    };
    std::vector<vendor_pattern> patterns;
    // 0 none, 1 "nanpa", 2 "row": kept with the plan.
    int style = 0;
    // The plan's load number; selection lists show plans in this order.
    int order = 0;
};

// Plans by lower-cased name, and the name used when a requested plan is not
// there. Control half only (ctrl_run_mutex).
extern std::map<str, pnp_dialplan>& pnp_dialplans;
extern str& pnp_default_dialplan;

// Reads a dial-plan description text. A text whose first element is not
// exactly "dialplans" changes nothing; otherwise the root's "default" names
// the fallback plan and every named plan adds or replaces the plan of its
// lower-cased name, taking the next load number (plans the text no longer
// names stay).
void load_dialplan_description(const str& text) REQUIRES(ctrl_run_mutex);

// The text of a plan for a vendor (ignoring case): the plan of that exact
// name, else the default plan; empty when neither is there or the plan has
// no text for the vendor.
str get_dialplan(const str& plan_name, const str& vendor) REQUIRES(ctrl_run_mutex);
