// Hot desking and the redirection of service accounts by star code. A user
// at someone else's phone types their extension and its PIN: their calls
// then ring at this phone and its lamp shows their messages; the same again
// at the same phone, or one's own extension at one's own phone, undoes it.
// A user allowed to ("predir") switches the night service of attendants,
// hunt groups and queues on with a typed number as the first night
// destination, or takes it back. Runs with ctrl_run_mutex held, on the view
// of one event of the star-code call.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;
class table;

// A key of the extension being typed (state cfr1), already appended.
void hot_desk_extension_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex);
// A key of its PIN (states cfr2 and cfr6), already appended.
void hot_desk_pin_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex);
// The phone the extension sat at shows its own messages again.
void restore_redirect_target_mwi(int extension) REQUIRES(ctrl_run_mutex);

// The service accounts named in i2 (one) or all the user may redirect, set
// to the target or (empty target) taken back; the confirmation, or
// not_allowed when the user may redirect none or the dial plan refuses the
// target.
void redirect_service_accounts_to(starcode& view, const str& target) REQUIRES(ctrl_run_mutex);
// The accounts of that type table in the view's domain that the user may
// redirect, each changed.
// The attendants, hunts and acds tables share the columns "flag" and "night".
template <class C>
int redirect_service_accounts(const starcode& view, typed_table<C>& type_table, const char* type, const str& target)
    REQUIRES(ctrl_run_mutex);
// 1 when the user may redirect the service account (whatever changed), 0
// when not.
template <class C>
int redirect_service_account(const starcode& view, int service_account, typed_table<C>& type_table, const str& target)
    REQUIRES(ctrl_run_mutex);
