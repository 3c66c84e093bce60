// The attendant call type: the view of an attendant call object for one
// event (state and working columns "is", "i1" to "i7"), its states and
// prompts, its start, calls to extensions with their busy, unavailable and
// no-answer treatments, and the events of the legs it rings. The view
// writes back only the columns it changed. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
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

private:
    str read_is, read_i1, read_i2, read_i3, read_i4, read_i5, read_i6, read_i7;
};

void attendant_init_cobj(int call_object, int leg) REQUIRES(ctrl_run_mutex);
void attendant_set_state(attendant& view, const str& state) REQUIRES(ctrl_run_mutex);
void attendant_start(attendant& view, int extension, bool assistant, int alias) REQUIRES(ctrl_run_mutex);
void attendant_redirect(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_forward(attendant& view, const str& destination, const str& reason) REQUIRES(ctrl_run_mutex);
void attendant_ring_extension(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_busy(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_unavailable(attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_refuse(attendant& view, const str& state, int code, const str& reason) REQUIRES(ctrl_run_mutex);
void attendant_to_mailbox(attendant& view, const str& reason, int greeting) REQUIRES(ctrl_run_mutex);

bool is_dnd(int extension, int caller) REQUIRES(ctrl_run_mutex);
bool from_is_anonymous(const str& text);
// The extension whose mailbox a number with the domain's mailbox prefix
// reaches ("prefix" "name" ["*" greeting]); 0 when none.
int match_mailbox_prefix(int domain, const str& dialled, int& greeting) REQUIRES(ctrl_run_mutex);
bool mailbox_enabled(int account) REQUIRES(ctrl_run_mutex);
int get_mailbox_timeout(int account) REQUIRES(ctrl_run_mutex);
int get_cfn_timeout(int account) REQUIRES(ctrl_run_mutex);
int ringback_code(int leg) REQUIRES(ctrl_run_mutex);
str adrbook_type(int account, const str& number, int domain) REQUIRES(ctrl_run_mutex);
// The forward column's destination when the forward applies now, else empty.
str forward_destination(const attendant& view, const char* column, const char* times) REQUIRES(ctrl_run_mutex);
bool forward_schedule_allows(int domain, int account, const str& schedule) REQUIRES(ctrl_run_mutex);

// The entries of the "attendant" call type, for the dispatchers.
void attendant_timeout(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
// The end of the caller's prompt list.
void attendant_eof(int call_object) REQUIRES(ctrl_run_mutex);
void attendant_ringing(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
bool attendant_answered(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void attendant_failed(int call_object, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void attendant_hangup(int call_object, int leg, int primary) REQUIRES(ctrl_run_mutex);
bool attendant_hold(int call_object, bool primary_holds) REQUIRES(ctrl_run_mutex);
// The start that routing calls for an extension or an auto attendant.
void attendant_start_call(int call_object, int extension, bool assistant, int alias) REQUIRES(ctrl_run_mutex);

// What the attendant asks of features not built yet; null ones are skipped
// or, where the call would otherwise be left without an answer, refused.
struct attendant_duties {
    bool (*camp_on_allowed)(int call_object, int leg, int domain, int target) = nullptr;
    void (*send_missed_call_email)(int target, int call_object) = nullptr;
    void (*send_blacklist_email)(int target, int call_object, const str& number) = nullptr;
    str (*srvflag_state)(int account) = nullptr;
    // Whether the owner's list column names the account; empty list gives
    // the default.
    bool (*extension_list_contains)(int owner, int account, const str& column, bool empty_default) = nullptr;
};
extern attendant_duties attendant_hooks;
