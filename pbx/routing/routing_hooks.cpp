// The routing hooks and the owner write that every hand-over uses.
#include "pbx/routing/routing_hooks.h"

#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"

routing_duties routing_hooks;

void set_call_owner(int call_object, int account, const str& type, int alias)
{
    if (call_object_hooks.set_call_object_user) {
        call_object_hooks.set_call_object_user(call_object, account, type, alias);
        return;
    }
    call_object_at(call_object).set_iu(account == 0 ? str() : str(account, 1), false);
    call_object_at(call_object).set_il(alias == 0 ? str() : str(alias, 1), false);
    call_object_at(call_object).set_type(type, true);
}
