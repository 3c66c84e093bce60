// The hooks of the start-up's database work and of the midnight events.
#include "server/account_upkeep.h"

account_upkeep_duties account_upkeep_hooks;
