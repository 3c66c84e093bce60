// The one text that identifies this installation to outside receivers (the
// dictionary service, and the call record receivers once they exist). It is
// setting installation_id: an administrator may set it; when it is empty the
// first use makes 20 random characters and saves them, so the text stays the
// same across restarts and for every receiver.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

str installation_identifier() REQUIRES(ctrl_run_mutex);
