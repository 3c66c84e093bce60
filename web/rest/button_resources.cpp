// Button list editing.
#include "web/rest/button_resources.h"

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/presence/buttons/button_lists.h"
#include "web/forms/button_forms.h"
#include "web/forms/form_dispatcher.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/session.h"

void rest_domain_edit_buttonlist(http_request& connection, const rest_call& call)
{
    const str list_element = call.args.size() > 0 ? call.args[0] : str();
    const str account_element = call.args.size() > 1 ? call.args[1] : str();
    const int account = account_element.empty() ? 0 : find_account(call.domain, account_element);
    const bool admin = authorize_domain_admin(connection, call.domain);
    if (!admin && (account == 0 || !authorize_account(connection, account))) {
        rest_refuse(connection);
        return;
    }
    const bool reads = call.method == "GET";
    if (!reads && call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "domain userlist", true);
        return;
    }
    // A list named by id must be the domain's; an account's list is its own.
    int list = account_element.empty() ? list_element.to_int() : get_account_button_list(account, str());
    if (account_element.empty() &&
        (list <= 0 || !button_lists.exists(list) || button_lists.get(list, button_lists_col::domain).to_int() != call.domain)) {
        rest_not_found(connection);
        return;
    }
    if (reads) {
        str items;
        if (list > 0) {
            for (int key : buttons.select(buttons_col::profile, str(list, 1))) {
                if (!items.empty()) items += ",";
                const str row = rest_row_json(buttons, key, {});
                items += str::sprintf("{\"index\":\"%s\", \"settings\":{%s}}", str::make_arg(str(key, 1)),
                                      str::make_arg(row.midstr(1, row.length() - 2)));
            }
        }
        rest_reply(connection, str("[") + items + str("]"));
        return;
    }
    std::map<str, str> fields = rest_body_members(call.body);
    // Which list is saved follows the caller's rights, never the body: a
    // user saves his own list, an administrator the list of the path.
    fields.erase(str("button"));
    fields.erase(str("mode"));
    if (account_element.empty())
        fields[str("button")] = list_element;
    else
        fields[str("mode")] = str("user");
    session& web_session = get_session(connection.session_id);
    web_session.variables[str("domain")] = str(call.domain, 1);
    if (!account_element.empty()) web_session.variables[str("id")] = str(account, 1);
    save_buttons(web_session, fields);
    rest_reply(connection, str("{}"));
}
