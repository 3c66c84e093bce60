// Chain verification for the roles "server" and "client": from the trusted
// store entry named by the top certificate's issuer down to the end-entity
// certificate, every signature (PKCS#1 v1.5 in full form, or ECDSA P-256),
// the issuer links,
// the signers' right to sign, the validity dates and the end-entity
// certificate's usage for the role (RFC 5280 path validation as far as the
// store's data allows).
#include "crypto/ecdsa.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/x509_internal.h"
#include "runtime/log/log.h"

namespace {

void log_refusal(const str& text)
{
    log_add_message(log_category::TLS, 4, 0, text, str());
}

str first_name(const std::list<str>& names)
{
    return names.empty() ? str() : printable_name(names.front());
}

bool valid_now(bool dates_read, int64_t not_before, int64_t not_after)
{
    const int64_t now = certificate_clock();
    return dates_read && now >= not_before && now <= not_after;
}

bool self_issued(const certificate_fields& fields)
{
    return fields.issuer == fields.subject;
}

}  // namespace

bool chain_verifier::take_anchor(const certificate_fields& fields)
{
    std::list<str> issuer_names = get_certificate_names(fields.issuer, str());
    // An issuer without a name leaves the signer key empty, so the signature
    // check below refuses the chain.
    if (issuer_names.empty()) return true;
    const str& name = issuer_names.front();
    const bool known = pinned ? pinned->get_subject() == fields.issuer : certificate_store::has_certificate(type, name);
    if (!known) {
        if (log_enabled(log_category::TLS, 4))
            log_refusal(str::sprintf("Certificate for %s not available", str::make_arg(printable_name(name))));
        return false;
    }
    certificate anchor = pinned ? *pinned : certificate_store::get_certificate(type, name);
    anchor_body = anchor.get_body();
    signer_modulo = anchor.get_modulo();
    signer_exponent = anchor.get_exponent();
    signer_ec_point = anchor.get_ec_point();
    signer_subject = anchor.get_subject();
    signer_body = anchor_body;
    signer_name = printable_name(name);
    const int usage = anchor.get_key_usage();
    anchor_may_sign = anchor.get_ca() != 0 && (usage < 0 || (usage & key_usage_key_cert_sign));
    remaining_path = anchor.get_path_length();
    // A trusted certificate past its dates vouches for nothing.
    if (!valid_now(anchor.get_not_before() != 0 || anchor.get_not_after() != 0, anchor.get_not_before(),
                   anchor.get_not_after())) {
        if (log_enabled(log_category::TLS, 4))
            log_refusal(str::sprintf("Certificate for %s is not valid at this time", str::make_arg(signer_name)));
        return false;
    }
    return true;
}

bool chain_verifier::signature_valid(const certificate_fields& fields)
{
    str algorithm = algorithm_oid(fields.signature_algorithm);
    rsa_hash hash = rsa_hash::sha1;
    str digest;
    const bool key_complete = !signer_modulo.empty() && !signer_exponent.empty();
    // ECDSA needs a P-256 signer; an RSA signer's key proves nothing here.
    if (oid::ecdsa_with_sha256.matches(algorithm) || oid::ecdsa_with_sha384.matches(algorithm)) {
        str ec_digest = oid::ecdsa_with_sha256.matches(algorithm) ? sha256_binary(fields.tbs_element)
                                                                   : sha384::hash(fields.tbs_element);
        if (!signer_ec_point.empty() && ecdsa_p256_verify(signer_ec_point, ec_digest, fields.signature)) return true;
        if (log_enabled(log_category::TLS, 4)) log_refusal("Certificate could not be verified");
        return false;
    }
    if (oid::sha1_with_rsa.matches(algorithm)) {
        hash = rsa_hash::sha1;
        if (key_complete) digest = sha1_binary(fields.tbs_element);
    } else if (oid::sha256_with_rsa.matches(algorithm)) {
        hash = rsa_hash::sha256;
        if (key_complete) digest = sha256_binary(fields.tbs_element);
    } else if (oid::sha384_with_rsa.matches(algorithm)) {
        hash = rsa_hash::sha384;
        if (key_complete) digest = sha384::hash(fields.tbs_element);
    } else if (oid::sha512_with_rsa.matches(algorithm)) {
        hash = rsa_hash::sha512;
        if (key_complete) digest = sha512::hash(fields.tbs_element);
    } else if (oid::md5_with_rsa.matches(algorithm)) {
        // MD5 collisions are cheap enough to forge a certificate with.
        if (log_enabled(log_category::TLS, 4)) log_refusal("Rejecting certificate signed with MD5");
    } else if (log_enabled(log_category::TLS, 4)) {
        log_refusal(str::sprintf("Unknown hash algorithm %h", str::make_arg(algorithm)));
    }
    // The whole block is compared: padding, DigestInfo and digest.
    if (!digest.empty() &&
        rsa_verify_pkcs1(signer_exponent, signer_modulo, fields.signature, pkcs1_digest_info(hash, digest)))
        return true;
    if (log_enabled(log_category::TLS, 4)) log_refusal("Certificate could not be verified");
    return false;
}

bool chain_verifier::may_sign(const certificate_fields& fields) const
{
    const bool key_cert_sign = fields.key_usage < 0 || (fields.key_usage & key_usage_key_cert_sign);
    // A trusted certificate without basic constraints (version 1 roots) may
    // sign; a certificate of the chain needs them.
    if (fields.body == anchor_body) return fields.ca != 0 && key_cert_sign;
    return fields.ca == 1 && key_cert_sign;
}

bool chain_verifier::check(const certificate_fields& fields, const std::list<str>& names, bool end_entity)
{
    if (!started) {
        started = true;
        if (!take_anchor(fields)) return false;
    }
    if (!signature_valid(fields)) return false;

    const str name = first_name(names);
    if (fields.issuer != signer_subject) {
        if (log_enabled(log_category::TLS, 4))
            log_refusal(str::sprintf("Certificate for %s does not name %s as its issuer", str::make_arg(name),
                                     str::make_arg(signer_name)));
        return false;
    }
    // The trusted certificate must be allowed to sign, unless it is the very
    // certificate presented: one that says it is no CA vouches for itself only.
    if (signer_body == anchor_body && !anchor_may_sign && fields.body != anchor_body) {
        if (log_enabled(log_category::TLS, 4))
            log_refusal(str::sprintf("Certificate for %s may not sign certificates", str::make_arg(signer_name)));
        return false;
    }
    if (!valid_now(fields.dates_read, fields.not_before, fields.not_after)) {
        if (log_enabled(log_category::TLS, 4))
            log_refusal(str::sprintf("Certificate for %s is not valid at this time", str::make_arg(name)));
        return false;
    }
    if (end_entity) {
        const bool server = type == "server";
        const int needed_usage = server ? key_usage_key_encipherment : key_usage_digital_signature;
        const int needed_purpose = server ? eku_server_auth : eku_client_auth;
        if ((fields.key_usage >= 0 && !(fields.key_usage & needed_usage)) ||
            (fields.ext_key_usage >= 0 && !(fields.ext_key_usage & (needed_purpose | eku_any)))) {
            if (log_enabled(log_category::TLS, 4))
                log_refusal(str::sprintf("Certificate for %s may not be used for this purpose", str::make_arg(name)));
            return false;
        }
        return true;
    }

    // This certificate signs the next one.
    if (!may_sign(fields)) {
        if (log_enabled(log_category::TLS, 4))
            log_refusal(str::sprintf("Certificate for %s may not sign certificates", str::make_arg(name)));
        return false;
    }
    // An intermediate uses up one step of the path length its issuers allow.
    if (!self_issued(fields)) {
        if (remaining_path == 0) {
            if (log_enabled(log_category::TLS, 4))
                log_refusal(str::sprintf("Certificate chain is too long at %s", str::make_arg(name)));
            return false;
        }
        if (remaining_path > 0) remaining_path--;
    }
    if (fields.path_length >= 0 && (remaining_path < 0 || fields.path_length < remaining_path))
        remaining_path = fields.path_length;

    signer_modulo = fields.modulo;
    signer_exponent = fields.exponent;
    signer_ec_point = fields.ec_point;
    signer_subject = fields.subject;
    signer_body = fields.body;
    signer_name = name;
    return true;
}
