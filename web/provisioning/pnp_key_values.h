// The phone-key tokens of provisioning templates: one key of the account's
// button list (or of the list named like the phone's model) gives its type,
// parameter, label or a vendor code, or switches the output by its type.
#pragma once
#include "core/string/str.h"
#include "web/provisioning/pnp_template.h"
#include "runtime/sync/half_mutexes.h"

// True when the name is a key token (it needs an account).
bool is_pnp_key_token(const str& name);
// The switch tokens: if_button / ifn_button switch off by the key's type,
// fi_button / fin_button on. False for any other name.
bool pnp_key_switch(pnp_render_state& state, const str& name, const str& token, bool& on) REQUIRES(ctrl_run_mutex);
// The value tokens; an unknown name appends nothing.
void append_pnp_key_value(pnp_render_state& state, const str& name, const str& token) REQUIRES(ctrl_run_mutex);
