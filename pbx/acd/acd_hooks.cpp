// The queues' neighbours, null until the start-up wiring sets them.
#include "pbx/acd/acd_hooks.h"

#include "runtime/sync/boundary.h"

acd_duties acd_hooks;
VANTREL_BOUNDARY(acd_hooks, notify_account_change, format_party, send_sms_notifications)
