// The certificate store's map and lock, its operations, and the default
// pair: read from its two files, or made at the first start (a fresh RSA key
// and a self-signed certificate for the host name) and written once, the key
// with mode 0600. The pair is kept as text so that removing "default" can
// restore it.
#include "crypto/x509/certificate_store.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <unistd.h>

#include "core/string/file_helpers.h"
#include "core/text/random.h"
#include "crypto/rsa.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"
#include "runtime/log/log.h"
#include "runtime/settings/failover_state.h"
#include "runtime/sync/mutex.h"

namespace {

constinit lasting_mutex certificate_lock;

constexpr int default_key_bits = 2048;
// Within the 825 days that some TLS clients accept for any server certificate.
constexpr int default_validity_days = 825;
// A certificate of ours this close to its end is issued again at start.
constexpr int64_t renewal_margin = int64_t(30) * 86400;

std::map<str, certificate>& entries()
{
    static auto* map = new std::map<str, certificate>;
    return *map;
}

// The PEM texts of the default pair, as init found or made them.
struct default_pair {
    str certificate_text;
    str key_text;
};

default_pair& current_default()
{
    static auto* pair = new default_pair;
    return *pair;
}

void log_general(int level, const str& text)
{
    log_add_message(log_category::GENERAL, level, 0, text, str());
}

// A NUL-terminated copy for the system calls.
str c_path(const str& path)
{
    str copy = path;
    copy.append('\0');
    return copy;
}

// Like write_whole_file, but the temporary file is created with mode 0600,
// so the key is never readable by others, not even for a moment.
bool write_private_file(const str& content, const str& path)
{
    const str temporary = c_path(path + ".tmp" + random_string(8));
    const str target = c_path(path);
    int fd = ::open(temporary.get_chars(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    const unsigned char* bytes = content.get_bytes();
    int64_t done = 0;
    while (written && done < content.length()) {
        ssize_t n = ::write(fd, bytes + done, size_t(content.length() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += n;
    }
    if (written && ::fsync(fd) != 0) written = false;
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (written && ::rename(temporary.get_chars(), target.get_chars()) != 0) written = false;
    if (!written) {
        if (fd >= 0) ::unlink(temporary.get_chars());
        if (log_enabled(log_category::GENERAL, 1))
            log_general(1, str::sprintf("Could not write %s", str::make_arg(path)));
    }
    return written;
}

str host_name()
{
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return str("localhost");
    return str(buffer);
}

int64_t now_seconds()
{
    return certificate_clock();
}

// The RSA key of a PEM key text (PKCS#1 or PKCS#8); false when there is none.
bool read_key(const str& key_text, rsa_keypair& key)
{
    std::list<str> blocks = read_pem_blocks(key_text, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");
    if (blocks.empty()) blocks = read_pem_blocks(key_text, "BEGIN PRIVATE KEY", "END PRIVATE KEY");
    if (blocks.empty()) return false;
    certificate holder(certificate_type::domain, std::list<str>(), blocks.front());
    return key.set_private_der(holder.get_key());
}

// A new self-signed certificate for the key, as PEM; empty when signing failed.
str issue_certificate(rsa_keypair& key)
{
    const str host = host_name();
    str der = make_self_signed_certificate(key, host, now_seconds(), default_validity_days);
    return der.empty() ? str() : pem_encode(der, "CERTIFICATE");
}

// Reads the default pair from its files, making and writing what is missing.
// A pair that is there but unusable is left alone on disk (it may be an
// administrator's) and replaced for this run by one made in memory.
default_pair load_default_pair()
{
    const str certificate_path(certificate_store::default_certificate_file);
    const str key_path(certificate_store::default_key_file);
    default_pair pair;
    pair.certificate_text = read_whole_file(certificate_path, true);
    pair.key_text = read_whole_file(key_path, true);

    rsa_keypair key;
    const bool have_key = !pair.key_text.empty() && read_key(pair.key_text, key);
    // A standby that only watches writes no file: it serves a pair made in
    // memory, and the files are made by the first start that is no standby.
    const bool standby = failover_enabled() && failover_is_standby();
    if (pair.certificate_text.empty() && pair.key_text.empty()) {
        if (!key.generate(default_key_bits)) return pair;
        pair.key_text = pem_encode(key.private_key_der(), "RSA PRIVATE KEY");
        pair.certificate_text = issue_certificate(key);
        if (standby) return pair;
        if (write_private_file(pair.key_text, key_path) && write_whole_file(pair.certificate_text, certificate_path) &&
            log_enabled(log_category::GENERAL, 2)) {
            log_general(2, str::sprintf("Made a %d-bit RSA key and a self-signed certificate for %s",
                                        str::make_arg(default_key_bits), str::make_arg(host_name())));
        }
        return pair;
    }

    certificate current;
    const bool matches = have_key && current.read_pem(certificate_type::domain, pair.certificate_text, pair.key_text) &&
                         current.is_readable();
    const bool ours = matches && current.get_issuer() == current.get_subject();
    const bool missing = have_key && pair.certificate_text.empty();
    if (matches && !(ours && current.get_not_after() - now_seconds() < renewal_margin)) return pair;
    if (missing || (matches && ours)) {
        // The key stays; only the certificate is issued again.
        str text = issue_certificate(key);
        if (!text.empty()) {
            pair.certificate_text = text;
            if (standby) return pair;
            if (write_whole_file(text, certificate_path) && log_enabled(log_category::GENERAL, 2))
                log_general(2, str::sprintf("Issued a new self-signed certificate for %s", str::make_arg(host_name())));
        }
        return pair;
    }

    if (log_enabled(log_category::GENERAL, 1)) {
        log_general(1, str::sprintf("Could not use the default certificate %s with the key %s; using a "
                                    "temporary pair until they are fixed",
                                    str::make_arg(certificate_path), str::make_arg(key_path)));
    }
    rsa_keypair temporary;
    if (!temporary.generate(default_key_bits)) return default_pair();
    pair.key_text = pem_encode(temporary.private_key_der(), "RSA PRIVATE KEY");
    pair.certificate_text = issue_certificate(temporary);
    return pair;
}

certificate parse_default(const default_pair& pair)
{
    certificate value;
    value.read_pem(certificate_type::domain, pair.certificate_text, pair.key_text);
    return value;
}

}  // namespace

mutex& certificate_mutex = certificate_lock.m;

namespace certificate_store {

const char* const default_certificate_file = "default_certificate.pem";
const char* const default_key_file = "default_key.pem";

str entry_key(const str& type, const str& name)
{
    if (type == certificate_type::default_pair) return str(certificate_type::default_pair);
    return str::sprintf("%s %s", str::make_arg(type), str::make_arg(name.to_lower()));
}

void init()
{
    default_pair pair = load_default_pair();
    certificate value = parse_default(pair);
    mutex_guard guard(certificate_mutex);
    current_default() = pair;
    entries()[str(certificate_type::default_pair)] = value;
}

certificate import(const str& type, const str& name, const str& chain_pem, const str& key_pem)
{
    const str key = entry_key(type, name);
    certificate value;
    if (!value.read_pem(certificate_type::default_pair, chain_pem, key_pem) || !value.is_readable())
        return certificate();
    // An own certificate answers a peer's handshake only with its key: kept
    // without one it would take the name from the default pair, and every
    // handshake naming it would fail for want of a key.
    if (type == certificate_type::domain && value.get_key_n().empty()) {
        mutex_guard guard(certificate_mutex);
        entries().erase(key);
        return certificate();
    }
    mutex_guard guard(certificate_mutex);
    entries()[key] = value;
    return value;
}

void remove(const str& type, const str& name)
{
    const str key = entry_key(type, name);
    mutex_guard guard(certificate_mutex);
    entries().erase(key);
    if (key == certificate_type::default_pair) entries()[key] = parse_default(current_default());
}

bool has_certificate(const str& type, const str& name)
{
    const str key = entry_key(type, name);
    mutex_guard guard(certificate_mutex);
    const bool found = entries().count(key) != 0;
    return found;
}

certificate get_certificate(const str& type, const str& name)
{
    const str key = entry_key(type, name);
    certificate result;
    mutex_guard guard(certificate_mutex);
    auto it = entries().find(key);
    if (it == entries().end() && type == certificate_type::domain)
        it = entries().find(str(certificate_type::default_pair));
    if (it != entries().end()) result = it->second;
    return result;
}

void keep_default_only()
{
    mutex_guard guard(certificate_mutex);
    for (auto it = entries().begin(); it != entries().end();)
        it = it->first == certificate_type::default_pair ? std::next(it) : entries().erase(it);
}

void reset()
{
    mutex_guard guard(certificate_mutex);
    entries().clear();
    current_default() = default_pair();
}

}  // namespace certificate_store
