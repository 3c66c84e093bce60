// The attendant call type: the view of an attendant call object for one
// event (its dialog state and working fields i1 to i7), its states and
// prompts, its start, calls to extensions with their busy, unavailable and
// no-answer treatments, and the events of the legs it rings. The view
// writes back only the fields it changed. Runs with ctrl_run_mutex held.
#pragma once
#include <optional>
#include <set>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/call_object_row.h"
#include "runtime/sync/half_mutexes.h"

struct dialog_response_input;

class attendant {
public:
    attendant(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~attendant() REQUIRES(ctrl_run_mutex);
    attendant(const attendant&) = delete;
    attendant& operator=(const attendant&) = delete;

    int call_object;  // 0 once handed to another feature: nothing is written back
    int leg;
    str callid;
    int account = 0;
    int domain = 0;
    int attendant_row = 0;
    str state;
    int target = 0;
    str digits;
    int alias = 0;
    str name_file;
    str redirect_number;
    str key_buffer;
    str transfer_back;
    str match_list;
    int loop_count = 0;
    // What the busy treatment refuses the caller with when nothing takes
    // the call: 486, or the callee's 603 when it declined.
    int busy_code = 486;

private:
    call_object_record row;
};

void attendant_init_cobj(int call_object, int leg) REQUIRES(ctrl_run_mutex);
void attendant_set_state(attendant& view, const str& state) REQUIRES(ctrl_run_mutex);
void attendant_start(attendant& view, int extension, bool assistant, int alias) REQUIRES(ctrl_run_mutex);
// A restart of the auto attendant on a call it already has; digits that
// name an account go there at once.
void attendant_answer(attendant& view, const str& digits, bool assistant) REQUIRES(ctrl_run_mutex);
// True when a night-service pair routed the call away (view detached).
bool attendant_night_service(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_first_language(attendant& view) REQUIRES(ctrl_run_mutex);
bool domain_canon_enabled(int domain) REQUIRES(ctrl_run_mutex);
bool forward_target_is_caller(const attendant& view, const str& destination) REQUIRES(ctrl_run_mutex);
void attendant_redirect(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_forward(attendant& view, const str& destination, const str& reason) REQUIRES(ctrl_run_mutex);
void attendant_ring_extension(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_busy(attendant& view) REQUIRES(ctrl_run_mutex);
// A forward that may not ring its number (it would bring the call back
// where it came from) goes on as a busy target does without a forward: the
// mailbox when there is one, else busy.
void attendant_forward_refused(attendant& view, const str& reason) REQUIRES(ctrl_run_mutex);
void attendant_unavailable(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_refuse(attendant& view, const str& state, int code, const str& reason) REQUIRES(ctrl_run_mutex);
void attendant_to_mailbox(attendant& view, const str& reason, int greeting) REQUIRES(ctrl_run_mutex);
// Back to the extension that blind-transferred the call, when it is one.
void attendant_transfer_back(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_reject_anonymous(attendant& view) REQUIRES(ctrl_run_mutex);
// The timers of one ringing attempt: "mailbox", else "noanswer" without a
// no-answer forward; "extension" with one; "cell" for a delay above 0.
void attendant_arm_ring_timers(attendant& view, const str& no_answer_forward, int cell_delay) REQUIRES(ctrl_run_mutex);
void attendant_missed_call(attendant& view) REQUIRES(ctrl_run_mutex);
// Whether the caller may be offered camp-on or a callback now.
bool attendant_camp_on(attendant& view) REQUIRES(ctrl_run_mutex);
// Direct forms of calling an extension: intercom on its one phone, and its
// cell phones only.
void attendant_intercom(attendant& view, const str& name) REQUIRES(ctrl_run_mutex);
void attendant_call_extension(attendant& view, const str& name) REQUIRES(ctrl_run_mutex);
bool attendant_call_cell(attendant& view, const str& number) REQUIRES(ctrl_run_mutex);
bool extension_reachable(int extension) REQUIRES(ctrl_run_mutex);
// The ring melody of a call to the extension when it has none of its own.
str default_ring_tone(bool internal_caller) REQUIRES(ctrl_run_mutex);
// Where a caller of the account's mailbox escapes to; empty when nowhere.
str mailbox_escape_target(int domain, int account) REQUIRES(ctrl_run_mutex);

bool is_dnd(int extension, int caller) REQUIRES(ctrl_run_mutex);
bool from_is_anonymous(const str& text);
// The extension whose mailbox a number with the domain's mailbox prefix
// reaches ("prefix" "name" ["*" greeting]); 0 when none.
int match_mailbox_prefix(int domain, const str& dialled, int& greeting) REQUIRES(ctrl_run_mutex);
bool mailbox_enabled(int account) REQUIRES(ctrl_run_mutex);
int get_mailbox_timeout(int account) REQUIRES(ctrl_run_mutex);
int get_cfn_timeout(int account) REQUIRES(ctrl_run_mutex);
str adrbook_type(int account, const str& number, int domain) REQUIRES(ctrl_run_mutex);
// The forward column's destination when the forward applies now, else empty.
str forward_destination(const attendant& view, extensions_col column, std::optional<extensions_col> times)
    REQUIRES(ctrl_run_mutex);
bool forward_schedule_allows(int domain, int account, const str& schedule) REQUIRES(ctrl_run_mutex);

// The entries of the "attendant" call type, for the dispatchers.
void attendant_timeout(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
void attendant_timeout(attendant& view, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
// A key of the caller, and of the "press" timer.
void attendant_dtmf(int call_object, int leg, const str& key) REQUIRES(ctrl_run_mutex);
void attendant_dtmf(attendant& view, const str& key) REQUIRES(ctrl_run_mutex);
// The end of a prompt, and a key, on a called leg.
void attendant_leg_eof(int call_object, int leg, const str& call_id) REQUIRES(ctrl_run_mutex);
void attendant_leg_dtmf(int call_object, const str& call_id, const str& key) REQUIRES(ctrl_run_mutex);
// A blind transfer by the account has been routed into this call.
void attendant_refer(attendant& view, int account) REQUIRES(ctrl_run_mutex);
// The leg is answered as if it had sent the code itself.
void attendant_answer_leg(attendant& view, int leg, int code) REQUIRES(ctrl_run_mutex);
void attendant_drop_name_file(attendant& view) REQUIRES(ctrl_run_mutex);
// Moves the leg into a call object of its own, in the domain's
// call-management dialog when the domain has one.
void start_call_management(int domain, int call_object, int leg) REQUIRES(ctrl_run_mutex);
void attendant_call_management(attendant& view, int leg) REQUIRES(ctrl_run_mutex);
bool extension_has_legs(int account) REQUIRES(ctrl_run_mutex);
// The end of the caller's prompt list.
void attendant_eof(int call_object) REQUIRES(ctrl_run_mutex);
void attendant_ringing(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
bool attendant_answered(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void attendant_failed(int call_object, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void attendant_hangup(int call_object, int leg, int primary) REQUIRES(ctrl_run_mutex);
bool attendant_hold(int call_object, bool primary_holds) REQUIRES(ctrl_run_mutex);
// The start that routing calls for an extension or an auto attendant, and
// its intercom and cell-phone codes.
void attendant_start_call(int call_object, int extension, bool assistant, int alias) REQUIRES(ctrl_run_mutex);
void attendant_intercom_call(int call_object, const str& name) REQUIRES(ctrl_run_mutex);
void attendant_call_extension_call(int call_object, const str& name) REQUIRES(ctrl_run_mutex);
void attendant_refer_call(int call_object, int account) REQUIRES(ctrl_run_mutex);
// A call the system placed, answered: the attendant connects it to the
// named account.
void attendant_answer_call(int call_object, const str& name) REQUIRES(ctrl_run_mutex);

// What the attendant asks of features not built yet; null ones are skipped
// or, where the call would otherwise be left without an answer, refused.
struct attendant_duties {
    bool (*camp_on_allowed)(int call_object, int leg, int domain, int target) = nullptr;
    void (*send_missed_call_email)(int target, int call_object) = nullptr;
    void (*send_blacklist_email)(int target, int call_object, const str& number) = nullptr;
    str (*srvflag_state)(int account) = nullptr;
    // Whether the owner's list column names the account; empty list gives
    // the default.
    bool (*extension_list_contains)(int owner, int account, extensions_col column, bool empty_default) = nullptr;
    void (*send_domain_blacklist_email)(int call_object, const str& number, int domain) = nullptr;
    // Parking and the park orbits' calls.
    void (*park_on_orbit)(int parker, int call_object, int caller_leg, int parker_leg, int orbit, bool reminder) = nullptr;
    void (*orbit_start)(int call_object) = nullptr;
};
extern attendant_duties attendant_hooks;

// Fills the "attendant" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_attendant_call_type();
