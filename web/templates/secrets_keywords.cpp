// See secrets_keywords.h.
#include "web/templates/secrets_keywords.h"

#include <vector>

#include "admin/backup/secrets_to_set.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/session_assignment_keywords.h"
#include "web/templates/ssi_frame.h"

int ssi_secrets_to_set(http_request& request, const str& include_text, const str&)
{
    if (!session_exists(request.session_id)) return 0;
    session& reader = get_session(request.session_id);
    // The Backup page lists every kind; the pages of certificates and of
    // administrators list their own, beside the entries to mend.
    const str kind = include_word(include_text, 1);
    const std::vector<secret_to_set> waiting = kind == "certificates"     ? certificates_to_set()
                                               : kind == "administrators" ? administrators_to_set()
                                                                          : secrets_to_set();
    std::vector<secret_to_set> shown;
    for (const secret_to_set& entry : waiting)
        if (!domain_hidden_from(reader.role(), entry.domain)) shown.push_back(entry);
    reader.variables[str("secrets_waiting")] = str(shown.empty() ? "none" : "true");
    reader.variables[str("secrets_waiting_list")] = secrets_to_set_text(shown);
    return 0;
}

int ssi_account_secrets_to_set(http_request& request, const str& include_text, const str&)
{
    if (!session_exists(request.session_id)) return 0;
    session& reader = get_session(request.session_id);
    const str name = include_word(include_text, 1).empty() ? str("id") : include_word(include_text, 1);
    const auto found = reader.variables.find(name);
    const int account = found == reader.variables.end() ? 0 : found->second.to_int();
    str closed;
    if (account > 0 && users.exists(account) && session_may_load_row(reader, str("users"), account))
        closed = account_secrets_to_set(account);
    reader.variables[str("account_closed")] = closed;
    reader.variables[str("account_closed_shown")] = str(closed.empty() ? "none" : "true");
    return 0;
}
