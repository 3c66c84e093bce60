// The log hooks of the core layer, filled in by the log unit at start-up.
#include "core/string/core_log.h"

#include "runtime/sync/boundary.h"

core_log_hooks core_log;
VANTREL_BOUNDARY(core_log, enabled, add)
