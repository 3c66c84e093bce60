// Reading certificates and keys: the fields of each DER certificate of a
// chain, the names a certificate is issued for, PEM input, and RSA private
// keys in the PKCS#1 and PKCS#8 forms. Verification itself is in
// certificate_verify.cpp.
#include "crypto/x509/certificate.h"

#include <ctime>

#include "core/text/encoding.h"
#include "crypto/p256.h"
#include "crypto/x509/der.h"
#include "crypto/x509/x509_internal.h"
#include "runtime/log/log.h"

namespace {

int64_t system_clock()
{
    return int64_t(std::time(nullptr));
}

// The AlgorithmIdentifier content of rsaEncryption with its NULL parameter.
const unsigned char rsa_algorithm_identifier[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                  0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// A PKCS#8 key inside a PKCS#8 key is unwrapped this often at most.
constexpr int max_key_wrapping = 4;

void log_tls(int level, const str& text)
{
    log_add_message(log_category::TLS, level, 0, text, str());
}

// The whole element at the front of data (tag, length and content), by the
// length in its header; what is there when the length runs past the end.
str leading_element(const str& data)
{
    if (data.length() < 2 || data[0] == 0) return str();
    str rest = data;
    int tag;
    str content;
    der_next(rest, tag, content);
    return data.leftstr(data.length() - rest.length());
}

bool is_name_string(int tag)
{
    return tag == 0x0C || tag == 0x13 || tag == 0x14;
}

void read_public_key(const str& key_info, certificate_fields& fields)
{
    str rest = key_info;
    str algorithm = der_take(0x30, rest);
    // RSA keys, and P-256 keys (a browser's WebRTC certificate); any other
    // key leaves both empty.
    if (!oid::rsa_encryption.matches(algorithm_oid(algorithm))) {
        fields.ec_point = p256_point_from_spki(der_element(0x30, key_info));
        return;
    }
    str bits = der_take(0x03, rest);
    str key = der_take(0x30, bits);
    fields.modulo = strip_leading_zeros(der_take(0x02, key));
    fields.exponent = strip_leading_zeros(der_take(0x02, key));
}

void read_validity(const str& validity, certificate_fields& fields)
{
    str rest = validity;
    int tag_before, tag_after;
    str before, after;
    der_next(rest, tag_before, before);
    der_next(rest, tag_after, after);
    fields.dates_read = read_x509_time(tag_before, before, fields.not_before) &&
                        read_x509_time(tag_after, after, fields.not_after);
}

// The keyUsage BIT STRING as bits numbered from the first one sent. A
// damaged value counts as an extension that allows nothing.
int read_key_usage(const str& value)
{
    str rest = value;
    if (rest.length() < 2 || rest[0] != 0x03) return 0;
    str bits = der_take(0x03, rest);
    int usage = 0;
    for (int i = 1; i < bits.length() && i <= 2; i++) {
        const unsigned char byte = static_cast<unsigned char>(bits[i]);
        for (int k = 0; k < 8; k++)
            if (byte & (0x80 >> k)) usage |= 1 << ((i - 1) * 8 + k);
    }
    return usage;
}

int read_ext_key_usage(const str& value)
{
    str rest = value;
    str purposes = der_take(0x30, rest);
    int usage = 0;
    while (purposes.length() >= 2) {
        int tag;
        str purpose;
        der_next(purposes, tag, purpose);
        if (tag != 0x06) break;
        if (oid::server_auth.matches(purpose)) usage |= eku_server_auth;
        if (oid::client_auth.matches(purpose)) usage |= eku_client_auth;
        if (oid::any_extended_key_usage.matches(purpose)) usage |= eku_any;
    }
    return usage;
}

void read_basic_constraints(const str& value, certificate_fields& fields)
{
    str rest = value;
    str constraints = der_take(0x30, rest);
    fields.ca = 0;
    fields.path_length = -1;
    if (constraints.length() >= 2 && constraints[0] == 0x01) {
        str flag = der_take(0x01, constraints);
        fields.ca = flag.length() == 1 && flag[0] != 0 ? 1 : 0;
    }
    if (constraints.length() >= 2 && constraints[0] == 0x02) {
        str length = der_take(0x02, constraints);
        str digits = strip_leading_zeros(length);
        if (length.empty() || (static_cast<unsigned char>(length[0]) & 0x80)) {
            fields.path_length = 0;  // a negative limit allows nothing
        } else if (digits.length() <= 3) {
            fields.path_length = int(bytes_to_int(digits));
        }
    }
}

// basicConstraints, keyUsage and extendedKeyUsage, for the chain checks.
void read_constraints(const str& extensions, certificate_fields& fields)
{
    str rest = extensions;
    str list = der_take(0x30, rest);
    str id, value;
    while (der_next_extension(list, id, value)) {
        if (oid::basic_constraints.matches(id)) read_basic_constraints(value, fields);
        else if (oid::key_usage.matches(id)) fields.key_usage = read_key_usage(value);
        else if (oid::ext_key_usage.matches(id)) fields.ext_key_usage = read_ext_key_usage(value);
    }
}

}  // namespace

int64_t (*certificate_clock)() = &system_clock;

void read_certificate_fields(const str& der, certificate_fields& fields)
{
    fields = certificate_fields();
    fields.body = der;
    str data = der;
    str content = der_take(0x30, data);
    fields.tbs_element = leading_element(content);
    str tbs = der_take(0x30, content);
    fields.signature_algorithm = der_take(0x30, content);
    fields.signature = strip_leading_zeros(der_take(0x03, content));

    str version = der_take(0xA0, tbs);
    if (!version.empty()) {
        str number = der_take(0x02, version);
        fields.version = number.length() == 1 ? static_cast<unsigned char>(number[0]) + 1 : 0;
    }
    der_take(0x02, tbs);  // serialNumber
    der_take(0x30, tbs);  // signature, repeated in signatureAlgorithm
    fields.issuer = der_take(0x30, tbs);
    read_validity(der_take(0x30, tbs), fields);
    fields.subject = der_take(0x30, tbs);
    str key_info = der_take(0x30, tbs);
    read_public_key(key_info, fields);
    // The unique identifiers of version 2 may stand before the extensions.
    der_take(0xA1, tbs);
    der_take(0xA2, tbs);
    fields.extensions = der_take(0xA3, tbs);
    read_constraints(fields.extensions, fields);
    fields.readable = !fields.tbs_element.empty() && !fields.signature_algorithm.empty() && !key_info.empty();
}

std::list<str> get_certificate_names(const str& name, const str& extensions)
{
    std::list<str> names;
    str unit;
    str rest = name;
    while (rest.length() >= 2) {
        int tag;
        str set;
        der_next(rest, tag, set);
        if (tag != 0x31) break;
        str attribute = der_take(0x30, set);
        str type = der_take(0x06, attribute);
        int value_tag;
        str value;
        der_next(attribute, value_tag, value);
        if (!is_name_string(value_tag)) continue;
        if (oid::common_name.matches(type)) names.push_back(value);
        else if (oid::organizational_unit.matches(type)) unit = value;
    }
    if (names.empty() && !unit.empty()) names.push_back(unit);

    str ext = extensions;
    str list = der_take(0x30, ext);
    str id, value;
    while (der_next_extension(list, id, value)) {
        if (!oid::subject_alt_name.matches(id)) continue;
        str general_names = der_take(0x30, value);
        while (general_names.length() >= 2) {
            int kind;
            str entry;
            der_next(general_names, kind, entry);
            names.push_back(entry);
        }
    }
    return names;
}

certificate::certificate(const str& type, const str& der)
{
    cert.push_back(der);
    parse(type);
}

certificate::certificate(const str& type, const std::list<str>& chain, const str& key_der) : cert(chain)
{
    parse(type);
    if (!key_der.empty()) {
        key = key_der;
        read_private_key();
    }
}

certificate::certificate(const str& type, const std::list<str>& chain, const certificate& anchor) : cert(chain)
{
    parse_against(type, &anchor);
}

void certificate::parse(const str& type)
{
    parse_against(type, nullptr);
}

void certificate::parse_against(const str& type, const certificate* anchor)
{
    const bool verify = type == "server" || type == "client";
    chain_verifier verifier(type, anchor);
    str top_issuer;
    certificate_fields end_entity;
    std::list<str> end_names;
    bool all_readable = !cert.empty();
    int position = int(cert.size());
    for (auto it = cert.rbegin(); it != cert.rend(); ++it) {
        position--;
        certificate_fields fields;
        read_certificate_fields(*it, fields);
        if (!fields.readable) all_readable = false;
        if (top_issuer.empty()) top_issuer = fields.issuer;
        std::list<str> names = get_certificate_names(fields.subject, fields.extensions);
        if (verify && !verifier.check(fields, names, position == 0)) return;
        end_entity = fields;
        end_names.swap(names);
    }
    chain_issuer = top_issuer;
    issuer = end_entity.issuer;
    subject = end_entity.subject;
    extensions = end_entity.extensions;
    domain.swap(end_names);
    modulo = end_entity.modulo;
    exponent = end_entity.exponent;
    ec_point = end_entity.ec_point;
    not_before = end_entity.not_before;
    not_after = end_entity.not_after;
    ca = end_entity.ca;
    path_length = end_entity.path_length;
    key_usage = end_entity.key_usage;
    readable = all_readable;
}

bool certificate::read_pem(const str& type, const str& chain_text, const str& key_text)
{
    cert = read_pem_blocks(chain_text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    parse(type);
    if (key_text.empty()) return true;
    std::list<str> blocks = read_pem_blocks(key_text, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY");
    if (blocks.empty()) blocks = read_pem_blocks(key_text, "BEGIN PRIVATE KEY", "END PRIVATE KEY");
    if (blocks.empty()) {
        if (log_enabled(log_category::TLS, 5)) log_tls(5, "Could not read private key (BEGIN/END RSA PRIVATE KEY)");
        return false;
    }
    key = blocks.front();
    read_private_key();
    // Two empty moduli are no match: neither side gave a key.
    if (key_n.empty() || modulo != key_n) {
        if (log_enabled(log_category::TLS, 2)) log_tls(2, "Private and public key don't match");
        return false;
    }
    return true;
}

void certificate::read_private_key()
{
    key_n.clear();
    key_e.clear();
    key_d.clear();
    key_p.clear();
    key_q.clear();
    for (int wrapping = 0; !key.empty() && wrapping <= max_key_wrapping; wrapping++) {
        str data = key;
        str body = der_take(0x30, data);
        str version = der_take(0x02, body);
        if (version.length() != 1 || version[0] != 0) {
            if (log_enabled(log_category::TLS, 5)) log_tls(5, "Cannot read private RSA key");
            return;
        }
        if (body.length() < 1 || body[0] != 0x30) {
            key_n = strip_leading_zeros(der_take(0x02, body));
            key_e = strip_leading_zeros(der_take(0x02, body));
            key_d = strip_leading_zeros(der_take(0x02, body));
            key_p = strip_leading_zeros(der_take(0x02, body));
            key_q = strip_leading_zeros(der_take(0x02, body));
            return;
        }
        // PKCS#8 PrivateKeyInfo: the algorithm, then the key in an OCTET STRING.
        str algorithm = der_take(0x30, body);
        if (log_enabled(log_category::TLS, 5))
            log_tls(5, str::sprintf("Private key algorithm %h", str::make_arg(algorithm)));
        key = der_take(0x04, body);
        if (!algorithm.compare_sensitiv(rsa_algorithm_identifier, int(sizeof rsa_algorithm_identifier))) return;
    }
}
