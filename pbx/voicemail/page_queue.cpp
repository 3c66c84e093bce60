// The page queue, web requests and the announcement file; see page_queue.h.
#include "pbx/voicemail/page_queue.h"

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "core/text/string_list.h"
#include "ctrl/media_file_commands.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/paging.h"
#include "runtime/log/log.h"

namespace {

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

// The group's playback call: the lowest call object serving it without a
// caller leg; 0 when none runs.
int running_playback(int account) REQUIRES(ctrl_run_mutex)
{
    for (int call : cobjs_select(cobj_column::iu, str(account, 1)))
        if (call_object_at(call).leg() == 0) return call;
    return 0;
}

int first_page(int account, const char* state) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> rows = messages.select(messages_col::user, str(account, 1), messages_col::type, str("page"),
                                               messages_col::new_, str(state));
    return rows.empty() ? 0 : *rows.begin();
}

// The next page to play, after dropping those tried too often.
int next_page(int account) REQUIRES(ctrl_run_mutex)
{
    for (;;) {
        int message = first_page(account, "to_be_played");
        if (message == 0) message = first_page(account, "permanent");
        if (message == 0) return 0;
        const int tries = messages.get(message, messages_col::tries).to_int();
        if (tries < hoot_page_tries) return message;
        app_log(account_domain(account), 5,
                str::sprintf("Paging: The page %d ended early %d times and is dropped", str::make_arg(message),
                             str::make_arg(tries)));
        hoot_playback_failed(account_domain(account), message);
    }
}

bool plain_file_name(const str& name)
{
    if (name.length() < 5 || name.rightstr(4) != ".wav" || name[0] == '.') return false;
    for (int i = 0; i < name.length(); i++) {
        const char c = name[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-' || c == '.';
        if (!allowed) return false;
    }
    return name.find("..") < 0;
}

}  // namespace

void hoot_play_next_page(int account, int call_object)
{
    const int running = running_playback(account);
    if (running != 0 && running != call_object) return;
    for (int message : messages.select(messages_col::user, str(account, 1), messages_col::type, str("page"), messages_col::new_,
                                       str("marked_for_delete")))
        delete_page_message(message);
    const int message = next_page(account);
    if (message == 0) return;

    const int call = cobjs.add(false);
    if (call == 0) return;
    const call_object_at row(call);
    row.set_id(make_call_id(), false);
    row.set_domain(account_domain(account), false);
    row.set_from(messages.get(message, messages_col::from), false);
    row.set_to(messages.get(message, messages_col::to), true);
    set_call_owner(call, account, str("hoot"), 0);
    cobj_set_state(call, str("idle"));
    hoot view(call, 0);
    hoot_play_recorded_page(view, message);
}

void hoot_play_recorded_page(hoot& view, int message)
{
    view.message = str(message, 1);
    messages.set(message, messages_col::tries, str(messages.get(message, messages_col::tries).to_int() + 1, 1), true);
    std::list<str> items;
    if (!hoot_existing_prompt(str("$m/page_begin.wav")).empty()) items.push_back(str("$m/page_begin.wav"));
    items.push_back(messages.get(message, messages_col::filename));
    if (!hoot_existing_prompt(str("$m/page_end.wav")).empty()) items.push_back(str("$m/page_end.wav"));
    view.prompts = join_list(items);
    hoot_call_members(view, str(hoot_states::playing), message);
    // A page that no play list end reaches (every member silent, a stream
    // nobody ends) would otherwise hold the queue for good.
    if (cobj_exists(view.call_object) && view.state == hoot_states::playing) hoot_arm_max_duration(view);
}

void hoot_stop(int account, int message)
{
    const int running = running_playback(account);
    app_log(account_domain(account), 4, str("Web interface requested to stop this paging"));
    if (running == 0) return;
    if (!messages.exists(message) || messages.get(message, messages_col::user).to_int() != account ||
        messages.get(message, messages_col::type) != "page")
        return;
    messages.set(message, messages_col::new_, str("marked_for_delete"), true);
    cobj_hangup(running, 486, str("Busy Here"));
}

bool hoot_known_page_file(int account, const str& file)
{
    // The group's own recording, as its row names it.
    const str own = hoot_wav_file(account, str("wavfile"));
    if (!own.empty() && file == own) return file_exists(file);
    const str prefix = file.leftstr(3);
    if (prefix != "$a/" && prefix != "$m/" && prefix != "$t/") return false;
    if (!plain_file_name(file.midstr(3))) return false;
    return !hoot_existing_prompt(file).empty();
}

namespace {

// A temporary call object from the requester to the group carries the new
// "permanent" page message into the queue, then ends at once; its end runs
// the queue again, which finds the playback just started (if any) and waits.
bool queue_web_page(int requester, int group, int domain, const str& file) REQUIRES(ctrl_run_mutex)
{
    const int call = cobjs.add(false);
    if (call == 0) return false;
    const call_object_at row(call);
    row.set_id(make_call_id(), false);
    row.set_domain(domain, false);
    set_call_owner(call, group, str("hoot"), 0);
    row.set_from(account_sip_uri(requester, 0), false);
    row.set_to(account_sip_uri(group, 0), true);
    cobj_set_state(call, str("idle"));

    const int message = add_message(call, group, str("page"), str("wav"));
    if (message != 0) {
        messages.set(message, messages_col::filename, file, false);
        messages.set(message, messages_col::new_, str("permanent"), true);
        hoot_play_next_page(group, call);
    }
    cobj_hangup(call, 486, str("Busy Here"));
    return message != 0;
}

}  // namespace

bool hoot_web_request(int requester, int domain, const str& name, const str& file)
{
    // Both come from the web request as typed: their control bytes must not
    // start log lines of their own.
    const str logged_name = escape_log_text(name);
    const str logged_file = escape_log_text(file);
    app_log(domain, 5,
            str::sprintf("Hoot %s: Request received from %s to play %s", str::make_arg(logged_name),
                         str::make_arg(account_name(requester)), str::make_arg(logged_file)));
    const int group = find_account(domain, name);
    if (group == 0 || !is_hoot(group)) {
        app_log(domain, 5, str::sprintf("Hoot: %s Not a paging account", str::make_arg(logged_name)));
        return false;
    }
    const int caller = account_domain(requester) == domain && is_extension(requester) ? requester : 0;
    if (!hoot_may_page(hoot_permission_list(group), caller)) {
        app_log(domain, 5,
                str::sprintf("Hoot %s: %s may not page this group", str::make_arg(logged_name),
                             str::make_arg(account_name(requester))));
        return false;
    }
    if (!hoot_known_page_file(group, file)) {
        app_log(domain, 5, str::sprintf("Hoot %s: %s is no sound file that can be paged", str::make_arg(logged_name),
                                        str::make_arg(logged_file)));
        return false;
    }

    return queue_web_page(requester, group, domain, file);
}

bool hoot_admin_page(int group, const str& file)
{
    if (group == 0 || !users.exists(group) || !is_hoot(group)) return false;
    const int domain = account_domain(group);
    app_log(domain, 5,
            str::sprintf("Hoot %s: Request received from the web interface to play %s", str::make_arg(account_name(group)),
                         str::make_arg(escape_log_text(file))));
    if (!hoot_known_page_file(group, file)) return false;
    return queue_web_page(group, group, domain, file);
}

str hoot_wav_name(int account)
{
    return str::sprintf("recordings/pag%d.wav", str::make_arg(account));
}

str hoot_wav_file(int account, const str& field)
{
    if (!is_hoot(account)) return str();
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    return slot ? prompt_slot_file(*slot) : str();
}

str hoot_wav_existing(int account, const str& field)
{
    if (!is_hoot(account)) return str();
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    return slot ? prompt_slot_existing(*slot) : str();
}

str hoot_wav_html(int account, const str& field, const str& page, const str& token, const str& delete_label)
{
    if (hoot_wav_existing(account, field).empty()) return str();
    // The field is a URL's parameter inside an attribute: encoded for the
    // URL, then for the attribute. The page is the path the request named.
    return str::sprintf("<a href=\"playback.wav?file=%s\" target=\"_blank\"><img src=\"img/speaker.png\"/></a>%s",
                        str::make_arg(html_escape(url_encode(field))),
                        str::make_arg(post_control_html(page, token, {{str("deletewav"), str("true")}, {str("file"), field}},
                                                        {.image = "img/delete.gif", .label = "Delete",
                                                         .confirm = "confirm_delete", .text = delete_label})));
}

void hoot_wav_delete(int account, const str& field)
{
    if (!is_hoot(account)) return;
    const std::optional<prompt_slot> slot = account_prompt_slot(account, field);
    if (slot && !clear_prompt_recording(*slot))
        app_log(account_domain(account), 3,
                str::sprintf("Could not delete the announcement of paging group %d", str::make_arg(account)));
}
