// Passing messages on to members; see mailbox_forwarding.h.
#include "pbx/voicemail/mailbox_forwarding.h"

#include <map>
#include <set>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/written_files.h"
#include "runtime/clock/timestamp.h"

namespace {

// A file still being written is younger than this (as the message counts
// judge it); an older row without `avail` was stored before rows said so.
constexpr int writing_age = 3600;

struct waiting_copy {
    int target = 0;
    int sender = 0;
    str digits;
};
// Keyed by the message whose file is still being written.
std::map<int, std::vector<waiting_copy>> waiting;

std::vector<str> words(const str& text)
{
    std::vector<str> list;
    int at = 0;
    while (at < text.length()) {
        while (at < text.length() && text[at] == ' ') at++;
        const int start = at;
        while (at < text.length() && text[at] != ' ') at++;
        if (at > start) list.push_back(text.midstr(start, at - start));
    }
    return list;
}

bool still_being_written(int message) REQUIRES(ctrl_run_mutex)
{
    if (!messages.get(message, str("avail")).empty()) return false;
    const int age = atimestamp::now().seconds_since(atimestamp(messages.get(message, str("start"))));
    return age <= writing_age;
}

void copy_to_members(int target, int sender, int message, const str& digits) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(sender);
    const bool to_extension = is_extension(target);
    std::set<int> served;
    for (const str& name : words(forwarding_members(target, digits))) {
        const int member = find_account(domain, name);
        if (member == 0 || !is_extension(member) || !served.insert(member).second) continue;
        const int copy = messages.add(false);
        if (copy == 0) return;
        const str file = message_file_name(copy, str("wav"));
        messages.set(copy, str("filename"), file, false);
        messages.set(copy, str("user"), str(member, 1), false);
        messages.set(copy, str("from"), messages.get(message, str("from")), false);
        messages.set(copy, str("start"), messages.get(message, str("start")), false);
        messages.set(copy, str("new"), str("true"), false);
        messages.set(copy, str("urgent"), messages.get(message, str("urgent")), false);
        messages.set(copy, str("type"), str("vmail"), true);
        write_whole_file(read_whole_file(messages.get(message, str("filename"))), file);
        if (message_delivery_hooks.send_voicemail_to_text) message_delivery_hooks.send_voicemail_to_text(copy);
        update_mwi(member);
        if (to_extension && messages.exists(message)) schedule_cell_message_call(member);
    }
}

}  // namespace

str forwarding_members(int target, const str& digits)
{
    const str type = users.get(target, str("type"));
    const int row = users.get(target, str("id")).to_int();
    if (type == "extensions") return digits;
    if (type == "acds") return acds.get(row, str("agents"));
    if (type != "hunts") return str();
    str list;
    for (const char* column : {"st1_ext", "st2_ext", "st3_ext"}) {
        const str part = hunts.get(row, str(column));
        if (part.empty()) continue;
        if (!list.empty()) list += " ";
        list += part;
    }
    return list;
}

bool send_message_to_members(int target, int sender, int message, const str& digits)
{
    if (words(forwarding_members(target, digits)).empty()) return false;
    if (messages.exists(message) && still_being_written(message)) {
        waiting[message].push_back(waiting_copy{target, sender, digits});
        return true;
    }
    copy_to_members(target, sender, message, digits);
    return true;
}

void forward_waiting_copies(int message)
{
    const auto found = waiting.find(message);
    if (found == waiting.end()) return;
    const std::vector<waiting_copy> copies = std::move(found->second);
    waiting.erase(found);
    // A message deleted while it was written takes its copies with it.
    if (!messages.exists(message)) return;
    for (const waiting_copy& copy : copies) copy_to_members(copy.target, copy.sender, message, copy.digits);
}

int waiting_copy_count(int message)
{
    const auto found = waiting.find(message);
    return found == waiting.end() ? 0 : int(found->second.size());
}

void clear_waiting_copies()
{
    waiting.clear();
}
