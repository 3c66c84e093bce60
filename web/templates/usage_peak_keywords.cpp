// The usage figure keywords; see usage_peak_keywords.h.
#include "web/templates/usage_peak_keywords.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/shown_usage.h"
#include "server/usage_charts.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

// Only a system-wide series or one of an existing trunk is looked up: the
// series map makes an entry for every name it is asked for and keeps it, so
// a session variable naming anything else must not reach it.
bool names_a_series(const str& name) REQUIRES(ctrl_run_mutex)
{
    if (name.empty()) return true;
    for (int i = 0; i < name.length(); i++)
        if (name[i] < '0' || name[i] > '9') return false;
    if (name.length() > 9 || name[0] == '0') return false;
    return trunks.exists(name.to_int());
}

// A trunk's figures are its own domain's business: other domains' sessions
// read them as those of a trunk without calls.
bool trunk_visible(const http_request& request, const str& name) REQUIRES(ctrl_run_mutex)
{
    if (name.empty()) return true;
    const session& viewer = get_session(request.session_id);
    // An administrator's: a trunk of a domain hidden from him reads so too.
    if (session::is_admin(viewer.type))
        return domain_reader(viewer.role()).reaches_row(table_access::whole(trunks), name.to_int());
    return trunks.get(name.to_int(), trunks_col::domain).to_int() == request.domain;
}

// Whose figures the viewer is shown: an administrator's are those of the
// domains in his reach; anyone else's (a domain's administrator, a user)
// are those of his own domain.
usage_reach reach_of(const http_request& request) REQUIRES(ctrl_run_mutex)
{
    const session& viewer = get_session(request.session_id);
    if (session::is_admin(viewer.type)) return usage_reach_of(domain_reader(viewer.role()));
    return usage_reach{false, {request.domain}};
}

}  // namespace

str traffic_peak_text(int peak)
{
    const int tenths = (peak + 18) / 36;
    return str::sprintf("%d.%d", str::make_arg(tenths / 10), str::make_arg(tenths % 10));
}

int ssi_max_calls(http_request& request, const str&, const str&)
{
    const str trunk = get_session(request.session_id).variable("trunk");
    // The whole system's peak counts what the viewer may see.
    const int peak =
        !names_a_series(trunk) || !trunk_visible(request, trunk) ? 0 : calls_peak(trunk, reach_of(request));
    request.page_parts.push_back(str::sprintf("%d", str::make_arg(peak)));
    return 0;
}

int ssi_max_registrations(http_request& request, const str&, const str&)
{
    request.page_parts.push_back(str::sprintf("%d", str::make_arg(registrations_peak(reach_of(request)))));
    return 0;
}

int ssi_max_traffic(http_request& request, const str&, const str&)
{
    request.page_parts.push_back(traffic_peak_text(traffic_peak(reach_of(request))));
    return 0;
}
