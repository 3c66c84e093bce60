// See trunk_keywords.h.
#include "web/templates/trunk_keywords.h"

#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "db/schema.h"
#include "db/table.h"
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

// One trunk's settings reach the page of its own domain, or of a system
// administrator, whatever id the session variable was given.
bool trunk_visible(const http_request& request, int trunk) REQUIRES(ctrl_run_mutex)
{
    if (trunk <= 0 || !trunks.exists(trunk)) return false;
    return session::is_admin(get_session(request.session_id).type) ||
           trunks.get(trunk, trunks_col::domain).to_int() == request.domain;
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
    if (!trunk_visible(request, trunk)) return 0;
    write(request, js_octal_escape(trunk_page_hooks.export_trunk_text(trunk)));
    return 0;
}

int ssi_load_trunk(http_request& request, const str& include_text, const str&)
{
    if (!trunk_page_hooks.load_trunk_variables) return 0;
    session& current = get_session(request.session_id);
    const auto holder = current.variables.find(include_word(include_text, 1));
    const str trunk = holder == current.variables.end() ? str() : holder->second;
    // Another domain's trunk loads as a missing one: empty values.
    trunk_page_hooks.load_trunk_variables(current, trunk_visible(request, trunk.to_int()) ? trunk : str());
    return 0;
}
