// The account's message, call-log and recording lists; see message_lists.h.
#include "web/pages/message_lists.h"

#include <cstdint>
#include <string>
#include <set>

#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/account_lists.h"
#include "runtime/locale/display_times.h"
#include "runtime/settings/setting_list.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "sip/message/from_to_spec.h"
#include "web/pages/party_text.h"
#include "web/pages/table_rows.h"
#include "web/server/dictionary.h"

namespace {

// A row id as a key whose order is the ids' numeric order.
str message_key(int id)
{
    return str(id, 9);
}

int64_t whole_seconds(const str& stamp)
{
    return int64_t(stamp.to_unsigned());
}

// An account number as a JSON number; a recording without one has null.
str json_account(const str& column)
{
    return column.empty() ? str("null") : str(column.to_int(), 1);
}

int call_log_limit()
{
    const str value = ctrl_read_registry(setting::cdr_list_size);
    return value.is_number() ? value.to_int() : 30;
}

// The next piece of a JSON array: a separator before all but the first.
void append_element(std::list<str>& response, bool& first, const str& element)
{
    response.push_back(first ? element : str(",\n") + element);
    first = false;
}

}  // namespace

str page_list_rows_html(int account, const str& page, const str& token)
{
    const int domain = account_domain(account);
    const str delete_label = translate(str("button"), str("delete"), get_user_web_language(account));
    str html;
    for (int row : messages.select(messages_col::user, str(account, 1))) {
        const str duration = format_duration(messages.get(row, messages_col::duration));
        // A recording still being made has no length yet and cannot be
        // stopped; a page queued from the web plays a file and has none.
        if (duration.empty() && messages.get(row, messages_col::new_) != "permanent") continue;
        const str from = format_party(messages.get(row, messages_col::from), domain, str());
        const str cells = str("<td class=\"cText\">") + text_to_html(from) + "</td><td class=\"cText\">" +
                          duration + "</td><td class=\"cText\"> " +
                          post_control_html(page, token, {{str("pagedel"), str(row, 1)}},
                                            {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete",
                                             .text = delete_label}) +
                          "</td>";
        html += str::sprintf("<tr>%s</tr>\r\n", str::make_arg(cells));
    }
    return html;
}

str ext_call_log(int account, bool all, const str& token)
{
    ctrl_run_mutex.must_own("ext_call_log", 0);
    if (account == 0) return str();
    const int domain = account_domain(account);
    const str zone = get_user_timezone(account);
    const str language = get_user_web_language(account);
    const int limit = call_log_limit();
    row_map rows;
    int listed = 0;
    for (int row = cdre.last_where(cdre_col::u, str(account, 1)); row != 0 && listed < limit;
         row = cdre.previous_where(row, cdre_col::u)) {
        const bool missed = cdre.get(row, cdre_col::ct) == "m";
        if (missed == all) continue;
        listed++;
        const str connect = cdre.get(row, cdre_col::c);
        const str seconds = connect.empty()
                                ? str()
                                : str(std::to_string(whole_seconds(cdre.get(row, cdre_col::e)) - whole_seconds(connect))
                                          .c_str());
        const str start = cdre.get(row, cdre_col::s);
        str html = str::sprintf("<tr><td>%s</td><td>%s</td><td>%s</td>",
                                str::make_arg(format_date_time(start, zone, language, false, false)),
                                str::make_arg(call_log_party_html(account, domain, cdre.get(row, cdre_col::f), token)),
                                str::make_arg(call_log_party_html(account, domain, cdre.get(row, cdre_col::t), token)));
        if (all) html += str::sprintf("<td>%s</td>", str::make_arg(format_duration(seconds)));
        html += "</tr>\r\n";
        // Calls that started in the same millisecond each keep their row:
        // the row id breaks the tie, the later row first as the walk found it.
        rows[start.field(0, ' ') + str(row, 10)] = html;
    }
    // The calls the account's mailbox took: no phone of his rang or
    // answered them, yet they were calls to him.
    listed = 0;
    const str by_mailbox = translate(str("usr_history.htm"), str("by_mailbox"), language);
    for (int row = all ? cdri.last_where(cdri_col::u, str(account, 1)) : 0; row != 0 && listed < limit;
         row = cdri.previous_where(row, cdri_col::u)) {
        if (cdri.get(row, cdri_col::y) != "mailbox") continue;
        listed++;
        const str start = cdri.get(row, cdri_col::s);
        const str talked = cdri.get(row, cdri_col::dt);
        const str seconds = talked.empty() ? str() : str(int(talked.to_unsigned() / 1000), 1);
        const str html = str::sprintf(
            "<tr><td>%s</td><td>%s</td><td>%s <span class=\"by_mailbox\">(%s)</span></td><td>%s</td></tr>\r\n",
            str::make_arg(format_date_time(start, zone, language, false, false)),
            str::make_arg(call_log_party_html(account, domain, cdri.get(row, cdri_col::f), token)),
            str::make_arg(call_log_party_html(account, domain, cdri.get(row, cdri_col::t), token)),
            str::make_arg(text_to_html(by_mailbox)), str::make_arg(format_duration(seconds)));
        rows[start.field(0, ' ') + str("v") + str(row, 10)] = html;
    }
    // The newest of both, as many as one list holds.
    while (int(rows.size()) > limit) rows.erase(rows.begin());
    str result;
    for (auto entry = rows.rbegin(); entry != rows.rend(); ++entry) result += entry->second;
    return result;
}

str call_log_party_html(int account, int domain, const str& party, const str& token)
{
    const from_to_spec parsed(party);
    const str user = parsed.addr_spec().get_user();
    const str host = parsed.addr_spec().get_host();
    // URL-encoding leaves letters, digits and "_.-+%" only: safe in the page
    // as it stands.
    if (find_account(find_domain(host), user) == account) return url_encode(user);
    const str text = format_party(party, domain, str());
    const str blank(" ");
    const str language = get_user_web_language(account);
    // Both start something (a call, an entry), so both post with the token.
    return str::sprintf(
        "%s %s                                  %s", str::make_arg(text_to_html(text)),
        str::make_arg(post_control_html(str("remote_call.htm"), token, {{str("dest"), user}},
                                        {.image = "img/call.png", .label = "call", .target = "_blank",
                                         .text = translate(str("button"), str("call"), language)})),
        str::make_arg(post_control_html(str("usr_adrbook.htm"), token,
                                        {{str("addadrbook"), str("Create")},
                                         {str("first"), text.word(0, blank)},
                                         {str("last"), text.word(1, blank)},
                                         {str("number"), user},
                                         {str("speed"), str()},
                                         {str("cmc"), str()}},
                                        {.image = "img/save.png", .label = "add to address book",
                                         .text = translate(str("button"), str("add_contact"), language)})));
}

str voicemail_rows_html(int account, const str& page, const str& token, const voicemail_row_texts& texts)
{
    if (account == 0 || !is_extension(account)) return str();
    const int domain = account_domain(account);
    const str zone = get_user_timezone(account);
    const str language = get_user_web_language(account);
    // The controls' look takes plain C texts; these outlive the calls.
    const std::string mark_label(reinterpret_cast<const char*>(texts.mark_read.peek_bytes()), texts.mark_read.length());
    const std::string remove_label(reinterpret_cast<const char*>(texts.remove.peek_bytes()), texts.remove.length());
    str html;
    const std::set<int> rows = messages.select(messages_col::user, str(account, 1), messages_col::type, str("vmail"));
    for (auto at = rows.rbegin(); at != rows.rend(); ++at) {
        const int row = *at;
        const bool unread = messages.get(row, messages_col::new_) == "true";
        str controls;
        if (unread)
            controls += post_control_html(page, token, {{str("msgread"), str(row, 1)}}, {.label = mark_label.c_str()});
        controls += post_control_html(page, token, {{str("msgdel"), str(row, 1)}},
                                      {.image = "img/delete.gif", .label = remove_label.c_str(), .confirm = "confirm_delete"});
        html += str::sprintf(
            "<tr id=\"message_%d\" class=\"%s\"><td class=\"unread_mark\">%s</td><td>%s</td><td>%s</td><td>%s</td>"
            "<td><audio controls preload=\"none\" src=\"message.wav?msg=%d\"></audio></td><td>%s</td></tr>\r\n",
            str::make_arg(row), str::make_arg(str(unread ? "unread" : "read")),
            str::make_arg(unread ? html_escape(texts.unread) : str()),
            str::make_arg(text_to_html(format_party(messages.get(row, messages_col::from), domain, str()))),
            str::make_arg(format_date_time(messages.get(row, messages_col::start), zone, language, false, false)),
            str::make_arg(format_duration(messages.get(row, messages_col::duration))), str::make_arg(row),
            str::make_arg(controls));
    }
    return html;
}

void messages_json(int account, std::list<str>& response)
{
    response.push_back(str("["));
    if (account != 0 && is_extension(account)) {
        bool first = true;
        for (int row : messages.select(messages_col::user, str(account, 1))) {
            append_element(
                response, first,
                str::sprintf("{\"id\":%d,\"type\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"duration\":%d,"
                             "\"new\":%j,\"attribute\":%j}",
                             str::make_arg(row), str::make_arg(messages.get(row, messages_col::type)),
                             str::make_arg(messages.get(row, messages_col::from)), str::make_arg(messages.get(row, messages_col::to)),
                             str::make_arg(messages.get(row, messages_col::start)),
                             str::make_arg(messages.get(row, messages_col::duration).to_int()),
                             str::make_arg(messages.get(row, messages_col::new_)),
                             str::make_arg(messages.get(row, messages_col::urgent))));
        }
    }
    response.push_back(str("]"));
}

void recordings_json(int account, int count, std::list<str>& response)
{
    response.push_back(str("["));
    // Account 0 stands for "nobody": a recording without an agent must not
    // read as one of its own.
    if (account != 0) {
        const bool extension = is_extension(account);
        const str domain_column("d");
        bool first = true;
        int left = count;
        for (int row = left > 0 ? recs.last_where(recs_col::d, str(account_domain(account), 1)) : 0;
             row != 0 && left > 0; row = recs.previous_where(row, recs_col::d), left--) {
            const int agent = recs.get(row, recs_col::e).to_int();
            const int group = recs.get(row, recs_col::a).to_int();
            const bool visible =
                extension ? agent == account ||
                                (group != 0 && extension_list_contains(account, group, extensions_col::playrec, false))
                          : group == account;
            if (!visible) continue;
            const str call = recs.get(row, recs_col::c);
            const int record = call.empty() ? 0 : cdri.find(cdri_col::cid, call);
            if (record == 0) continue;
            append_element(response, first,
                           str::sprintf("{\"file\":%d,\"from\":%j,\"to\":%j,\"agent\":%s,\"group\":%s,\"time\":%j}",
                                        str::make_arg(row), str::make_arg(cdri.get(record, cdri_col::f)),
                                        str::make_arg(cdri.get(record, cdri_col::t)),
                                        str::make_arg(json_account(recs.get(row, recs_col::e))),
                                        str::make_arg(json_account(recs.get(row, recs_col::a))),
                                        str::make_arg(cdri.get(record, cdri_col::s))));
        }
    }
    response.push_back(str("]"));
}

str domain_message_rows_html(int domain, const str& page, const str& token, const domain_list_texts& texts)
{
    if (domain <= 0) return str();
    const str zone = get_domain_timezone(domain);
    const str language = get_domain_web_language(domain);
    const std::string remove_label(reinterpret_cast<const char*>(texts.remove.peek_bytes()), texts.remove.length());
    row_map rows;
    for (int account : users.select(users_col::domain, str(domain, 1))) {
        for (int row : messages.select(messages_col::user, str(account, 1), messages_col::type, str("vmail"))) {
            const bool unread = messages.get(row, messages_col::new_) == "true";
            rows[message_key(row)] = str::sprintf(
                "<td class=\"mailbox\">%s</td><td class=\"unread_mark\">%s</td><td class=\"from\">%s</td>"
                "<td class=\"when\">%s</td><td class=\"duration\">%s</td>"
                "<td class=\"controls\">%s</td>",
                str::make_arg(text_to_html(account_name(account))),
                str::make_arg(unread ? html_escape(texts.unread) : str()),
                str::make_arg(text_to_html(format_party(messages.get(row, messages_col::from), domain, str()))),
                str::make_arg(text_to_html(format_date_time(messages.get(row, messages_col::start), zone, language, false, false))),
                str::make_arg(text_to_html(format_duration(messages.get(row, messages_col::duration)))),
                str::make_arg(post_control_html(page, token, {{str("delete_domain_message"), str(row, 1)}},
                                                {.image = "img/delete.gif",
                                                 .label = remove_label.c_str(),
                                                 .confirm = "confirm_delete"})));
        }
    }
    return html_table_rows_reverse(rows, true);
}

str domain_recording_rows_html(int domain, const str& page, const str& token, const domain_list_texts& texts,
                               int list_size)
{
    if (domain <= 0) return str();
    const str zone = get_domain_timezone(domain);
    const str language = get_domain_web_language(domain);
    const std::string remove_label(reinterpret_cast<const char*>(texts.remove.peek_bytes()), texts.remove.length());
    const str domain_column("d");
    str html;
    int shown = 0;
    for (int row = recs.last_where(recs_col::d, str(domain, 1)); row != 0 && shown < list_size;
         row = recs.previous_where(row, recs_col::d), shown++) {
        // The parties come from the call's record: a queue's, else a
        // trunk's; a call with neither shows none.
        const str call = recs.get(row, recs_col::c);
        str from;
        str to;
        if (!call.empty()) {
            if (const int record = cdri.find(cdri_col::cid, call); record != 0) {
                from = cdri.get(record, cdri_col::f);
                to = cdri.get(record, cdri_col::t);
            } else if (const int trunk_record = cdrt.find(cdrt_col::cid, call); trunk_record != 0) {
                from = cdrt.get(trunk_record, cdrt_col::f);
                to = cdrt.get(trunk_record, cdrt_col::t);
            }
        }
        const int agent = recs.get(row, recs_col::e).to_int();
        const int group = recs.get(row, recs_col::a).to_int();
        html += str::sprintf(
            "<tr id=\"recording_%d\"><td class=\"when\">%s</td><td class=\"from\">%s</td><td class=\"to\">%s</td>"
            "<td class=\"agent\">%s</td><td class=\"group\">%s</td>"
            "<td class=\"play\"><audio controls preload=\"none\" src=\"playrec.wav?file=%d\"></audio></td>"
            "<td class=\"controls\">%s</td></tr>\r\n",
            str::make_arg(row),
            str::make_arg(text_to_html(format_date_time(recs.get(row, recs_col::t), zone, language, false, false))),
            str::make_arg(text_to_html(from.empty() ? str() : format_party(from, domain, str()))),
            str::make_arg(text_to_html(to.empty() ? str() : format_party(to, domain, str()))),
            str::make_arg(text_to_html(agent != 0 ? account_name(agent) : str())),
            str::make_arg(text_to_html(group != 0 && group != agent ? account_name(group) : str())),
            str::make_arg(row),
            str::make_arg(post_control_html(page, token, {{str("delete_recording"), str("true")}, {str("playfile"), str(row, 1)}},
                                            {.image = "img/delete.gif",
                                             .label = remove_label.c_str(),
                                             .confirm = "confirm_delete"})));
    }
    return html;
}
