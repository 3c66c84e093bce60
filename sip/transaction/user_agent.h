// The engine's own product text, for User-Agent and Server headers.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Setting app_ua, a slash and the version when the setting is set; the
// built-in product name and version otherwise.
str get_user_agent() REQUIRES(srv_run_mutex);
