// Stands in for presence and busy lamps until that unit lands: emptying the
// button subscriptions only counts and calls the test's hook.
#include "tests/support/presence_stub.h"

namespace {
int cleared = 0;
void (*cleared_hook)() = nullptr;
}  // namespace

void clear_button_subscriptions()
{
    cleared++;
    if (cleared_hook) cleared_hook();
}

int button_subscriptions_cleared()
{
    return cleared;
}

void set_button_subscriptions_hook(void (*hook)())
{
    cleared_hook = hook;
}
