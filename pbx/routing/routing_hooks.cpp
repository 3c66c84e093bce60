// The routing hooks and the owner write that every hand-over uses.
#include "pbx/routing/routing_hooks.h"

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
    cobjs.set(call_object, str("iu"), account == 0 ? str() : str(account, 1), false);
    cobjs.set(call_object, str("il"), alias == 0 ? str() : str(alias, 1), false);
    cobjs.set(call_object, str("type"), type, true);
}
