// Remote set-up of phones and gateways through their own web interfaces: the
// REST resource "prov_phones" lists the learnt devices, domains and accounts
// for the administrator's page, and takes the page's request to point one
// device at the system. For a phone the MAC is bound to the extension, which
// opens for plug and play; for a gateway a trunk is made and its
// configuration rendered. Then the device's web interface is driven over
// HTTP: each step travels in the request's context text to the next, and
// answers the page asked to see are pushed to the administrators' WebSocket
// connections. Control half, ctrl_run_mutex held.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The resource: GET lists, POST and PUT set up; other methods 404.
void setup_phones(http_request& connection, const str& method, const str& body) REQUIRES(ctrl_run_mutex);

// A text placed in a header line: CR, LF and NUL removed, so that no value
// adds header lines of its own.
str header_value(const str& value);
// "Authorization: Basic ..." of user:password text, on one line.
str basic_authorization(const str& credentials);

// The continuation steps (webclient callbacks).
void yealink_continue(const str& context, const str& address, const str& upload_file, int status, const str& body,
                      const http_headers& headers) REQUIRES(ctrl_run_mutex);
void kvir_continue(const str& context, const str& address, const str& upload_file, int status, const str& body,
                   const http_headers& headers) REQUIRES(ctrl_run_mutex);
void grandstream_get_continue(const str& context, const str& address, const str& upload_file, int status,
                              const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void grandstream_login_continue(const str& context, const str& address, const str& upload_file, int status,
                                const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void polycom_continue(const str& context, const str& address, const str& upload_file, int status, const str& body,
                      const http_headers& headers) REQUIRES(ctrl_run_mutex);
void cisco_spa_continue(const str& context, const str& address, const str& upload_file, int status, const str& body,
                        const http_headers& headers) REQUIRES(ctrl_run_mutex);
void cisco_ata_continue(const str& context, const str& address, const str& upload_file, int status, const str& body,
                        const http_headers& headers) REQUIRES(ctrl_run_mutex);
void patton_continue(const str& context, const str& address, const str& upload_file, int status, const str& body,
                     const http_headers& headers) REQUIRES(ctrl_run_mutex);
void audiocodes_continue(const str& context, const str& address, const str& upload_file, int status, const str& body,
                         const http_headers& headers) REQUIRES(ctrl_run_mutex);
// Pushes {"response":context,"data":body} to the administrators' pages.
void report_setup_answer(const str& context, const str& address, const str& upload_file, int status, const str& body,
                         const http_headers& headers) REQUIRES(ctrl_run_mutex);

// A trunk of type "gateway" named name in the domain whose calls go to the
// extension; the session's "domain" variable is the same afterwards.
void create_gateway_trunk(session& web_session, const str& name, int extension, int domain, const str& address)
    REQUIRES(ctrl_run_mutex);
