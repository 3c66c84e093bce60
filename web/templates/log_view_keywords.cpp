// The log view keywords; see log_view_keywords.h.
#include "web/templates/log_view_keywords.h"

#include <vector>

#include "core/string/html_text.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/shown_log.h"
#include "web/templates/ssi_frame.h"

namespace {

void write_entries(http_request& request, int domain, const str& zone) REQUIRES(ctrl_run_mutex)
{
    const std::vector<log_domain::log_entry> entries =
        shown_log_entries(domain_reader(get_session(request.session_id).role()), domain);
    const str blanks(" ");
    for (const log_domain::log_entry& entry : entries) {
        const str when = format_local_time(int64_t(entry.time.get_time()), zone);
        request.page_parts.push_back(str::sprintf(
            "<p class=\"logText\">[%d]&nbsp;%s/%s/%s&nbsp;%s: %s</p>\r\n", str::make_arg(entry.level),
            str::make_arg(when.word(0, blanks)), str::make_arg(when.word(1, blanks)), str::make_arg(when.word(2, blanks)),
            str::make_arg(when.word(3, blanks)), str::make_arg(text_to_html(entry.text))));
        if (entry.tag.empty()) continue;
        request.page_parts.push_back(str("<p class=\"attachmentText\">"));
        request.page_parts.push_back(text_to_html(entry.tag));
        request.page_parts.push_back(str("</p>\r\n"));
    }
}

}  // namespace

int ssi_rlog(http_request& request, const str&, const str&)
{
    if (!session::is_admin(get_session(request.session_id).type)) return ssi_fell_through;
    write_entries(request, 0, get_system_timezone());
    return 0;
}

int ssi_dlog(http_request& request, const str&, const str&)
{
    const session& viewer = get_session(request.session_id);
    // A domain the super administrator hid has no log for the others.
    if (!viewer.requester().can_admin_domain(request.domain) || !domain_reader(viewer.role()).reaches_domain(request.domain))
        return ssi_fell_through;
    write_entries(request, request.domain, get_domain_timezone(request.domain));
    return 0;
}
