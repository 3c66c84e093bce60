// See dial_plan_trial.h.
#include "web/pages/dial_plan_trial.h"

#include <algorithm>
#include <vector>

#include "core/pattern/regex.h"
#include "core/string/xml_escape.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/routing/dial_plan.h"
#include "runtime/log/log.h"
#include "web/server/dictionary.h"

namespace {

// The lowest plan of that name the domain may use. A plan of another
// domain is not shown: its entries name that domain's trunks and numbers.
int find_plan(int domain, const str& name) REQUIRES(ctrl_run_mutex)
{
    for (int row : dial_plan.select(dial_plan_col::name, name))
        if (dial_plan.get(row, dial_plan_col::domain).to_int() == domain || dial_plan.get(row, dial_plan_col::global) == "true")
            return row;
    return 0;
}

// The enabled entries by preference; equal preferences keep row order.
std::vector<int> enabled_entries(int plan) REQUIRES(ctrl_run_mutex)
{
    std::vector<int> entries;
    for (int row : dial_plan_entry.select(dial_plan_entry_col::id, str(plan, 1)))
        if (dial_plan_entry.get(row, dial_plan_entry_col::dis) != "true") entries.push_back(row);
    std::stable_sort(entries.begin(), entries.end(), [](int a, int b) REQUIRES(ctrl_run_mutex) {
        return dial_plan_entry.get(a, dial_plan_entry_col::preference).to_int() < dial_plan_entry.get(b, dial_plan_entry_col::preference).to_int();
    });
    return entries;
}

// What the page names the entry's way out: the trunk's name, or the
// dictionary's word for a mark ("*" loopback, "+" an extension, "-" not
// allowed).
str trunk_label(int domain, const str& trunk) REQUIRES(ctrl_run_mutex)
{
    if (trunk.is_number()) return trunks.get(trunk.to_int(), trunks_col::name);
    const char* entry = trunk == "*" ? "loop" : trunk == "+" ? "name_dialext" : trunk == "-" ? "name_notallowed" : nullptr;
    if (entry == nullptr) return str();
    return translate_or_empty(str("dom_dialplan_edit.htm"), str(entry), get_domain_web_language(domain));
}

}  // namespace

str ajax_dialplan_test(int domain, const str& dial_plan_name, const str& input)
{
    str answer("<?xml version=\"1.0\"?>\r\n<ResultSet>");
    const int plan = find_plan(domain, dial_plan_name);
    const str subject = input.contains('@') ? input : input + "@localhost";
    for (int entry : plan == 0 ? std::vector<int>() : enabled_entries(plan)) {
        const str rule = str("!") + dial_pattern_to_regex(dial_plan_entry.get(entry, dial_plan_entry_col::pattern)) + "!" +
                         dial_replacement_to_uri(dial_plan_entry.get(entry, dial_plan_entry_col::replacement)) + "!i";
        if (log_wanted_with_domain(log_category::APP, 9, domain))
            log_add_with_domain(log_category::APP, 9, domain,
                                str::sprintf("Matching pattern %s against input %s", str::make_arg(rule),
                                             str::make_arg(subject)));
        const str trunk = dial_plan_entry.get(entry, dial_plan_entry_col::trunk);
        const int trunk_row = trunk.to_int();
        regex_variables variables;
        variables['r'] = trunk_row > 0 && trunks.exists(trunk_row) ? trunks.get(trunk_row, trunks_col::reg_registrar) : str();
        const str output = regex_substitute_vars(subject, rule, variables);
        if (output.empty()) continue;
        if (trunk_row > 0 && trunks.exists(trunk_row) && trunks.get(trunk_row, trunks_col::dis) == "true") {
            answer += "<output />";
            break;
        }
        answer += str("<output>") + xml_escape(output) + "</output>";
        const str label = trunk_label(domain, trunk);
        if (!label.empty()) answer += str("<trunk>") + xml_escape(label) + "</trunk>";
        const str preference = dial_plan_entry.get(entry, dial_plan_entry_col::preference);
        // Stored as the page wrote it; still escaped, since the answer is XML.
        if (!preference.empty()) answer += str("<pref>") + xml_escape(preference) + "</pref>";
        break;
    }
    answer += "</ResultSet>\r\n";
    return answer;
}
