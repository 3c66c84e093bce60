// The CRM link: every reported call segment of an extension with CRM
// settings starts one exchange with the account's CRM, a chain of HTTP
// requests whose answers each trigger the next. The exchange travels as a
// plain value object stored in crm_objects under "domain:account" before
// every request and looked up again by every answer. A JSON REST CRM gets a
// call record and its contact relation; the hosted service ("sf", also for
// an empty type) a SOAP login, a contact query, a task and a push of the
// contact to the account's web clients. All of it runs with ctrl_run_mutex
// held.
#pragma once
#include <cstdint>

#include "clients/http_client.h"
#include "core/string/str.h"
#include "pbx/accounts/account_states.h"
#include "runtime/sync/half_mutexes.h"

class crm {
public:
    static constexpr uint32_t valid_mark = 123456;

    crm() = default;
    crm(const crm& other) = default;
    crm& operator=(const crm& other) = default;
    ~crm() = default;

    void set_object_id(uint32_t id) { object_id = id; }
    bool valid_object() const { return object_id == valid_mark; }
    str key() const;

    str domain_id;
    str user_id;
    str crm_username;
    str crm_password;
    str crm_address;
    str session_id;
    str crm_user_id;
    // The other party's number.
    str number;
    str description;
    // "Inbound" or "Outbound".
    str direction;
    // Talking time in milliseconds, "0" before the end of the call.
    str duration;
    str call_record_id;
    str contact_id;
    str crm_type;
    // "https://" and the host the SOAP login answer names.
    str server_url;
    uint32_t object_id = 0;
    // The report at the end of a call.
    bool final = false;
};

// Never shrinks: an account's last exchange starts its next one.
extern account_states<crm> crm_objects GUARDED_BY(ctrl_run_mutex);

// Where the requests go, called with ctrl_run_mutex held (the analysis
// cannot check a pointer): the HTTP client's send_web_request; tests see them
// here.
extern void (*crm_web_sender)(int log_domain_id, const str& context, const str& scheme, const str& address,
                              const str& path, const str& method, const str& body, const str& headers,
                              webclient_callback callback);

// Starts an exchange: fills the report into the exchange (the account's
// stored one, so that ids of the previous report carry over) and sends the
// login of its kind.
void crm_login(crm exchange, const str& domain_id, const str& user_id, const str& username, const str& password,
               const str& address, const str& number, const str& description, const str& direction,
               const str& duration, bool final, const str& crm_type) REQUIRES(ctrl_run_mutex);

// The call objects' report of a call segment (call_object_hooks.crm_login).
void crm_report_call(int domain, int account, const str& user, const str& password, const str& address,
                     const str& number, const str& direction, const str& duration, const str& cmc, bool end,
                     const str& crm_type) REQUIRES(ctrl_run_mutex);
// The web client's "add-to-crm": the call of
// the session's own account, with the account's CRM settings and type.
void crm_add_call_from_web(int domain, int account, const str& number, const str& description,
                           const str& direction, const str& call_time) REQUIRES(ctrl_run_mutex);

// The answer handlers of the steps.
void crm_login_response(const str& context, const str& address, const str& upload_file, int status,
                        const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void crm_call_response(const str& context, const str& address, const str& upload_file, int status,
                       const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void crm_contacts_response(const str& context, const str& address, const str& upload_file, int status,
                           const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void crm_relationship_response(const str& context, const str& address, const str& upload_file, int status,
                               const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);

// The readers and steps both kinds share, choosing by crm_type.
void crm_read_login(crm& exchange, const str& body) REQUIRES(ctrl_run_mutex);
void crm_read_contacts(crm& exchange, const str& body) REQUIRES(ctrl_run_mutex);
void crm_find_contact(crm& exchange) REQUIRES(ctrl_run_mutex);

// The number as it may enter a query: digits, '+', '*' and '#' only.
str crm_query_number(const str& number);
// A line of category WEBCLIENT, level 5, in the system log.
void crm_log(const str& text);
