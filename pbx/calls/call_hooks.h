// What the call objects ask of units above them or not built yet: presence
// and busy lamps, CTI, call records, phases of a call, recording, charging,
// parking, and the features that own calls (attendant, hunt groups, paging,
// outside calls, queues, mailboxes, placed calls, IVR nodes, orbits,
// conferences, star codes, service flags). Only the start-up wiring installs
// them; a null one is skipped. A feature whose entry for an event is not
// installed gets the treatment of a call type without a handler of its own,
// so that a call still rings, answers and ends while the feature is missing.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"

class atimestamp;
struct dialog_response_input;
struct get_dialog_state_input;

struct call_object_duties {
    // Presence: the account's state to its watchers.
    void (*notify_watchers)(int account) = nullptr;
    // Presence: the domain's current calls to its web clients.
    void (*push_call_state)(int domain) = nullptr;
    // Presence: the account the call object serves (its iu, il and
    // type) with the notifications of a change.
    void (*set_call_object_user)(int call_object, int account, const str& type, int alias) = nullptr;
    // Presence: the call state an outside system reported for the account.
    str (*get_external_call_state)(int account) = nullptr;
    // CTI: a leg's new state to the monitors of its extension; an empty
    // state means the leg's current one.
    void (*csta_leg_state_changed)(int leg, const str& party, const str& state, const str& cause) = nullptr;
    // Call records: the record of one leg, before its row goes.
    void (*write_leg_cdr)(int call_object, int leg) = nullptr;
    // Call records: a finished call's "cdr" row to the domain's destinations.
    void (*deliver_domain_cdr)(int domain, int cdr_row) = nullptr;
    // Call records: old "cdr" rows dropped.
    void (*expire_cdrs)(const atimestamp& now) = nullptr;
    // Routing: the domain, trusted account and caller of a call from the
    // trunk, by the trunk's rules.
    void (*trunk_caller_id)(int trunk, const get_dialog_state_input& input, int& domain, int& account,
                            str& caller) = nullptr;
    // Routing: the call enters a phase ("dw", "dr", "dt"; empty closes it).
    void (*cobj_set_stage)(int call_object, const str& stage) = nullptr;
    // Routing: the dial plan row an account dials with; a call object
    // delivered to a dialled destination as a call from the account; one
    // outgoing dialog of the call to an account or an outside number over
    // the dial-plan entries above the priority floor (0 when started, the
    // new leg in the out argument); a name-address with the display name
    // the extension's address book gives it.
    int (*account_dial_plan)(int account) = nullptr;
    void (*route_call)(int account, int dial_plan, int call_object, const str& destination) = nullptr;
    int (*place_call)(int& new_leg, int call_object, int leg, int account, const str& destination,
                      int priority_floor, bool cell_leg) = nullptr;
    str (*lookup_caller_name)(int domain, int extension, const str& name_addr) = nullptr;
    // CRM connector: starts (or continues the pending) exchange of the
    // account that reports one call segment.
    void (*crm_login)(int domain, int account, const str& user, const str& password, const str& address,
                      const str& number, const str& direction, const str& duration, const str& cmc, bool end,
                      const str& crm_type) = nullptr;
    // Spoken prompts, as prompt lists: a number in groups, a text character
    // by character, a time of day ("h:m") in the language, the key prompt.
    str (*say_phone_number)(const str& number) = nullptr;
    str (*say_digits)(const str& text) = nullptr;
    str (*say_time)(const str& clock, const str& language) = nullptr;
    str (*press_key_prompt)(int key) = nullptr;
    // What a placed call is handed to once its first party answers: the
    // attendant connecting it to the named account, the owner's mailbox, a
    // scheduled conference join, a star code as if the party had dialled it,
    // the external call that asks for a number.
    void (*attendant_answer)(int call_object, const str& account_name) = nullptr;
    void (*mailbox_start)(int call_object, int owner) = nullptr;
    void (*conference_join_scheduled)(int call_object, int account, const str& party, int conference) = nullptr;
    void (*starcode_start)(int call_object, const str& code) = nullptr;
    void (*extcall_ask_number)(int call_object) = nullptr;
    // Routing: whether a trunk's failure code lets the number go on over
    // the next dial-plan entry.
    bool (*trunk_failover)(int trunk, int code, const str& number) = nullptr;
    // Routing: the call diverted on behalf of the account (for the mailbox).
    void (*cobj_set_diversion)(int call_object, int account, const str& reason) = nullptr;
    // Notices: a domain's action URL fetched, a plain-text e-mail sent.
    void (*send_action_url)(int domain, const str& url) = nullptr;
    void (*send_text_email)(const str& to, const str& subject, const str& body) = nullptr;
    // Paging: a waiting page starts once the group is free.
    void (*hoot_play_next_page)(int account, int call_object) = nullptr;
    // Mailboxes: a new message row of the account ("type", file extension)
    // whose "filename" a recording on demand goes into.
    int (*add_message)(int call_object, int account, const str& type, const str& extension) = nullptr;
    // Recording switched on or off by the leg's digits or the engine.
    void (*on_dialog_rec)(const str& call_id, const str& state) = nullptr;
    // Parking: the other leg parked on the extension's orbit, the parking
    // leg into the call-management dialog.
    int (*park_on_orbit)(int parker, int call_object, int parked_leg, int other_leg, int orbit, bool keep) = nullptr;
    void (*start_call_management)(int domain, int call_object, int leg) = nullptr;
    // Attendant: the call object made an attendant call on the leg.
    void (*attendant_init_cobj)(int call_object, int leg) = nullptr;
};
extern call_object_duties call_object_hooks;

// The entries of one call type. Each builds the feature's own view of the
// call object (primary leg) for the one event and writes it back.
struct call_type_duties {
    void (*timeout)(int call_object, int argument, const str& event, const str& data) = nullptr;
    // leg: the leg that hung up; primary: the call object's primary leg.
    void (*hangup)(int call_object, int leg, int primary) = nullptr;
    void (*eof)(int call_object) = nullptr;
    // End of file on a leg other than the primary one.
    void (*leg_eof)(int call_object, int leg, const str& call_id) = nullptr;
    void (*dtmf)(int call_object, int leg, const str& digits) = nullptr;
    void (*leg_dtmf)(int call_object, const str& call_id, const str& digits) = nullptr;
    // Whether the generic hold treatment (music for the other party) applies.
    bool (*hold)(int call_object, bool primary_holds) = nullptr;
    // The hold music of the call; null: the domain's.
    str (*moh_source)(int call_object, int holding_leg, int domain) = nullptr;
    // Responses of a leg the call started: 180 to 199, 2xx (true: go on with
    // the general answer handling), 300 and above.
    void (*ringing)(int call_object, const dialog_response_input& response) = nullptr;
    bool (*answered)(int call_object, const dialog_response_input& response) = nullptr;
    void (*failed)(int call_object, int code, const dialog_response_input& response) = nullptr;
};

// The entries of the named call type ("attendant", "hunt", "hoot", "extcall",
// "acd", "mailbox", "caller", "ivrnode", "orbit", "conference", "starcode",
// "srvflag"); null for any other text.
call_type_duties* call_type_hooks(const str& type);

// The entries of a call type written against its view, the class a call
// type makes of the call object's rows for one event (`hunt view(call_object,
// 0)`): install_view_call_type makes each entry build the view and hand it
// the event's other arguments, so that no call type writes that step again
// for every event.
template <class View>
struct view_entries {
    void (*timeout)(View& view, int argument, const str& event, const str& data) = nullptr;
    void (*hangup)(View& view, int leg, int primary) = nullptr;
    void (*eof)(View& view) = nullptr;
    void (*leg_eof)(View& view, int leg, const str& call_id) = nullptr;
    void (*dtmf)(View& view, int leg, const str& digits) = nullptr;
    void (*leg_dtmf)(View& view, const str& call_id, const str& digits) = nullptr;
    bool (*hold)(View& view, bool primary_holds) = nullptr;
    str (*moh_source)(View& view, int holding_leg, int domain) = nullptr;
    void (*ringing)(View& view, const dialog_response_input& response) = nullptr;
    bool (*answered)(View& view, const dialog_response_input& response) = nullptr;
    void (*failed)(View& view, int code, const dialog_response_input& response) = nullptr;
};

namespace call_type_views {
// The installed entries of each view's call type, which the entries of the
// call type's table reach.
template <class View>
inline view_entries<View> installed;

template <class View, auto entry, class Result, class... Arguments>
Result with_view(int call_object, Arguments... arguments) REQUIRES(ctrl_run_mutex)
{
    View view(call_object, 0);
    return (installed<View>.*entry)(view, arguments...);
}

// The table's entry for one member, where the view's is set.
template <auto entry, class View, class Slot>
void fill(Slot& slot, const view_entries<View>& entries)
{
    if (entries.*entry != nullptr) slot = with_view<View, entry>;
}
}  // namespace call_type_views

// Fills the named call type from entries written against its view, as
// install_boundary does; plain gives the entries that need no view (an
// event the type ignores), unused names the members that never apply to it.
template <class View>
void install_view_call_type(const char* type, const view_entries<View>& entries, const call_type_duties& plain = {},
                            const unused_members& unused = unused_members{nullptr, {}})
{
    using namespace call_type_views;
    installed<View> = entries;
    call_type_duties table = plain;
    fill<&view_entries<View>::timeout>(table.timeout, entries);
    fill<&view_entries<View>::hangup>(table.hangup, entries);
    fill<&view_entries<View>::eof>(table.eof, entries);
    fill<&view_entries<View>::leg_eof>(table.leg_eof, entries);
    fill<&view_entries<View>::dtmf>(table.dtmf, entries);
    fill<&view_entries<View>::leg_dtmf>(table.leg_dtmf, entries);
    fill<&view_entries<View>::hold>(table.hold, entries);
    fill<&view_entries<View>::moh_source>(table.moh_source, entries);
    fill<&view_entries<View>::ringing>(table.ringing, entries);
    fill<&view_entries<View>::answered>(table.answered, entries);
    fill<&view_entries<View>::failed>(table.failed, entries);
    install_boundary(*call_type_hooks(str(type)), table, unused);
}
