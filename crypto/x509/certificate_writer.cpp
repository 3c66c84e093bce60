// The DER writer for certificates: elements are built inside out with
// der_element, and the tbsCertificate is signed with PKCS#1 v1.5.
#include "crypto/x509/certificate_writer.h"

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/x509/der.h"
#include "crypto/x509/x509_internal.h"

namespace {

const unsigned char authority_key_identifier_oid[] = {0x55, 0x1D, 0x23};
const unsigned char null_element[] = {0x05, 0x00};

str rsa_public_key(const str& modulus, const str& exponent)
{
    return der_element(0x30, der_unsigned_integer(modulus) + der_unsigned_integer(exponent));
}

// The signature algorithm and the digest of the signed bytes; false for a
// hash that certificates are not signed with.
bool signature_setup(rsa_hash hash, const str& tbs, str& algorithm, str& digest)
{
    const x509_oid* id = nullptr;
    switch (hash) {
    case rsa_hash::md5:
        id = &oid::md5_with_rsa;
        digest = md5_binary(tbs);
        break;
    case rsa_hash::sha1:
        id = &oid::sha1_with_rsa;
        digest = sha1_binary(tbs);
        break;
    case rsa_hash::sha256:
        id = &oid::sha256_with_rsa;
        digest = sha256_binary(tbs);
        break;
    case rsa_hash::sha384:
        id = &oid::sha384_with_rsa;
        digest = sha384::hash(tbs);
        break;
    case rsa_hash::sha512:
        id = &oid::sha512_with_rsa;
        digest = sha512::hash(tbs);
        break;
    default:
        return false;
    }
    algorithm = der_element(0x30, der_element(0x06, id->value()) + str(null_element, 2));
    return true;
}

// A DNS name goes into subjectAltName only when it is one (IA5 letters,
// digits, hyphens and dots).
bool is_dns_name(const str& name)
{
    if (name.empty() || name.length() > 253) return false;
    for (int i = 0; i < name.length(); i++) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

str x509_name_attribute(const str& oid, unsigned char string_tag, const str& value)
{
    return der_element(0x31, der_element(0x30, der_element(0x06, oid) + der_element(string_tag, value)));
}

str x509_name(const str& oid1, const str& value1)
{
    return der_element(0x30, x509_name_attribute(oid1, 0x0C, value1));
}

str x509_name(const str& oid1, const str& value1, const str& oid2, const str& value2)
{
    return der_element(0x30, x509_name_attribute(oid1, 0x0C, value1) + x509_name_attribute(oid2, 0x0C, value2));
}

str x509_common_name_oid()
{
    return oid::common_name.value();
}

str x509_organization_oid()
{
    return oid::organization.value();
}

str x509_public_key_info(const str& modulus, const str& exponent)
{
    str algorithm = der_element(0x30, der_element(0x06, oid::rsa_encryption.value()) + str(null_element, 2));
    str key = str(static_cast<unsigned char>(0), 1) + rsa_public_key(modulus, exponent);
    return der_element(0x30, algorithm + der_element(0x03, key));
}

str x509_extension(const str& oid, bool critical, const str& value)
{
    str content = der_element(0x06, oid);
    if (critical) content += str(static_cast<unsigned char>(0x01), static_cast<unsigned char>(0x01),
                                 static_cast<unsigned char>(0xFF));
    content += der_element(0x04, value);
    return der_element(0x30, content);
}

str x509_basic_constraints(bool critical, bool ca, int path_length)
{
    str content;
    // DER leaves out the default FALSE.
    if (ca) content += str(static_cast<unsigned char>(0x01), static_cast<unsigned char>(0x01),
                           static_cast<unsigned char>(0xFF));
    if (path_length >= 0) content += der_unsigned_integer(int_to_bytes(uint32_t(path_length), 4));
    return x509_extension(oid::basic_constraints.value(), critical, der_element(0x30, content));
}

str x509_key_usage(bool critical, int bits)
{
    // A named bit list ends with its last set bit (X.690, 11.2.2).
    int highest = -1;
    for (int i = 0; i < 16; i++)
        if (bits & (1 << i)) highest = i;
    str content(static_cast<unsigned char>(highest < 0 ? 0 : 7 - highest % 8), 1);
    for (int byte = 0; byte <= highest / 8 && highest >= 0; byte++) {
        unsigned char value = 0;
        for (int k = 0; k < 8; k++)
            if (bits & (1 << (byte * 8 + k))) value |= static_cast<unsigned char>(0x80 >> k);
        content.append(char(value));
    }
    return x509_extension(oid::key_usage.value(), critical, der_element(0x03, content));
}

str x509_ext_key_usage(bool server_auth, bool client_auth)
{
    str purposes;
    if (server_auth) purposes += der_element(0x06, oid::server_auth.value());
    if (client_auth) purposes += der_element(0x06, oid::client_auth.value());
    return x509_extension(oid::ext_key_usage.value(), false, der_element(0x30, purposes));
}

str x509_subject_alt_name(bool critical, const str& general_names)
{
    return x509_extension(oid::subject_alt_name.value(), critical, der_element(0x30, general_names));
}

str x509_dns_name(const str& name)
{
    return der_element(0x82, name);
}

str x509_ip_address(const str& raw_address)
{
    return der_element(0x87, raw_address);
}

str x509_subject_key_identifier(const str& modulus, const str& exponent)
{
    str id = sha1_binary(rsa_public_key(modulus, exponent));
    return x509_extension(oid::subject_key_identifier.value(), false, der_element(0x04, id));
}

str x509_authority_key_identifier(const str& modulus, const str& exponent)
{
    str id = sha1_binary(rsa_public_key(modulus, exponent));
    return x509_extension(str(authority_key_identifier_oid, 3), false, der_element(0x30, der_element(0x80, id)));
}

str x509_sign_certificate(const certificate_draft& draft, rsa_keypair& signer, rsa_hash hash)
{
    str serial = draft.serial;
    if (serial.empty()) {
        // Positive and of full length: a clear top bit, a set low bit.
        serial = random_bytes(16);
        serial.set_at(0, char((static_cast<unsigned char>(serial[0]) & 0x7F) | 0x01));
    }
    str algorithm, digest;
    if (!signature_setup(hash, str(), algorithm, digest)) return str();

    str tbs;
    if (draft.version >= 2) tbs += der_element(0xA0, der_unsigned_integer(int_to_bytes(uint32_t(draft.version - 1), 1)));
    tbs += der_unsigned_integer(serial);
    tbs += algorithm;
    tbs += draft.issuer;
    tbs += der_element(0x30, x509_time_element(draft.not_before) + x509_time_element(draft.not_after));
    tbs += draft.subject;
    tbs += x509_public_key_info(draft.modulus, draft.exponent);
    if (draft.version >= 3 && !draft.extensions.empty())
        tbs += der_element(0xA3, der_element(0x30, draft.extensions));
    str tbs_element = der_element(0x30, tbs);

    signature_setup(hash, tbs_element, algorithm, digest);
    str signature = signer.sign_digest(hash, digest);
    if (signature.empty()) return str();
    str bits = str(static_cast<unsigned char>(0), 1) + signature;
    return der_element(0x30, tbs_element + algorithm + der_element(0x03, bits));
}

str make_self_signed_certificate(rsa_keypair& key, const str& host_name, int64_t now, int days)
{
    const str modulus = key.get_n().get_bytes(0);
    const str exponent = key.get_e().get_bytes(0);
    certificate_draft draft;
    draft.subject = x509_name(oid::organization.value(), "vantrel", oid::common_name.value(), host_name);
    draft.issuer = draft.subject;
    draft.not_before = now - 86400;  // peers whose clocks lag still accept it
    draft.not_after = now + int64_t(days) * 86400;
    draft.modulus = modulus;
    draft.exponent = exponent;

    str names;
    if (is_dns_name(host_name)) names += x509_dns_name(host_name);
    if (!host_name.equals_nocase("localhost")) names += x509_dns_name("localhost");
    draft.extensions = x509_basic_constraints(true, false, -1);
    draft.extensions += x509_key_usage(true, key_usage_digital_signature | key_usage_key_encipherment);
    draft.extensions += x509_ext_key_usage(true, true);
    draft.extensions += x509_subject_alt_name(false, names);
    draft.extensions += x509_subject_key_identifier(modulus, exponent);
    draft.extensions += x509_authority_key_identifier(modulus, exponent);
    return x509_sign_certificate(draft, key, rsa_hash::sha256);
}
