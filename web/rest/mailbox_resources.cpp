// Mailbox messages and signed message links.
#include "web/rest/mailbox_resources.h"

#include "core/string/file_helpers.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/presence/voicemail_mails.h"
#include "runtime/log/log.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/login.h"

void rest_user_messages(http_request& connection, const rest_call& call)
{
    if (!authorize_account(connection, call.account)) {
        rest_refuse(connection);
        return;
    }
    if (call.method != "GET") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    str items;
    for (int message : messages.select(messages_col::user, str(call.account, 1))) {
        if (!items.empty()) items += ",";
        auto column = [message](messages_col name)
                          REQUIRES(ctrl_run_mutex) { return str::make_arg(messages.get(message, name)); };
        items += str::sprintf(
            "\"%d\":{\"start\":%j,\"from\":%j,\"duration\":%j,\"isnew\":%j,\"attribute\":%j,"
            "\"type\":%j}",
            str::make_arg(message), column(messages_col::start), column(messages_col::from),
            column(messages_col::duration), column(messages_col::new_), column(messages_col::urgent),
            column(messages_col::type));
    }
    rest_reply(connection, str("{") + items + str("}"));
}

void rest_user_message(http_request& connection, const rest_call& call)
{
    const str id = call.args.size() > 0 ? call.args[0] : str();
    const str expiry = call.args.size() > 1 ? call.args[1] : str();
    const str token = call.args.size() > 2 ? call.args[2] : str();
    const int message = id.to_int();
    // Credentials first; without them only a link this installation signed
    // for this account and message, and not yet expired.
    if (!authorize_account(connection, call.account) &&
        (token.empty() || !message_link_valid(call.account, message, expiry, token))) {
        // A wrong signature is a guess like a wrong password: it counts
        // toward the address's failure score and waits.
        if (!token.empty()) count_failed_login(connection);
        connection.send_response(403, str("Permission Denied"), str(), str());
        return;
    }
    const bool reads = call.method == "GET";
    if (!reads && call.method != "POST") {
        rest_unsupported(connection, "mailbox message retrieval", true);
        return;
    }
    // A message of another mailbox is not found through this one.
    if (message <= 0 || !messages.exists(message) || messages.get(message, messages_col::user).to_int() != call.account) {
        rest_not_found(connection);
        return;
    }
    const str name = account_name(call.account);
    if (reads) {
        log_add_with_domain(log_category::APP, 5, 0, str::sprintf("GET user message for %s", str::make_arg(name)));
        // Only a file of the recordings folder is a message's sound, whatever
        // the row names.
        const str file = row_file(messages, message, messages_col::filename);
        if (file.empty() || !file_exists(file)) {
            rest_not_found(connection);
            return;
        }
        connection.send_response_nocache(200, str("Ok"), str("audio/wav"), read_whole_file(file, true));
        return;
    }
    log_add_with_domain(log_category::APP, 5, 0, str::sprintf("POST user message for %s", str::make_arg(name)));
    send_voicemail_email(message, 200, call.body);
    connection.send_response_nocache(200, str("Ok"), str(), str());
}
