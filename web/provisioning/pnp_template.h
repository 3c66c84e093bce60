// The provisioning template renderer: a phone's configuration file is a web
// file in the vendor's own syntax with tokens in curly braces. Rendering
// copies the text, replaces each token by its value (pnp_values) or acts on
// it: output switched off and on by if/fi tokens, blocks repeated for every
// account or address-book entry of the phone, one account chosen, request
// variables rewritten.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The variables of one provisioning request (ip, mac, model, filename, ...),
// shared by the renderings of that request; the "ere" token writes into it.
using pnp_vars = std::map<str, str>;

// Renderings nest through parameter values, loop bodies and file hashes; a
// text that refers to itself stops here, the innermost rendering giving the
// empty text.
constexpr int pnp_render_depth_limit = 8;

// The text of the entry entry_name (a key of pnp_entries; empty result when
// it is none) rendered for the accounts in ids (in an address-book pass, one
// adrbook row). pass is 1 at the top, the loop pass number inside a loop and
// 0 for parameter values and file hashes.
str render_pnp_template(const str& text, const str& entry_name, const str& encoding, const std::vector<int>& ids,
                        pnp_vars& variables, int pass) REQUIRES(ctrl_run_mutex);
// The same for the passes of an address-book loop: ids holds the row.
str render_pnp_adrbook_pass(const str& text, const str& entry_name, const str& encoding, int row,
                            pnp_vars& variables, int pass) REQUIRES(ctrl_run_mutex);

// One rendering in progress, as the value tokens see it.
struct pnp_render_state {
    const str& entry_name;
    const str& encoding;
    const std::vector<int>& ids;
    pnp_vars& variables;
    // The account of account values; in an address-book pass, the row.
    int current = 0;
    bool adrbook_pass = false;
    str output;
    // The button list of the key tokens, found once per account: a template
    // with dozens of keys asks for it three times a key.
    int keys_account = -1;
    int keys_list = 0;
};

// The "pnp_parms" row of that name with the lowest id, 0 when none.
int pnp_parameter_row(const str& name) REQUIRES(ctrl_run_mutex);
