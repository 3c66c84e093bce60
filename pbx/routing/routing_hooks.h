// What routing asks of the features that take calls over and of units not
// built yet: the start operations by owner type, the star codes, the trunk
// inbound rules, call records and notices. Only the start-up wiring installs
// them. A feature whose start is missing cannot take the call: the caller is
// refused as unavailable instead of being left without an answer.
#pragma once
#include "core/string/str.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

enum class extensions_col : int;

struct routing_duties {
    // Each start runs on a call object whose owner (fields iu, il and type) is
    // already written.
    void (*attendant_start)(int call_object, int extension, bool assistant, int alias) = nullptr;
    // The intercom and cell-phone codes: the named extension on its one
    // phone, or on its cell phones only (owner already "attendant").
    void (*attendant_intercom)(int call_object, const str& name) = nullptr;
    void (*attendant_call_extension)(int call_object, const str& name) = nullptr;
    // A blind transfer by the account has been routed to an extension: the
    // call may return to the account when nobody answers.
    void (*attendant_refer)(int call_object, int account) = nullptr;
    void (*mailbox_start)(int call_object, bool owner_access, int greeting) = nullptr;
    void (*mailbox_start_fax)(int call_object) = nullptr;
    void (*hunt_start)(int call_object, const str& text) = nullptr;
    void (*conference_start)(int call_object) = nullptr;
    void (*hoot_start)(int call_object) = nullptr;
    void (*acd_start)(int call_object) = nullptr;
    void (*srvflag_start)(int call_object) = nullptr;
    void (*ivrnode_start)(int call_object, const str& text) = nullptr;
    // Star codes: whether routing goes on with the dialled text (the
    // emergency index may be set), and the pickup or star-code dialog.
    bool (*star_code_call_actions)(int domain, const str& dialled, int& emergency_index) = nullptr;
    bool (*star_code_pickup)(int call_object, int leg, int caller, int domain, const str& dialled) = nullptr;
    // The star-code dialog on a call object already owned by "starcode":
    // the dialled text with trusted false, a menu code with it set.
    void (*starcode_start)(int call_object, const str& code, bool trusted) = nullptr;
    // Parking and pickup: the call parked on the named orbit (empty: on the
    // account's orbits); the primary leg of a ringing call the account may
    // pick up, by name or in its pickup group; parking the account's call.
    int (*find_parked_call)(int account, int leg, const str& orbit) = nullptr;
    int (*directed_pickup)(int account, int leg, const str& target, bool report) = nullptr;
    int (*group_pickup)(int account, int leg) = nullptr;
    int (*park_user_call)(int account, int call_object, const str& orbit) = nullptr;
    // Parking for a REFER: as park_user_call with no call, but the parker's
    // leg (given back) stays up until the REFER has been answered.
    int (*park_referred_call)(int account, int referrer_leg, const str& orbit) = nullptr;
    // An extension's call to an orbit account, already owned by the orbit
    // with type "orbit": it retrieves the parked call or is refused.
    void (*orbit_start)(int call_object) = nullptr;
    // Whether the owner's list column names the account; an empty list
    // gives the default.
    bool (*extension_list_contains)(int owner, int account, extensions_col column, bool empty_result) = nullptr;
    // The mailbox that a mailbox-prefix number reaches, with its greeting.
    int (*match_mailbox_prefix)(int domain, const str& dialled, int& greeting) = nullptr;
    // The diversion a forwarded call carries.
    void (*cobj_set_diversion)(int call_object, int account, const str& reason) = nullptr;
    // A trunk's inbound number rules: domain and destination of its call.
    void (*match_number_ere)(int trunk, const str& uri, const str& to, const str& from, int& domain,
                             str& destination) = nullptr;
    // A service flag's state ("true" while it is on); dial plan entries
    // bound to a flag are skipped while it is on.
    str (*srvflag_state)(int account) = nullptr;
    // A text of the web interface's dictionary in a language.
    str (*dictionary_text)(const str& entry, const str& language) = nullptr;
    // Notices to the domain's administrators.
    void (*notify_admins)(int domain, setting channels, const str& subject, const str& text) = nullptr;
    // A notice to the addresses the domain keeps for emergency calls.
    void (*send_domain_notification_email)(int domain, const str& subject, const str& text) = nullptr;
    // Call records: the phase totals of a segment, and the CRM link.
    void (*add_cdri_record)(int call_object) = nullptr;
    void (*crm_call_event)(int call_object, bool final) = nullptr;
    // A queue serves its next caller once a segment of its call ends.
    void (*acd_stage_changed)(int call_object) = nullptr;
    // A call the system places later for the account. (A waiting caller
    // an agent picks from a queue comes through directed_pickup above.)
    void (*schedule_call)(int account, int delay_seconds, const str& kind, const str& first, const str& second) = nullptr;
    // The queue whose dial plan an agent dials with while logged in; 0 when
    // none.
    int (*agent_queue)(int account) = nullptr;
};
extern routing_duties routing_hooks;

// The owner of the call object: presence's own write when installed, else
// the three columns.
void set_call_owner(int call_object, int account, const str& type, int alias) REQUIRES(ctrl_run_mutex);
