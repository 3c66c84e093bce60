// The CardDAV copy of an account's address book at an outside provider:
// the per-account state in carddav_objects (memory only, keyed by the user
// id), the OAuth2 side (an authorisation code the user got out of band is
// exchanged for tokens, the access token refreshed 10 seconds before it
// expires) and the entries of the account's user settings. The provider's
// endpoints, client id and secret are the installation's own, entered by
// the administrator in carddav_oauth_file; without them CardDAV stays off.
// Everything runs with ctrl_run_mutex held.
#pragma once
#include <map>

#include "clients/http_client.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

// The administrator's OAuth2 values: an XML file of the working directory
// with the elements token_url, principals_url, scope, client_id and
// client_secret. A secret given in the clear is stored encrypted (with the
// column key) at its first use; the file is kept with mode 0600.
extern const char* const carddav_oauth_file;

struct carddav_oauth {
    str token_url;
    str principals_url;
    str scope;
    str client_id;
    str client_secret;
    bool usable() const { return !token_url.empty() && !principals_url.empty() && !client_id.empty(); }
};
carddav_oauth read_carddav_oauth() REQUIRES(ctrl_run_mutex);

class carddav {
public:
    struct contact {
        str href;
        str etag;
        str first;
        str name;
        str work;
        str cell;
        str home;
    };

    carddav();
    // Disarms the three timers first, so none fires for a gone object.
    ~carddav();
    carddav(const carddav&) = delete;
    carddav& operator=(const carddav&) = delete;

    str domain_id;
    str user_id;
    str access_token;
    str refresh_token;
    str expires_in;
    str token_type;
    str principals_url;
    str email;
    str sync_token;
    str ctag;
    str displayname;
    timeout initial_sync_timer;
    timeout sync_timer;
    timeout refresh_timer;
    // The cards known so far, by href.
    std::map<str, contact> contacts;
};

extern std::map<int, carddav> carddav_objects GUARDED_BY(ctrl_run_mutex);

// Where the requests go, called with ctrl_run_mutex held (the analysis
// cannot check a pointer): the HTTP client's send_web_request; tests see them
// here.
extern void (*carddav_web_sender)(int log_domain_id, const str& context, const str& scheme, const str& address,
                                  const str& path, const str& method, const str& body, const str& headers,
                                  webclient_callback callback);

void carddav_authorize(carddav& object, int domain_id, int user_id, const str& code) REQUIRES(ctrl_run_mutex);
void carddav_token_response(const str& context, const str& address, const str& upload_file, int status,
                            const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void carddav_refresh_token(carddav& object) REQUIRES(ctrl_run_mutex);
void carddav_refresh_response(const str& context, const str& address, const str& upload_file, int status,
                              const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void carddav_timer_refresh(const str& user_id) REQUIRES(ctrl_run_mutex);

// The object of the user id in a context or timer text; null (logged with
// the not-found line) when there is none.
carddav* find_carddav(const str& user_id, const char* not_found) REQUIRES(ctrl_run_mutex);
// A WEBCLIENT line at level 5 for the system log and the object's domain.
void carddav_log_failure(const carddav& object, const char* format, int status) REQUIRES(ctrl_run_mutex);

// What the account's user settings reach: a code starting its authorisation
// (the object made when there is none), a sync of its object at once, and
// forgetting it.
void carddav_authorize_account(int domain_id, int user_id, const str& code) REQUIRES(ctrl_run_mutex);
void carddav_sync_account(int user_id) REQUIRES(ctrl_run_mutex);
void carddav_log_out(int user_id) REQUIRES(ctrl_run_mutex);

// The user settings "carddav_authcode" (a code starts the authorisation,
// an empty one a sync at once) and "carddav_logout" ("logout" forgets the
// account's object); false for any other name.
bool carddav_user_setting(int domain_id, int user_id, const str& name, const str& value) REQUIRES(ctrl_run_mutex);
// Whether the name is one of those two.
bool is_carddav_user_setting(const str& name);
