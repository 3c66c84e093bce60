// The neighbours' entry points, null until the start-up wiring sets them.
#include "pbx/accounts/account_hooks.h"

account_duties account_hooks;
