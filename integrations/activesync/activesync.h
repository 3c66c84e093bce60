// The ActiveSync synchronisation state of each extension account that names
// a mail server: one plain value object per account in activesync_objects,
// keyed "domain:account", stored again by every request of the exchange
// and looked up again by every answer. Started when the account's settings
// are saved, repeated by the keep-alive job. All of it runs with
// ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "pbx/accounts/account_states.h"
#include "runtime/sync/half_mutexes.h"

class activesync {
public:
    static constexpr int32_t valid_mark = 123456;

    str domain;
    str account;
    // Basic authentication user (also the address discovery looks up).
    str user;
    str password;
    // The configured server, the discovery URL, or the server discovery or
    // a redirection named: scheme and host.
    str address;
    bool check_certificate = true;
    // What the next Sync fetches: "9" contacts, "8" calendar (FolderSync's
    // folder types of the default folders).
    str sync_object = str("9");
    // Conference room account name meetings are scheduled in.
    str room;
    // The whole protocol version header line.
    str version = str("MS-ASProtocolVersion: 14.0\r\n");
    uint32_t tries = 0;
    int32_t object_id = 0;
    // Seconds between periodic synchronisations; 0: none.
    uint32_t delay = 0;
    // Seconds since the last start; a new object may start at once.
    uint32_t ticker = 60;
    bool calendar = false;

    void set_tries(uint32_t value) { tries = value; }
    void set_object_id(int32_t value) { object_id = value; }
    bool valid_object() const { return object_id == valid_mark; }
    void add_to_ticker(uint32_t seconds) { ticker += seconds; }
    uint32_t get_delay() const { return delay; }
    uint32_t get_ticker() const { return ticker; }
    void reset_sync_object() { sync_object = str("9"); }
    void reset_ticker() { ticker = 0; }
    int get_domain() const { return domain.to_int(); }
    uint32_t inc_tries() { return ++tries; }
    uint32_t get_tries() const { return tries; }
    str getaddress() const { return address; }
    void set_version(const str& line) { version = line; }
    str key() const;
};

// Never shrinks: an account's entry stays once its settings were saved.
extern account_states<activesync> activesync_objects GUARDED_BY(ctrl_run_mutex);

// Takes the account's saved settings over into the object and starts a
// synchronisation, unless one started less than a minute ago (then only
// the settings are stored; a changed address waits for the next start).
// timer: minutes between periodic runs as text.
void activesync_start(activesync object, const str& domain, const str& account, const str& user,
                      const str& password, const str& address, bool check_certificate, bool calendar,
                      const str& room, const str& timer) REQUIRES(ctrl_run_mutex);
// The system form's entry: the object under key when valid, else a new one.
void activesync_start_for_key(const str& key, const str& domain, const str& account, const str& user,
                              const str& password, const str& address, bool check_certificate, bool calendar,
                              const str& room, const str& timer) REQUIRES(ctrl_run_mutex);
// The keep-alive job: seconds until its next run added to every valid
// object's ticker; objects whose delay has passed start FolderSync again.
void activesync_timer_sync(int seconds) REQUIRES(ctrl_run_mutex);

// The discovery URL of a user "name@domain": http, the host autodiscover
// and the text between the first and the next '@'.
str activesync_discovery_url(const str& user);
