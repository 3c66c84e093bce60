// The queue views and their caches.
#include "web/pages/acd_live_views.h"

#include <map>

#include "core/string/xml_escape.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_report.h"
#include "pbx/acd/queue_calls_table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/sync/mutex.h"
#include "web/server/session.h"

rtimestamp (*acd_view_clock)() = rtimestamp::now_quick;

namespace {

struct ajax_result_set {
    rtimestamp expires;
    str text;
};

std::map<int, ajax_result_set> current_ajax_acd_agents GUARDED_BY(ctrl_run_mutex);
std::map<int, ajax_result_set> current_ajax_acd_calls GUARDED_BY(ctrl_run_mutex);

const char result_open[] = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const char result_close[] = "</ResultSet>\r\n";

// The cached answer while at least half a second of its lifetime is left.
bool fresh_answer(const std::map<int, ajax_result_set>& cache, int acd, str& text)
{
    const auto found = cache.find(acd);
    if (found == cache.end()) return false;
    if (found->second.expires.ns_since(acd_view_clock()) + rtimestamp::ms2ticks(500) < rtimestamp::s2ticks(1)) {
        return false;
    }
    text = found->second.text;
    return true;
}

void keep(std::map<int, ajax_result_set>& cache, int acd, const str& text, int lifetime)
{
    ajax_result_set& entry = cache[acd];
    entry.expires = acd_view_clock();
    entry.expires += rtimestamp::s2ticks(lifetime);
    entry.text = text;
}

// The caches are keyed by queue alone and shared by every session, so a
// queue is served only to a session working in the queue's own domain.
bool queue_of_session_domain(int acd, const session& web_session) REQUIRES(ctrl_run_mutex)
{
    return is_acd(acd) && account_domain(acd) == web_session.variable("domain").to_int();
}

str session_value(const session& web_session, const char* name)
{
    return xml_escape(web_session.variable(name));
}

}  // namespace

str ajax_acd_agents(int acd, session& web_session)
{
    ctrl_run_mutex.must_own();
    if (!queue_of_session_domain(acd, web_session)) return str(result_open) + result_close;
    str text;
    if (fresh_answer(current_ajax_acd_agents, acd, text)) return text;
    acd_cdr_report(acd, web_session.variables, false, false, str());
    text = str(result_open) + "<RedirectWaiting>" + session_value(web_session, "redirect_waiting") +
           "</RedirectWaiting><RedirectRinging>" + session_value(web_session, "redirect_ringing") +
           "</RedirectRinging><HangupWaiting>" + session_value(web_session, "hangup_waiting") +
           "</HangupWaiting><HangupRinging>" + session_value(web_session, "hangup_ringing") +
           "</HangupRinging><UserInteraction>" + session_value(web_session, "user_interaction") +
           "</UserInteraction><Agents>" + session_value(web_session, "agents") + "</Agents>" + result_close;
    keep(current_ajax_acd_agents, acd, text, 60);
    return text;
}

str ajax_acd_calls(int acd, session& web_session, const str& connected, const str& ringing, const str& waiting)
{
    ctrl_run_mutex.must_own();
    if (!queue_of_session_domain(acd, web_session)) return str(result_open) + result_close;
    str text;
    if (fresh_answer(current_ajax_acd_calls, acd, text)) return text;
    const str rows = acd_calls_table(web_session.variable("domain").to_int(), acd, connected, ringing, waiting);
    text = str(result_open) + "<Calls>" + xml_escape(rows) + "</Calls>" + result_close;
    keep(current_ajax_acd_calls, acd, text, 5);
    return text;
}

int ajax_agents_cache_size()
{
    return int(current_ajax_acd_agents.size());
}

int ajax_calls_cache_size()
{
    return int(current_ajax_acd_calls.size());
}
