// See trunk_keywords.h.
#include "web/templates/trunk_keywords.h"

#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "runtime/sync/boundary.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/page_conditions.h"
#include "web/templates/ssi_frame.h"

trunk_page_duties trunk_page_hooks;
VANTREL_BOUNDARY(trunk_page_hooks, trunk_table_html, trunk_summary_html, list_domain_trunks, export_trunk_text,
                 load_trunk_variables)

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

// Names link to the edit page only for those who may edit trunks.
bool trunk_links(const http_request& request) REQUIRES(ctrl_run_mutex)
{
    return page_condition(request, str("trunks"), str());
}

}  // namespace

int ssi_trunk_list(http_request& request, const str& include_text, const str& page_name)
{
    if (!trunk_page_hooks.trunk_table_html) return 0;
    write(request, trunk_page_hooks.trunk_table_html(get_session(request.session_id), request.domain, page_name,
                                                     include_word(include_text, 1), trunk_links(request)));
    return 0;
}

int ssi_all_trunks(http_request& request, const str& include_text, const str&)
{
    if (!trunk_page_hooks.trunk_summary_html) return 0;
    write(request, trunk_page_hooks.trunk_summary_html(include_word(include_text, 1), trunk_links(request)));
    return 0;
}

int ssi_trunk_link_list(http_request& request, const str& include_text, const str&)
{
    if (!trunk_page_hooks.list_domain_trunks) return 0;
    write(request, trunk_page_hooks.list_domain_trunks(str(request.domain, 1),
                                                       form_to_lines(include_word(include_text, 1))));
    return 0;
}

int ssi_trunk_txt(http_request& request, const str&, const str&)
{
    if (!trunk_page_hooks.export_trunk_text) return 0;
    const int trunk = get_session(request.session_id).variable("trunk").to_int();
    write(request, js_octal_escape(trunk_page_hooks.export_trunk_text(trunk)));
    return 0;
}

int ssi_load_trunk(http_request& request, const str& include_text, const str&)
{
    if (!trunk_page_hooks.load_trunk_variables) return 0;
    session& current = get_session(request.session_id);
    const auto holder = current.variables.find(include_word(include_text, 1));
    trunk_page_hooks.load_trunk_variables(current, holder == current.variables.end() ? str() : holder->second);
    return 0;
}
