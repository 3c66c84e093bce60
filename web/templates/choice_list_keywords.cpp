// The dial plan and location choices; see choice_list_keywords.h.
#include "web/templates/choice_list_keywords.h"

#include <vector>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

str decimal(int number)
{
    return str::sprintf("%d", str::make_arg(number));
}

// The select box frame the two choices share: the field, the empty first
// option with its label, one option per row (its "name" as text) and the
// current choice marked when its text is exactly the row id.
template <class C>
void write_select(http_request& request, const str& include_text, const str& page_name, const typed_table<C>& rows,
                  const std::vector<int>& ids) REQUIRES(ctrl_run_mutex)
{
    const str current = get_session(request.session_id).variables[include_word(include_text, 1)];
    const str label = translate_for_session(request.session_id, page_name, include_word(include_text, 3));
    // The field name and id come from our own template, so they are written
    // as given; the id is what the page's label names.
    const str id = include_word(include_text, 4);
    const str id_attribute = id.empty() ? str() : str(" id=\"") + id + str("\"");
    str html = str::sprintf("<select name=\"%s\"%s size=\"1\" class=\"cCombo\">\r\n<option value=\"\">%s</option>\r\n",
                            str::make_arg(include_word(include_text, 2)), str::make_arg(id_attribute),
                            str::make_arg(text_to_html(label)));
    for (const int id : ids) {
        const str value = decimal(id);
        html += str::sprintf("<option value=\"%s\"%s>%s</option>\r\n", str::make_arg(value),
                             str::make_arg(str(current == value ? " selected=\"selected\"" : "")),
                             str::make_arg(text_to_html(rows.get(id, C::name))));
    }
    html += "</select>\r\n";
    request.page_parts.push_back(html);
}

}  // namespace

std::set<int> domain_dial_plans(int domain)
{
    std::set<int> plans = dial_plan.select(dial_plan_col::domain, decimal(domain));
    for (const int id : dial_plan.select(dial_plan_col::global, str("true"))) plans.insert(id);
    return plans;
}

int ssi_json_dialplans(http_request& request, const str&, const str&)
{
    request.page_parts.push_back(str("["));
    bool first = true;
    for (const int id : domain_dial_plans(request.domain)) {
        if (!first) request.page_parts.push_back(str(","));
        request.page_parts.push_back(str::sprintf("{\"id\":\"%d\",\"name\":%j}", str::make_arg(id),
                                                  str::make_arg(dial_plan.get(id, dial_plan_col::name))));
        first = false;
    }
    request.page_parts.push_back(str("]"));
    return 0;
}

int ssi_dialplan_select(http_request& request, const str& include_text, const str& page_name)
{
    const std::set<int> plans = domain_dial_plans(request.domain);
    write_select(request, include_text, page_name, dial_plan, std::vector<int>(plans.begin(), plans.end()));
    return 0;
}

int ssi_location_select(http_request& request, const str& include_text, const str& page_name)
{
    const str domain = decimal(request.domain);
    // The account's own before the shared ones, whatever their row ids. The
    // account is the one the page opened (its {ssi copytosess id} came after
    // the request took the session's account of the page before).
    const str account = get_session(request.session_id).variable("id");
    std::vector<int> ids;
    for (const int id : locations.select(locations_col::user, decimal(account.to_int()), locations_col::domain, domain))
        ids.push_back(id);
    for (const int id : locations.select(locations_col::user, str(), locations_col::domain, domain)) ids.push_back(id);
    write_select(request, include_text, page_name, locations, ids);
    return 0;
}
