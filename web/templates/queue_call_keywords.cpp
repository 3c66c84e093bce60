// The live-call and queue keywords; see queue_call_keywords.h.
#include "web/templates/queue_call_keywords.h"

#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/acd/acd_report.h"
#include "pbx/acd/queue_calls_table.h"
#include "pbx/calls/call_status_page.h"
#include "web/pages/call_lists.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

// The number a queue page names comes from session variables that forms
// set; a queue of another domain stays hidden unless the session
// administers the whole system.
bool queue_shown(const http_request& request, int queue, int domain) REQUIRES(ctrl_run_mutex)
{
    if (queue <= 0 || !is_acd(queue)) return false;
    return check_admin_session(request) || (domain != 0 && account_domain(queue) == domain);
}

}  // namespace

bool check_admin_session(const http_request& request)
{
    return session_exists(request.session_id) && session::is_admin(get_session(request.session_id).type);
}

int ssi_call_objects(http_request& request, const str&, const str&)
{
    if (!check_admin_session(request)) return ssi_fell_through;
    write(request, cobj_status_html(domain_reader(get_session(request.session_id).role())));
    return 0;
}

int ssi_queue_list(http_request& request, const str& include_text, const str& page_name)
{
    str labels[3];
    for (int i = 0; i < 3; i++)
        labels[i] = translate_for_session(request.session_id, page_name, include_word(include_text, i + 1));
    const session& current = get_session(request.session_id);
    const int domain = current.variable("domain").to_int();
    const int account = current.variable("id").to_int();
    // An agent's page looks at the queue it chose; a queue's own login at
    // itself.
    int queue = 0;
    if (is_extension(account)) queue = current.variable("queue").to_int();
    else if (is_acd(account)) queue = account;
    if (queue_shown(request, queue, domain)) write(request, acd_calls_table(domain, queue, labels[0], labels[1], labels[2]));
    return 0;
}

int ssi_queue_history(http_request& request, const str&, const str&)
{
    const int queue = get_session(request.session_id).variable("id").to_int();
    if (queue_shown(request, queue, request.domain))
        write(request, acd_recent_calls_table(queue, call_log_list_size()));
    return 0;
}

int ssi_queue_agents(http_request& request, const str& include_text, const str&)
{
    session& current = get_session(request.session_id);
    const int queue = current.variable("id").to_int();
    if (!queue_shown(request, queue, request.domain)) return 0;
    acd_cdr_report(queue, current.variables, false, false, str());
    // The agent rows are markup the report built from escaped texts; a page
    // prints session variables only escaped, so it asks for them here.
    if (include_word(include_text, 1) == "rows") write(request, current.variable("agents"));
    return 0;
}
