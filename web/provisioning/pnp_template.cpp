// The scan of a template, its control tokens and its two loops; the value
// tokens are pnp_values'.
#include "web/provisioning/pnp_template.h"

#include "core/pattern/regex.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/cdr/segment_records.h"
#include "web/provisioning/pnp_key_values.h"
#include "web/provisioning/pnp_values.h"
#include "prov/pnp_description.h"
#include "prov/template_variables.h"
#include "runtime/log/log.h"

namespace {

int render_depth = 0;

void log_missing_parameter(const str& name, int account) REQUIRES(ctrl_run_mutex)
{
    const str text = str::sprintf("PnP parameter %s not found", str::make_arg(name));
    log_add_with_domain(log_category::PROV, 7, account > 0 ? account_domain(account) : 0, text);
}

// The variable of that name; a missing one is added as the empty text.
const str& variable(pnp_vars& variables, const str& name)
{
    return variables[name];
}

// The body of a loop up to the token written exactly as end: tokens are kept
// unevaluated, trimmed, in their braces. rest continues after the end token,
// or after the last token of the text when there is none.
str loop_body(str& rest, const char* end)
{
    str body;
    str before;
    str token;
    str after;
    while (next_variable(rest, before, token, after)) {
        rest = after;
        if (token == end) return body + before;
        body += before + "{" + token + "}";
    }
    return body;
}

class renderer {
public:
    renderer(pnp_render_state& state, int pass) : state(state), pass(pass) {}

    str run(const str& text) REQUIRES(ctrl_run_mutex)
    {
        str rest = text;
        str before;
        str token;
        str after;
        while (next_variable(rest, before, token, after)) {
            if (on) state.output += before;
            rest = after;
            act(token, rest);
        }
        if (on) state.output += rest;
        return state.output;
    }

private:
    void act(const str& token, str& rest) REQUIRES(ctrl_run_mutex)
    {
        const str written = token.field(0, ' ');
        const str name = written.to_lower();
        const str arg1 = token.field(1, ' ');
        const str arg2 = token.field(2, ' ');
        if (name == "if_parm") {
            if (variable(state.variables, arg1) != arg2) on = false;
        } else if (name == "ifn_parm") {
            if (variable(state.variables, arg1) == arg2) on = false;
        } else if (name == "if_gt") {
            const int row = pnp_parameter_row(arg1);
            if (row <= 0) {
                log_missing_parameter(arg1, state.current);
                on = false;
            } else if (arg2.to_int() >= pnp_parms.get(row, pnp_parms_col::value).to_int()) {
                on = false;
            }
        } else if (name == "fi_parm" || name == "fin_parm" || name == "fi_gt") {
            on = true;
        } else if (is_pnp_key_token(name)) {
            // Key tokens need an account: without one even fi_button is dropped.
            if (state.current == 0 || pnp_key_switch(state, name, token, on)) return;
            if (on) append_pnp_key_value(state, name, token);
        } else if (name == "use-account") {
            state.current = 0;
            const int n = arg1.to_int();
            if (n > 0 && !state.ids.empty()) state.current = state.ids[std::min<size_t>(n, state.ids.size()) - 1];
        } else if (name == "ere") {
            const auto found = state.variables.find(arg2);
            const str source = found == state.variables.end() ? str() : found->second;
            state.variables[arg1] = regex_substitute(source, token.field(3, ' '));
            // The key tokens' list follows the model.
            if (arg1 == "model") state.keys_account = -1;
        } else if (name == "loop-start") {
            account_loop(loop_body(rest, "loop-end"), arg1, arg2);
        } else if (name == "adrbook-start") {
            adrbook_loop(loop_body(rest, "adrbook-end"), arg1, arg2);
        } else if (!on) {
            // Values and the remaining tokens do nothing while output is off.
        } else if (name == "open-curly") {
            state.output += "{";
        } else if (name == "close-curly") {
            state.output += "}";
        } else if (name == "loop-count" || name == "lc") {
            state.output += str(pass + arg1.to_int(), 1);
        } else if (name == "parameter") {
            const int row = pnp_parameter_row(arg1);
            if (row <= 0) log_missing_parameter(arg1, state.current);
            else
                state.output += render_pnp_template(pnp_parms.get(row, pnp_parms_col::value), state.entry_name,
                                                    state.encoding, state.ids, state.variables, 0);
        } else {
            append_pnp_value(state, written, name, token);
        }
    }

    void passes(const str& body, const std::vector<int>& ids, bool adrbook, const str& arg1, const str& arg2)
        REQUIRES(ctrl_run_mutex)
    {
        const int from = arg1.empty() ? 1 : arg1.to_int();
        const int to = arg2.empty() ? 9999 : arg2.to_int();
        pass = 0;
        for (int id : ids) {
            if (from + pass >= to) break;
            if (on) {
                state.output += adrbook ? render_pnp_adrbook_pass(body, state.entry_name, state.encoding, id,
                                                                  state.variables, from + pass)
                                        : render_pnp_template(body, state.entry_name, state.encoding,
                                                              std::vector<int>{id}, state.variables, from + pass);
            }
            pass++;
        }
    }

    void account_loop(const str& body, const str& arg1, const str& arg2) REQUIRES(ctrl_run_mutex)
    {
        passes(body, state.ids, false, arg1, arg2);
    }

    // The domain's shared entries and each account's own, each row once, in
    // row order.
    void adrbook_loop(const str& body, const str& arg1, const str& arg2) REQUIRES(ctrl_run_mutex)
    {
        std::set<int> rows;
        for (int id : state.ids) {
            const str domain(account_domain(id), 1);
            for (int row : adrbook.select(adrbook_col::domain, domain, adrbook_col::user, str(id, 1))) rows.insert(row);
            for (int row : adrbook.select(adrbook_col::domain, domain, adrbook_col::user, str())) rows.insert(row);
        }
        passes(body, std::vector<int>(rows.begin(), rows.end()), true, arg1, arg2);
    }

    pnp_render_state& state;
    int pass;
    bool on = true;
};

str render(const str& text, const str& entry_name, const str& encoding, const std::vector<int>& ids,
           pnp_vars& variables, int pass, bool adrbook_pass) REQUIRES(ctrl_run_mutex)
{
    if (pnp_entries.find(entry_name) == pnp_entries.end()) return str();
    if (render_depth >= pnp_render_depth_limit) return str();
    pnp_render_state state{entry_name, encoding, ids, variables, 0, false, str()};
    state.current = ids.empty() ? 0 : ids.front();
    state.adrbook_pass = adrbook_pass;
    if (!adrbook_pass) update_lastcall(state.current);
    render_depth++;
    const str result = renderer(state, pass).run(text);
    render_depth--;
    return result;
}

}  // namespace

int pnp_parameter_row(const str& name)
{
    return pnp_parms.find(pnp_parms_col::name, name);
}

str render_pnp_template(const str& text, const str& entry_name, const str& encoding, const std::vector<int>& ids,
                        pnp_vars& variables, int pass)
{
    return render(text, entry_name, encoding, ids, variables, pass, false);
}

str render_pnp_adrbook_pass(const str& text, const str& entry_name, const str& encoding, int row,
                            pnp_vars& variables, int pass)
{
    return render(text, entry_name, encoding, std::vector<int>{row}, variables, pass, true);
}
