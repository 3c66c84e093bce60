// Stands in for the call objects until that unit lands: emptying the pending
// call-object timers only counts and calls the test's hook.
#include "tests/support/call_objects_stub.h"

namespace {
int cleared = 0;
void (*cleared_hook)() = nullptr;
}  // namespace

void clear_cobj_callbacks()
{
    cleared++;
    if (cleared_hook) cleared_hook();
}

int cobj_callbacks_cleared()
{
    return cleared;
}

void set_cobj_callbacks_hook(void (*hook)())
{
    cleared_hook = hook;
}
