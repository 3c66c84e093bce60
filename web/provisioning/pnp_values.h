// The value tokens of provisioning templates: device, server and network
// values, request variables, the account's and its domain's values, the
// address-book values of an address-book pass and the file hash. Each
// appends its value to the rendering's output (nothing when it has none).
#pragma once
#include "core/string/str.h"
#include "web/provisioning/pnp_template.h"
#include "runtime/sync/half_mutexes.h"

// written: the token's name as written; name: lower-cased; token: the whole
// trimmed token. An unknown name, or one needing an account while there is
// none, appends nothing.
void append_pnp_value(pnp_render_state& state, const str& written, const str& name, const str& token)
    REQUIRES(ctrl_run_mutex);

// A column or setting name that holds a secret (a password, PIN, key or
// token): templates read through global, starcode and enum get nothing.
bool secret_name(const str& name);
