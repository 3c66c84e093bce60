// Which certificates the system trusts, and filling the certificate store at
// start-up: the CA files of the "certs" folder, the rows of the table
// "certificates" (with the built-in trust list added on a first start), the
// client CA names the TLS servers advertise, and the installers that add one
// maker's certificate on demand. All of it runs on the control half with
// ctrl_run_mutex held (start-up runs before the threads exist).
#pragma once
#include <list>
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

template <class C>
class typed_table;
enum class certificates_col : int;

// One trusted CA from the "certs" folder: its issuer Name element.
struct root_certificate {
    str issuer;
};

// By the commonName of the issuer; filled once by load_root_certificates.
extern std::map<str, root_certificate> root_certificates;

// Reads the ".cer" files of the folder "certs" (working directory).
void load_root_certificates() REQUIRES(ctrl_run_mutex);
// Imports every row of "certificates" into the store (rows without a subject
// are deleted; an own certificate without its key is not served, see
// certificate_store::import), adds the Yealink device CA once per
// installation (marked by the word "y534" in setting version), builds the
// built-in trust list on a first start, and sets the client CA names.
void install_trust_store() REQUIRES(ctrl_run_mutex);
// Adds one CA certificate as a "server" row under its first name, unless a
// row already has that subject. The store is not touched.
void add_trusted_ca(const str& pem) REQUIRES(ctrl_run_mutex);
void install_zentu_root_ca() REQUIRES(ctrl_run_mutex);
void install_kvir_redirect_ca() REQUIRES(ctrl_run_mutex);
void install_yealink_redirect_ca() REQUIRES(ctrl_run_mutex);
void install_htek_redirect_ca() REQUIRES(ctrl_run_mutex);

// The issuers of the "client" rows, in row order, for the certificate
// authorities of a TLS server's CertificateRequest.
std::list<str> get_client_ca_names() REQUIRES(ctrl_run_mutex);

// The makers' certificates the trust list and the installers use. This build
// carries none of them (see maker_certificate_text); the installers then add
// nothing.
enum class maker_certificate {
    yealink_device_ca,
    kvir_device_ca,
    polycom_root_ca,
    zentu_root_ca,
    kvir_redirect,
    yealink_redirect,
    htek_redirect,
};
// PEM text of a maker's certificate; empty when not available. Tests supply
// their own.
extern str (*maker_certificate_text)(maker_certificate which);
// The host name each redirect-service installer tests for.
str redirect_host_name(maker_certificate which);

// Where the listed public CAs are taken from on a first start: each path is
// a PEM bundle or a folder of PEM files; the first one that yields any
// certificate is used. Debian's ca-certificates package by default.
extern std::list<str> host_ca_sources;
// The table "certificates"; tests point it at their own.
extern typed_table<certificates_col>* certificate_table;
