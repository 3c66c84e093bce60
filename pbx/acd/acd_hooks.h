// What the queues ask of units above them or not built yet: presence tells
// an agent's watchers and phone keys of its changed login; the page data
// shows a caller as pages do; the SMS gateway takes the text copies of the
// queue's mail. Only the start-up wiring installs them; a null one is
// skipped.
#pragma once
#include <utility>
#include <vector>

class str;

struct acd_duties {
    // Presence: the account's changed state pushed to its watchers and
    // phone keys; reason "login" after every agent login and logout.
    void (*notify_account_change)(int account, const str& reason) = nullptr;
    // The display text of a party (a From or To value) for the domain, with
    // an extra name in parentheses when not empty; null: the party as given.
    str (*format_party)(const str& party, int domain, const str& extra) = nullptr;
    // SMS: each "sms" part a rendered mail template left in the header list
    // goes to the account's cell numbers and is taken out of the list.
    void (*send_sms_notifications)(int account, std::vector<std::pair<str, str>>& headers) = nullptr;
};
extern acd_duties acd_hooks;
