// The account and domain fact keywords; see account_fact_keywords.h.
#include "web/templates/account_fact_keywords.h"

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/attendant/attendant.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

}  // namespace

int ssi_dnd(http_request& request, const str& include_text, const str&)
{
    const int account = get_session(request.session_id).variable("id").to_int();
    if (account == 0) return 0;
    write(request, include_word(include_text, is_dnd(account, 0) ? 1 : 2));
    return 0;
}

int ssi_domain(http_request& request, const str&, const str&)
{
    if (request.domain != 0) write(request, html_escape(domains.get(request.domain, domains_col::name)));
    return 0;
}
