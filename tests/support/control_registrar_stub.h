// Stands in for the control half's registrar until it lands: answers the
// engine registrar's GetRegisterPolicy from a table of accounts and grants
// every RegisterRequest, as the real control half would through the message
// link: later, on the engine timer queue, never inside the engine's call.
// Records every message it was sent.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "runtime/sync/half_mutexes.h"

struct control_account {
    std::string password;
    std::string realm = "pbx.example.test";
    std::string trusted;
    int domain = 1;
};

struct control_registrar_state {
    // By the user of the From URI; a user not listed is not found.
    std::map<std::string, control_account> accounts;
    // The expiry granted is the one asked for, held within these bounds.
    int min_expires = 60;
    int max_expires = 3600;
    // Message names in the order sent: "GetRegisterPolicy <Call-ID>",
    // "RegisterRequest <Call-ID> <expires>", "RRU <Call-ID>",
    // "RegisterExpires <Call-ID>".
    std::vector<std::string> messages;
    // For a granted SUBSCRIBE of the dialog event: a NOTIFY with this body
    // follows the 200.
    std::string dialog_notify_body;
    // While set, the answers to RegisterRequest wait for
    // release_register_answers, as they do when the control half is busy.
    bool hold_register_answers = false;
};
extern control_registrar_state& control_registrar;

// Points the control half's end of the link at the stand-in; the state
// starts empty and answers still on their way are dropped.
void install_control_registrar_stub() REQUIRES(srv_run_mutex);
// Sends the held answers to RegisterRequest, in order, and holds no more.
void release_register_answers() REQUIRES(srv_run_mutex);
// Leaves the control half's end of the link unset again.
void uninstall_control_registrar_stub();
// The control half's timer thread, which takes the engine's messages off the
// link as the real one does; started after the engine's threads and stopped
// before them.
void start_control_registrar_thread();
void stop_control_registrar_thread();
// How many messages of that name were sent, once every message the engine
// has queued is taken (thread-safe snapshot; take neither half's mutex).
int control_messages_named(const std::string& name) EXCLUDES(ctrl_run_mutex, srv_run_mutex);
