// The process-wide certificate store: the system's own certificates with
// their keys (one per domain, plus the default pair made at first start),
// the trusted certificates that verify peers' chains, and rejected peer
// certificates kept for approval. One ordered map guarded by
// certificate_mutex, held only for one map access; every result is a copy.
#pragma once
#include "core/string/str.h"
#include "crypto/x509/certificate.h"

class mutex;
extern mutex& certificate_mutex;

// The entry types.
namespace certificate_type {
inline constexpr const char* domain = "domain";
inline constexpr const char* default_pair = "default";
inline constexpr const char* server = "server";
inline constexpr const char* client = "client";
inline constexpr const char* rejected_server = "rs";
inline constexpr const char* rejected_client = "rc";
}  // namespace certificate_type

namespace certificate_store {

// Installs the default pair under "default". The pair lives in two files of
// the working directory; at the first start (neither file there) a 2048-bit
// RSA key and a self-signed certificate for the host name are made and
// written, the key file with mode 0600. A certificate of ours close to its
// end is issued again for the same key.
void init();
// Parses the PEM chain and key (no issuer lookup) and files the result under
// the type and name. An empty certificate, and no change, when they do not
// parse or the key does not belong to the certificate. An own certificate
// (type "domain") without its key is not filed, and one filed under its name
// before goes: the default pair answers for that name until the pair is
// imported whole.
certificate import(const str& type, const str& name, const str& chain_pem, const str& key_pem);
// Removing "default" brings the default pair back at once.
void remove(const str& type, const str& name);
bool has_certificate(const str& type, const str& name);
// A copy of the entry; the type "domain" falls back to "default". Empty when
// nothing is found.
certificate get_certificate(const str& type, const str& name);
// "default" for the type "default", else the type, a blank and the name with
// A to Z in lower case.
str entry_key(const str& type, const str& name);

// Drops every entry but the default pair: what the certificates table
// filed, before the table's rows are filed again.
void keep_default_only();
// Empties the store and forgets the default pair, as before init.
void reset();

// The files of the default pair, relative to the working directory.
extern const char* const default_certificate_file;
extern const char* const default_key_file;

}  // namespace certificate_store
