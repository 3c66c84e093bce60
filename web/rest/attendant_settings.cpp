// Attendant and IVR node settings and attendant prompts.
#include "web/rest/attendant_settings.h"

#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "media/audio/wav_format.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/prompt_recordings.h"
#include "web/forms/account_file_columns.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The attendant table has prompt columns wf1 to wf5 only.
constexpr int last_prompt = 5;

template <class C>
void settings(http_request& connection, const rest_call& call, typed_table<C>& rows, bool of_type,
              const char* unsupported) REQUIRES(ctrl_run_mutex)
{
    if (!of_type || !authorize_domain_admin(connection, account_domain(call.account))) {
        rest_refuse(connection);
        return;
    }
    const int row = users.get(call.account, users_col::id).to_int();
    if (call.method == "GET") {
        // Stored credentials are written here but never shown.
        std::map<str, str> values = rest_row_values(rows, row, {});
        values[str("primary")] = account_name(call.account);
        rest_reply(connection, rest_members_json(values));
        return;
    }
    const json body(call.body);
    if ((call.method != "POST" && call.method != "PUT") || body.get_type() != json::type_object) {
        rest_unsupported(connection, unsupported, true);
        return;
    }
    // Every member is judged before any is stored, by the rules the
    // account pages apply to the type row (the mark of left-out secrets,
    // fixed words, files the account may play): a refused one leaves the
    // row as it was, and the answer names it.
    const account_requester::rights level = rest_domain_requester(connection, account_domain(call.account)).level;
    const str type = users.get(call.account, users_col::type);
    std::vector<std::pair<C, str>> changes;
    for (const auto& member : body.get_map()) {
        const str value = member.value.get_string();
        const auto column = rows.column_named(member.key);
        if (!column) {
            // GET shows the account's name beside the columns.
            if (member.key == "primary" && value == account_name(call.account)) continue;
            rest_refuse_value(connection, member.key, str("there is no such setting here"));
            return;
        }
        if (rows.get(row, *column) == value) continue;
        str refusal = account_value_refusal(level, call.account, member.key, value);
        if (refusal.empty() && !file_column_value_allowed(call.account, type, member.key, value))
            refusal = str(file_column_refusal);
        if (!refusal.empty()) {
            if (is_rights_refusal(refusal)) rest_refuse_write(connection, member.key, refusal);
            else rest_refuse_value(connection, member.key, refusal);
            return;
        }
        changes.emplace_back(*column, value);
    }
    for (const auto& [column, value] : changes) rows.set(row, column, value, false, true);
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(rows.write_row(row, true));
    rest_reply(connection, str("{}"));
}

}  // namespace

void rest_attendant_settings(http_request& connection, const rest_call& call)
{
    settings(connection, call, attendants, is_attendant(call.account), "attendant settings");
}

void rest_ivrnode_settings(http_request& connection, const rest_call& call)
{
    settings(connection, call, ivrnodes, is_ivrnode(call.account), "IVR node settings");
}

void rest_attendant_wave(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, account_domain(call.account))) {
        rest_refuse(connection);
        return;
    }
    const bool reads = call.method == "GET";
    if (!reads && call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "attendant wave", true);
        return;
    }
    const int n = call.args.empty() ? 0 : call.args[0].to_int();
    // Only the prompts the attendant has columns for: wf1 to wf5 follow
    // wavfile.
    const std::optional<prompt_slot> slot =
        n > last_prompt ? std::nullopt
                        : account_prompt_slot(call.account, n >= 1 ? str::sprintf("wf%d", str::make_arg(n)) : str("wavfile"));
    if (!slot || !is_attendant(call.account)) {
        rest_not_found(connection);
        return;
    }
    if (reads) {
        // The file its row names; a prompt without one has no sound.
        const str file = prompt_slot_file(*slot);
        connection.send_response_nocache(200, str("Ok"), str("audio/wav"), file.empty() ? str() : read_whole_file(file, true));
        return;
    }
    // The attendant plays what is stored here: a body that is no WAVE file
    // it can play is refused as the page's upload is, the prompt kept.
    if (!call.body.empty() && !is_playable_wav_image(call.body)) {
        rest_unsupported(connection, "attendant wave", true);
        return;
    }
    // A new file of the server's naming, the one it replaces gone where no
    // other row names it; an empty body lets go of the prompt.
    str stored;
    if (call.body.empty() ? !clear_prompt_recording(*slot) : !store_prompt_recording(*slot, call.body, stored)) {
        rest_not_stored(connection);
        return;
    }
    connection.send_response_nocache(200, str("Ok"), str(), str());
}
