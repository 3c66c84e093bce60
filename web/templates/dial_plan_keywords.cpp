// See dial_plan_keywords.h.
#include "web/templates/dial_plan_keywords.h"

#include "core/text/encoding.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/domain_rows.h"
#include "web/pages/dial_plan_pages.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

str session_plan(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id).variable("dialplan");
}

}  // namespace

int ssi_dial_plan_list(http_request& request, const str& include_text, const str&)
{
    write(request, dial_plan_rows_html(str(request.domain, 1), include_word(include_text, 1)));
    return 0;
}

int ssi_dial_plan_link_list(http_request& request, const str& include_text, const str&)
{
    write(request, dial_plan_links(str(request.domain, 1), form_to_lines(include_word(include_text, 1))));
    return 0;
}

int ssi_dial_plan_show(http_request& request, const str& include_text, const str& page_name)
{
    if (request.domain == 0) return 0;
    auto label = [&](int word) REQUIRES(ctrl_run_mutex) {
        return translate_for_session(request.session_id, page_name, include_word(include_text, word));
    };
    auto text = [&](const char* entry) REQUIRES(ctrl_run_mutex) {
        return translate_for_session(request.session_id, page_name, str(entry));
    };
    // The fields are named by the page's own column headings.
    const dial_plan_labels labels{label(1),           label(2),          label(4),
                                  label(3),           text("preference"), text("trunk"),
                                  text("cmc"),        text("pin"),       text("pattern"),
                                  text("replacement"), text("service_flag"), text("state")};
    write(request, dial_plan_entries_html(request.domain, session_plan(request), labels, page_name));
    return 0;
}

int ssi_dial_plan_txt(http_request& request, const str&, const str&)
{
    if (request.domain == 0) return 0;
    write(request, dial_plan_csv(request.domain, session_plan(request)));
    return 0;
}

int ssi_load_dialplan(http_request& request, const str& include_text, const str&)
{
    session& current = get_session(request.session_id);
    const auto holder = current.variables.find(include_word(include_text, 1));
    const int plan = holder == current.variables.end() ? 0 : holder->second.to_int();
    // The plan's id comes from the page's address: another domain's plan
    // shows nothing, not even its name.
    const bool found = dial_plan_serves_domain(plan, request.domain);
    current.variables[str("dname")] = found ? dial_plan.get(plan, dial_plan_col::name) : str();
    current.variables[str("global")] = found ? dial_plan.get(plan, dial_plan_col::global) : str();
    return 0;
}
