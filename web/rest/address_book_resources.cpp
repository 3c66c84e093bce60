// Shared address book and button list resources.
#include "web/rest/address_book_resources.h"

#include "core/json/json.h"
#include "core/string/html_text.h"
#include "db/schema.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/address_book.h"
#include "pbx/presence/buttons/button_lists.h"
#include "web/forms/address_book_forms.h"
#include "web/forms/form_dispatcher.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"

void rest_domain_adrbook(http_request& connection, const rest_call& call)
{
    bool reads = false;
    if (!rest_domain_admin_admitted(connection, call, "domain userlist", reads)) return;
    if (reads) {
        const session& web_session = get_session(connection.session_id);
        rest_reply(connection, adrbook_json(call.domain, connection.user, web_session.variable("search"),
                                            web_session.variable("maxlen").to_int(), true));
        return;
    }
    const json body(call.body);
    auto member = [&body](const char* name) { return body.member_string(str(name)); };
    const str entry = member("adrbook");
    // An update names a shared entry of this domain.
    const int row = entry.to_int();
    if (row != 0 && (!adrbook.exists(row) || adrbook.get(row, adrbook_col::domain).to_int() != call.domain ||
                     !adrbook.get(row, adrbook_col::user).empty())) {
        rest_not_found(connection);
        return;
    }
    const adrbook_values values{member("number"), member("mobile"), member("first"), member("last"),
                                member("type"),   member("cmc"),    member("comment"), member("speed")};
    save_adrbook_entry(call.domain, str(), entry, values);
    rest_reply(connection, str("{}"));
}

void rest_domain_buttonlists(http_request& connection, const rest_call& call)
{
    bool reads = false;
    if (!rest_domain_admin_admitted(connection, call, "domain settings", reads)) return;
    const str d(call.domain, 1);
    if (reads) {
        const str name = call.args.empty() ? str() : call.args[0];
        const int account = name.empty() ? 0 : find_account(call.domain, name);
        str items;
        for (int list : button_lists.select(button_lists_col::domain, d)) {
            str label = button_lists.get(list, button_lists_col::name);
            if (label.empty()) {
                if (account == 0 || button_lists.get(list, button_lists_col::user) != str(account, 1)) continue;
                label = translate_for_session(connection.session_id, str("dom_extb.htm"), str("custprofile"));
            }
            if (!items.empty()) items += ",";
            items += str::sprintf("{ \"name\":%j, \"value\":%j }", str::make_arg(text_to_html(label)),
                                  str::make_arg(str(list, 1)));
        }
        rest_reply(connection, str("[") + items + str("]"));
        return;
    }
    const json body(call.body);
    const str action = body.member_string(str("action"));
    const str name = body.member_string(str("name"));
    if (action != "create" && action != "delete") {
        rest_changed_nothing(connection, rest_unchanged::no_such,
                             str::sprintf("there is no action %s for button lists", str::make_arg(action)));
        return;
    }
    if (name.empty()) {
        rest_changed_nothing(connection, rest_unchanged::bad_value, str("a button list needs a name"));
        return;
    }
    if (action == "create") {
        add_button_list(call.domain, name);
    } else {
        const int list = button_lists.find(button_lists_col::domain, d, button_lists_col::name, name);
        if (list == 0) {
            rest_changed_nothing(connection, rest_unchanged::no_such,
                                 str::sprintf("the domain has no button list %s", str::make_arg(name)));
            return;
        }
        delete_button_list(list);
    }
    rest_reply(connection, str("{}"));
}
