// What the queues ask of units above them or not built yet: presence tells
// an agent's watchers and phone keys of its changed login. Only the start-up
// wiring installs them; a null one is skipped.
#pragma once

class str;

struct acd_duties {
    // Presence: the account's changed state pushed to its watchers and
    // phone keys; reason "login" after every agent login and logout.
    void (*notify_account_change)(int account, const str& reason) = nullptr;
};
extern acd_duties acd_hooks;
