// Fuzz target for the certificate and key readers: any bytes, taken as a DER
// certificate, a DER private key, PEM text, a Name with extensions and the
// content of a "certs" file, must parse without reading past the input; every
// field cut out is no longer than the input, and verification against a
// trusted entry of the store runs clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>

#include "core/string/core_log.h"
#include "crypto/rsa.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"
#include "crypto/x509/x509_internal.h"
#include "fuzz/fuzz_check.h"

namespace {

// A trusted self-signed certificate named "A" under "server" and "client",
// so that inputs naming it as their issuer reach the signature checks.
void install_anchor()
{
    static bool done = false;
    if (done) return;
    done = true;
    rsa_keypair key;
    if (!key.generate(512)) return;
    certificate_draft draft;
    draft.subject = x509_name(x509_common_name_oid(), "A");
    draft.issuer = draft.subject;
    draft.not_before = 0;
    draft.not_after = int64_t(4) << 32;
    draft.modulus = key.get_n().get_bytes(0);
    draft.exponent = key.get_e().get_bytes(0);
    draft.extensions = x509_basic_constraints(true, true, -1);
    const str pem = pem_encode(x509_sign_certificate(draft, key, rsa_hash::sha256), "CERTIFICATE");
    certificate_store::import("server", "A", pem, str());
    certificate_store::import("client", "A", pem, str());
}

void check_fields(const certificate& value, int size)
{
    check(value.get_issuer().length() <= size);
    check(value.get_subject().length() <= size);
    check(value.get_extensions().length() <= size);
    check(value.get_modulo().length() <= size);
    check(value.get_exponent().length() <= size);
    check(value.get_chain_issuer().length() <= size);
    int64_t total = 0;
    for (const str& name : value.get_domain()) total += name.length();
    check(total <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t(1) << 20)) return 0;
    install_anchor();
    const str input(data, int(size));
    const int length = int(size);

    // The element readers stay inside the data and always make progress.
    str rest = input;
    for (int steps = 0; rest.length() >= 2; steps++) {
        const int before = rest.length();
        int tag;
        str content;
        der_next(rest, tag, content);
        check(content.length() <= before - 2);
        check(rest.length() < before);
        check(steps <= length);
    }
    str taken = input;
    str content = der_take(0x30, taken);
    check(content.length() + taken.length() <= length);

    certificate as_der("default", input);
    check_fields(as_der, length);
    certificate verified("server", std::list<str>{input, input}, input);
    check_fields(verified, length);
    check(verified.get_key_n().length() <= length);

    certificate as_pem;
    as_pem.read_pem("client", input, input);
    for (const str& block : as_pem.get_cert()) check(block.length() <= length);

    std::list<str> names = get_certificate_names(input, input);
    int64_t total = 0;
    for (const str& name : names) total += name.length();
    check(total <= int64_t(length) * 2);

    str issuer, common_name;
    read_root_certificate(input, issuer, common_name);
    check(common_name.length() <= length);
    check(issuer.length() <= length + 6);

    int64_t seconds = 0;
    read_x509_time(0x17, input, seconds);
    read_x509_time(0x18, input, seconds);
    return 0;
}
