// The registration keywords; see registration_keywords.h.
#include "web/templates/registration_keywords.h"

#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registration_page.h"
#include "pbx/accounts/registrations.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

// The account the page works on; reading it leaves the variable present.
int session_account(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id).variables[str("id")].to_int();
}

void write_number(http_request& request, int number)
{
    request.page_parts.push_back(str::sprintf("%d", str::make_arg(number)));
}

}  // namespace

int ssi_num_regs(http_request& request, const str&, const str&)
{
    const int account = session_account(request);
    if (account != 0) write_number(request, int(account_registrations(account, str()).size()));
    return 0;
}

int ssi_registrations(http_request& request, const str& include_text, const str& page_name)
{
    str file = include_word(include_text, 7);
    if (file.empty()) file = page_name;
    str labels[6];
    for (int n = 1; n <= 5; n++) labels[n - 1] = translate_for_session(request.session_id, file, include_word(include_text, n));
    const str sixth = include_word(include_text, 6);
    if (!sixth.empty() && sixth != "-") labels[5] = translate_for_session(request.session_id, file, sixth);
    const int account = session_account(request);
    if (account == 0) return 0;
    const str table = registrations_html(account, page_name, labels[0], labels[1], labels[2], labels[3], labels[4],
                                         labels[5], get_session(request.session_id).variable("token"));
    if (!table.empty()) request.page_parts.push_back(table);
    return 0;
}

int ssi_dom_user_count(http_request& request, const str& include_text, const str&)
{
    const str type = include_word(include_text, 1);
    const str domain = str::sprintf("%d", str::make_arg(request.domain));
    int count = 0;
    if (type == "total")
        count = int(select_accounts(users_col::domain, domain).size());
    else if (!type.empty())
        count = int(select_accounts(users_col::domain, domain, users_col::type, type).size());
    write_number(request, count);
    return 0;
}

int ssi_dom_reg_count(http_request& request, const str&, const str&)
{
    write_number(request, domain_registration_count(request.domain));
    return 0;
}
