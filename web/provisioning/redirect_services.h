// The phone makers' redirect services: a phone bound to an extension is
// registered with its maker's XML-RPC service together with the system's
// provisioning URL, and deregistered when it is unbound or its extension goes.
// The credentials are the numbered settings provuser..provpass4; the host of
// each service and the CA that vouches for it are the administrator's, kept
// in the working directory's file "redirect_services.xml" (one <service>
// element per maker with <host> and <ca>, the CA in PEM). A maker without a
// host or without credentials is never contacted, and a maker's CA is
// trusted for its own service only. Answers are only logged. Control half,
// ctrl_run_mutex held.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

namespace provserver {
enum prov_server { none = 0, kvir = 1, yealink = 2, htek = 3, maker4 = 4 };
}
using prov_server = provserver::prov_server;

// The file of the administrator's hosts and CAs, in the working directory.
constexpr const char* redirect_services_file = "redirect_services.xml";

// Maker of a 12-digit upper-case MAC by its first six digits.
prov_server redirect_maker(const str& mac);
// The service's URL (empty while no host is entered), user and password; a
// value outside 1 to 4 leaves the outputs untouched.
void redirect_endpoint(prov_server maker, str& url, str& user, str& password) REQUIRES(ctrl_run_mutex);
// The administrator's CA of the maker's service, DER; empty when none.
str redirect_ca(prov_server maker) REQUIRES(ctrl_run_mutex);
// One XML-RPC call to the maker's service. announced_url: for
// redirect.addServer, the provisioning URL the answer confirms.
void redirect_request(int domain, prov_server maker, const str& document, const str& announced_url = str())
    REQUIRES(ctrl_run_mutex);
void redirect_response(const str& context, const str& address, const str& upload_file, int status, const str& body,
                       const http_headers& headers) REQUIRES(ctrl_run_mutex);
str redirect_prov_url(prov_server maker, int domain) REQUIRES(ctrl_run_mutex);
// The first 20 hex digits of the URL's MD5; redirect.addServer is sent
// until an answer without a fault has confirmed the URL.
str redirect_server_name(int domain, prov_server maker, const str& url) REQUIRES(ctrl_run_mutex);
void redirect_register_mac(int domain, const str& mac, const str& url) REQUIRES(ctrl_run_mutex);
void redirect_deregister_mac(int domain, const str& mac) REQUIRES(ctrl_run_mutex);
void redirect_register_list(int domain, prov_server maker, const str& items, const str& url)
    REQUIRES(ctrl_run_mutex);
// Blank-separated MACs, any case; register or deregister each.
void redirect_update_macs(int domain, const str& macs, bool add) REQUIRES(ctrl_run_mutex);
void redirect_register_all() REQUIRES(ctrl_run_mutex);
