// Key rows and their texts for provisioning templates; see pnp_key_values.h.
#include "web/provisioning/pnp_key_values.h"

#include "core/text/encoding.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/presence/buttons/button_lists.h"
#include "web/provisioning/prov_helpers.h"

namespace {

struct key_row {
    bool found = false;
    str type;
    str parameter;
    str label;
    str user;
    str prefix;
};

key_row read_key(pnp_render_state& state, const str& key) REQUIRES(ctrl_run_mutex)
{
    key_row row;
    if (state.keys_account != state.current) {
        // The model is the server's own variable, set before the render.
        const auto model = state.variables.find(str("model"));
        state.keys_list =
            get_account_button_list(state.current, model == state.variables.end() ? str() : model->second);
        state.keys_account = state.current;
    }
    const int id = buttons.find(buttons_col::number, key, buttons_col::profile, str(state.keys_list, 1));
    if (id <= 0) return row;
    row.found = true;
    row.type = buttons.get(id, buttons_col::type);
    row.parameter = buttons.get(id, buttons_col::parameter);
    row.label = buttons.get(id, buttons_col::label);
    row.user = buttons.get(id, buttons_col::user);
    row.prefix = buttons.get(id, buttons_col::prefix);
    return row;
}

bool busy_lamp(const key_row& row)
{
    return row.type == "blf" || row.type == "blf1" || row.type == "blf2";
}

str watched_name(const key_row& row) REQUIRES(ctrl_run_mutex)
{
    const int account = row.user.to_int();
    return account > 0 && users.exists(account) ? account_display_name(account) : str();
}

}  // namespace

bool is_pnp_key_token(const str& name)
{
    static const char* const names[] = {"if_button",  "ifn_button", "fi_button",    "fin_button",   "button",
                                        "enum_button", "blf",       "blf-prefix",   "blf-label",    "blf-type",
                                        "button-label", "button-param", "speed-label", "speed-number",
                                        "yealink-button-type"};
    for (const char* each : names)
        if (name == each) return true;
    return false;
}

bool pnp_key_switch(pnp_render_state& state, const str& name, const str& token, bool& on)
{
    if (name == "fi_button" || name == "fin_button") {
        on = true;
        return true;
    }
    if (name != "if_button" && name != "ifn_button") return false;
    const key_row row = read_key(state, token.field(1, ' '));
    const str type = token.field(2, ' ');
    const bool off = name == "if_button" ? row.type.empty() || row.type == type : !row.type.empty() && row.type != type;
    if (off) on = false;
    return true;
}

void append_pnp_key_value(pnp_render_state& state, const str& name, const str& token)
{
    const str key = token.field(1, ' ');
    const key_row row = read_key(state, key);
    const str& enc = state.encoding;
    str& out = state.output;
    if (name == "button") {
        static const char* const numbered[] = {"shared", "extension", "long", "flag", "park", "record",
                                               "dnd",    "login",     "intercom", "speed", "redirect", "blf",
                                               "blf1",   "blf2",      "queue", "mwi",  "cell"};
        for (const char* each : numbered)
            if (row.type == each) {
                out += str("button ") + key;
                return;
            }
        if (row.type == "none") return;
        if (row.type == "private") out += "line";
        else if (row.parameter.empty()) out += row.type;
        else out += prov_encode(row.type + " " + row.parameter, enc);
    } else if (name == "enum_button") {
        str result = form_to_lines(token.field(2, ' '));
        if (row.found) {
            for (int n = 3;; n++) {
                const str pair = token.field(n, ' ');
                if (pair.empty()) break;
                const int equals = pair.find("=");
                if ((equals < 0 ? pair : pair.leftstr(equals)) == row.type) {
                    result = equals < 0 ? str() : form_to_lines(pair.midstr(equals + 1));
                    break;
                }
            }
        }
        out += result;
    } else if (name == "blf") {
        if (busy_lamp(row)) out += prov_encode(row.parameter, enc);
    } else if (name == "blf-prefix") {
        if (busy_lamp(row) && !row.prefix.empty()) out += prov_encode(row.prefix, enc);
    } else if (name == "blf-label") {
        if (!busy_lamp(row)) return;
        const str watched = watched_name(row);
        out += prov_encode(!row.label.empty() ? row.label : !watched.empty() ? watched : row.parameter, enc);
    } else if (name == "blf-type") {
        if (busy_lamp(row))
            out += prov_encode(is_extension(row.user.to_int()) ? token.field(3, ' ') : token.field(2, ' '), enc);
    } else if (name == "button-label") {
        if (!row.found) return;
        str label = row.label;
        if (label.empty() && busy_lamp(row)) label = watched_name(row);
        if (label.empty()) label = row.parameter;
        out += prov_encode(label, enc);
    } else if (name == "button-param") {
        if (row.found) out += prov_encode(row.parameter, enc);
    } else if (name == "speed-label") {
        if (row.type == "speed") out += prov_encode(row.label.empty() ? row.parameter : row.label, enc);
    } else if (name == "speed-number") {
        if (row.type == "speed") out += prov_encode(row.parameter, enc);
    } else if (name == "yealink-button-type") {
        const char* code = busy_lamp(row)          ? "16"
                           : row.type == "speed"  ? "13"
                           : row.type == "park"   ? "10"
                           : row.type == "prefix" ? "40"
                                                  : nullptr;
        if (code != nullptr) out += prov_encode(str(code), enc);
    }
}
