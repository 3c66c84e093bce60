// The page data keywords; see page_data_keywords.h.
#include "web/templates/page_data_keywords.h"

#include "db/schema.h"
#include "db/table.h"
#include "web/pages/account_json.h"
#include "web/pages/call_lists.h"
#include "web/pages/domain_pages.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

bool system_session(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return session_exists(request.session_id) && session::is_admin(get_session(request.session_id).type);
}

domain_reader session_reader(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return domain_reader(get_session(request.session_id).role());
}

// A system-wide call table only for the system's administrators; anyone
// else sees the request's domain, as with a word after the keyword.
bool domain_only(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex)
{
    return !include_word(include_text, 1).empty() || !system_session(request);
}

}  // namespace

int ssi_json_domains(http_request& request, const str&, const str&)
{
    if (!system_session(request)) return ssi_fell_through;
    write(request, domains_json(session_reader(request)));
    return 0;
}

int ssi_domain_list(http_request& request, const str& include_text, const str&)
{
    if (!system_session(request)) return ssi_fell_through;
    write(request, domain_rows_html(session_reader(request), include_word(include_text, 1), include_word(include_text, 2)));
    return 0;
}

int ssi_domain_other_name_list(http_request& request, const str& include_text, const str&)
{
    if (!system_session(request)) return ssi_fell_through;
    write(request, domain_select_html(session_reader(request), request.domain, include_word(include_text, 1)));
    return 0;
}

int ssi_call_list(http_request& request, const str& include_text, const str& page_name)
{
    write(request, active_call_rows_html(domain_only(request, include_text), page_name, request.domain,
                                         get_session(request.session_id).variable("token"),
                                         get_session(request.session_id).role()));
    return 0;
}

int ssi_call_history(http_request& request, const str& include_text, const str&)
{
    write(request, call_log_rows_html(domain_only(request, include_text), request.domain, call_log_list_size(),
                                      get_session(request.session_id).role()));
    return 0;
}

int ssi_call_records(http_request& request, const str&, const str&)
{
    const session& web_session = get_session(request.session_id);
    if (request.domain <= 0 || !web_session.requester().can_admin_domain(request.domain)) return 0;
    const call_record_filter filter{web_session.variable("cdr_text"), web_session.variable("cdr_dir"),
                                    web_session.variable("cdr_month")};
    write(request, call_record_rows_html(request.domain, filter, call_log_list_size()));
    return 0;
}

int ssi_billing_records(http_request& request, const str&, const str&)
{
    session& web_session = get_session(request.session_id);
    if (request.domain <= 0 || !web_session.requester().can_admin_domain(request.domain)) return 0;
    str total;
    write(request, billing_rows_html(request.domain, web_session.variable("cdr_month"), total));
    web_session.variables[str("billing_total")] = total;
    return 0;
}

int ssi_json_user_list(http_request& request, const str& include_text, const str&)
{
    str filter = include_word(include_text, 1);
    if (filter.empty()) filter = get_session(request.session_id).variables[str("view_type")];
    if (filter == "all") filter = str();
    write(request, domain_list_json(request.domain, filter));
    return 0;
}

int ssi_list_registrations(http_request& request, const str&, const str&)
{
    if (request.domain == 0 || !domains.exists(request.domain)) return 0;
    str out;
    registrations_json(request.domain, out);
    write(request, out);
    return 0;
}

int ssi_list_trunks(http_request& request, const str&, const str&)
{
    if (request.domain == 0 || !domains.exists(request.domain)) return 0;
    str out;
    names_json(request.domain, out);
    write(request, out);
    return 0;
}
