// The trust list: the CA files of "certs", the start-up import of the table
// "certificates" into the store, the built-in list of public CAs (taken from
// the host's CA bundle on a first start, so no certificate text is compiled
// in) and the makers' certificates, which this build does not carry.
#include "crypto/x509/trust_store.h"

#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/der.h"
#include "crypto/x509/x509_internal.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"

namespace {

const char* const trust_list_marker = "y534";
const char* const yealink_device_ca_name = "Yealink Equipment Issuing CA";
const char* const kvir_device_ca_name = "Kvir Technology AG CA";
const char* const polycom_root_ca_name = "Polycom Root CA";
const char* const zentu_root_ca_name = "Zentu Root CA";

// One public CA of the built-in list, as the list identifies it.
struct listed_ca {
    const char* subject;  // the first name get_certificate_names gives
    const x509_oid* signature;
    int bits;
    int first_year;
    int last_year;
    bool version_1;
};

const listed_ca built_in_list[] = {
    {"AddTrust External CA Root", &oid::sha1_with_rsa, 2048, 2000, 2020, false},
    {"America Online Root Certification Authority 1", &oid::sha1_with_rsa, 2048, 2002, 2037, false},
    {"Baltimore CyberTrust Root", &oid::sha1_with_rsa, 2048, 2000, 2025, false},
    {"Class 3 Public Primary Certification Authority", &oid::md2_with_rsa, 1024, 1996, 2028, true},
    {"Class 3 Public Primary Certification Authority", &oid::md2_with_rsa, 1024, 1996, 2004, true},
    {"DigiCert High Assurance EV Root CA", &oid::sha1_with_rsa, 2048, 2006, 2031, false},
    {"DST Root CA X3", &oid::sha1_with_rsa, 2048, 2000, 2021, false},
    {"Entrust.net Certification Authority (2048)", &oid::sha1_with_rsa, 2048, 1999, 2029, false},
    {"Entrust.net Secure Server Certification Authority", &oid::sha1_with_rsa, 1024, 1999, 2019, false},
    {"Equifax Secure Certificate Authority", &oid::sha1_with_rsa, 1024, 1998, 2018, false},
    {"GeoTrust Global CA", &oid::sha1_with_rsa, 2048, 2002, 2022, false},
    {"Equifax Secure Global eBusiness CA-1", &oid::md5_with_rsa, 1024, 1999, 2020, false},
    {"GeoTrust Primary Certification Authority", &oid::sha1_with_rsa, 2048, 2006, 2036, false},
    {"GlobalSign", &oid::sha1_with_rsa, 2048, 2006, 2021, false},
    {"GlobalSign Root CA", &oid::sha1_with_rsa, 2048, 1998, 2028, false},
    {"Go Daddy Class 2 Certification Authority", &oid::sha1_with_rsa, 2048, 2004, 2034, false},
    {"GTE CyberTrust Global Root", &oid::md5_with_rsa, 1024, 1998, 2018, true},
    {"Microsoft Root Authority", &oid::md5_with_rsa, 2048, 1997, 2020, false},
    {"Microsoft Root Certificate Authority", &oid::sha1_with_rsa, 4096, 2001, 2021, false},
    {"SecureTrust CA", &oid::sha1_with_rsa, 2048, 2006, 2029, false},
    {"TC TrustCenter Class 2 CA II", &oid::sha1_with_rsa, 2048, 2006, 2025, false},
    {"Thawte Premium Server CA", &oid::sha1_with_rsa, 1024, 1996, 2021, false},
    {"Thawte Premium Server CA", &oid::md5_with_rsa, 1024, 1996, 2020, false},
    {"thawte Primary Root CA", &oid::sha1_with_rsa, 2048, 2006, 2036, false},
    {"Thawte Server CA", &oid::sha1_with_rsa, 1024, 1996, 2021, false},
    {"Thawte Server CA", &oid::md5_with_rsa, 1024, 1996, 2020, false},
    {"UTN - DATACorp SGC", &oid::sha1_with_rsa, 2048, 1999, 2019, false},
    {"VeriSign Class 3 Public Primary Certification Authority - G5", &oid::sha1_with_rsa, 2048, 2006, 2036, false},
    {"VeriSign Trust Network", &oid::sha1_with_rsa, 1024, 1998, 2028, true},
    {zentu_root_ca_name, &oid::sha1_with_rsa, 2048, 2013, 2019, false},
};

// A trust anchor whose private key anyone but its owner might hold would be
// a way into every connection; so no maker certificate is made up here.
str no_maker_certificate(maker_certificate)
{
    return str();
}

std::list<str>& client_ca_names()
{
    static auto* names = new std::list<str>;
    return *names;
}

typed_table<certificates_col>& rows()
{
    return *certificate_table;
}

void add_row(const str& pem, const char* type, const str& subject) REQUIRES(ctrl_run_mutex)
{
    auto& t = rows();
    const int id = t.add(false);
    if (!id) return;
    t.set(id, certificates_col::public_, pem, false);
    t.set(id, certificates_col::type, type, false);
    t.set(id, certificates_col::subject, subject, true);
}

str first_name_of(const certificate& value)
{
    std::list<str> names = get_certificate_names(value.get_subject(), value.get_extensions());
    return names.empty() ? str() : names.front();
}

bool ends_with_nocase(const str& name, const char* suffix)
{
    const str end(suffix);
    return name.length() >= end.length() && name.rightstr(end.length()).equals_nocase(end);
}

// --- the "certs" folder ----------------------------------------------------

void log_webserver(const str& text)
{
    log_add_message(log_category::WEBSERVER, 4, 0, text, str());
}

// Takes one element off the front of text; tag 0 (and an empty text) when
// the element is not all there.
int take_element(str& text, str& content)
{
    content.clear();
    const int64_t size = text.length();
    int64_t header = 2;
    uint64_t length = size >= 2 ? static_cast<unsigned char>(text[1]) : 0;
    bool readable = size >= 2;
    if (readable && length >= 0x80) {
        const int count = int(length & 0x7F);
        readable = count <= der_max_length_bytes && 2 + count <= size;
        length = 0;
        for (int i = 0; readable && i < count; i++) length = length << 8 | static_cast<unsigned char>(text[2 + i]);
        header += count;
    }
    if (!readable) {
        if (log_enabled(log_category::WEBSERVER, 4)) log_webserver("Certificate: Cannot read certificate");
        text.clear();
        return 0;
    }
    if (uint64_t(size - header) < length) {
        if (log_enabled(log_category::WEBSERVER, 4)) {
            const int shown = length > 0x7FFFFFFF ? 0x7FFFFFFF : int(length);
            log_webserver(str::sprintf("Certificate: Cannot read %d bytes of certificate", str::make_arg(shown)));
        }
        text.clear();
        return 0;
    }
    const int tag = static_cast<unsigned char>(text[0]);
    content = text.midstr(int(header), int(length));
    text = text.midstr(int(header + int64_t(length)));
    return tag;
}

// The commonName of a Name's content when it is a PrintableString; empty
// when it has another string type.
void read_issuer_common_name(const str& name, str& common_name)
{
    str sets = name;
    while (!sets.empty()) {
        str set;
        if (take_element(sets, set) != 0x31) continue;
        while (!set.empty()) {
            str attribute;
            if (take_element(set, attribute) != 0x30) continue;
            str type, value;
            while (!attribute.empty()) {
                str element;
                const int tag = take_element(attribute, element);
                if (tag == 0x06) type = element;
                else if (tag == 0x13) value = element;
            }
            if (oid::common_name.matches(type)) common_name = value;
        }
    }
}

// The Base64 text of the CERTIFICATE blocks of a file, joined.
str certificate_base64(const str& content)
{
    str text;
    bool inside = false;
    str rest = content;
    while (!rest.empty()) {
        str line = rest.cut_line();
        if (line.length() >= 4 && line.leftstr(4) == "----") {
            str marker = line.trim('-');
            str first = marker.word(0, " ").to_upper();
            str second = marker.word(1, " ").to_upper();
            if (second == "CERTIFICATE") inside = first == "BEGIN";
            continue;
        }
        if (inside) text += line;
    }
    return text;
}

}  // namespace

std::map<str, root_certificate> root_certificates;
str (*maker_certificate_text)(maker_certificate which) = &no_maker_certificate;
std::list<str> host_ca_sources = {str("/etc/ssl/certs/ca-certificates.crt"),
                                  str("/usr/share/ca-certificates/mozilla")};
typed_table<certificates_col>* certificate_table = &certificates;

// Used by the fuzz target too: the issuer element and its commonName of the
// last certificate in a run of DER certificates.
void read_root_certificate(const str& der, str& issuer, str& common_name)
{
    str top = der;
    while (!top.empty()) {
        str certificate_content;
        if (take_element(top, certificate_content) != 0x30) continue;
        while (!certificate_content.empty()) {
            str part;
            if (take_element(certificate_content, part) != 0x30) continue;
            for (int position = 0; !part.empty(); position++) {
                str element;
                const int tag = take_element(part, element);
                if (position != 3 || tag != 0x30) continue;
                issuer = der_element(0x30, element);
                common_name.clear();
                read_issuer_common_name(element, common_name);
            }
        }
    }
}

void load_root_certificates()
{
    std::list<dir_entry> entries;
    list_directory(entries, "certs");
    for (const dir_entry& entry : entries) {
        if (!ends_with_nocase(entry.name, ".cer")) continue;
        str content = read_whole_file(str::sprintf("%s/%s", str::make_arg(str("certs")), str::make_arg(entry.name)), true);
        str issuer, common_name;
        read_root_certificate(base64_decode(certificate_base64(content)), issuer, common_name);
        if (!common_name.empty()) root_certificates[common_name].issuer = issuer;
    }
}

// --- the built-in list from the host ----------------------------------------

namespace {

std::list<str> read_host_certificates()
{
    std::list<str> found;
    for (const str& source : host_ca_sources) {
        std::list<str> files;
        if (is_directory(source)) {
            std::list<dir_entry> entries;
            list_directory(entries, source);
            for (const dir_entry& entry : entries)
                if (!entry.is_dir && (ends_with_nocase(entry.name, ".crt") || ends_with_nocase(entry.name, ".pem")))
                    files.push_back(source + "/" + entry.name);
        } else {
            files.push_back(source);
        }
        for (const str& file : files) {
            std::list<str> blocks = read_pem_blocks(read_whole_file(file, true), "BEGIN CERTIFICATE", "END CERTIFICATE");
            found.splice(found.end(), blocks);
        }
        if (!found.empty()) break;
    }
    return found;
}

bool is_listed(const listed_ca& listed, const certificate_fields& fields)
{
    std::list<str> names = get_certificate_names(fields.subject, fields.extensions);
    return !names.empty() && names.front() == listed.subject && fields.issuer == fields.subject &&
           listed.signature->matches(algorithm_oid(fields.signature_algorithm)) &&
           modulus_bits(fields.modulo) == listed.bits && fields.dates_read &&
           year_of(fields.not_before) == listed.first_year && year_of(fields.not_after) == listed.last_year &&
           (!listed.version_1 || fields.version == 1);
}

// The maker rows and every listed CA the host carries; whether a row came.
bool add_built_in_rows() REQUIRES(ctrl_run_mutex)
{
    const int before = rows().size();
    const str kvir = maker_certificate_text(maker_certificate::kvir_device_ca);
    if (!kvir.empty()) {
        add_row(kvir, certificate_type::client, kvir_device_ca_name);
        add_row(kvir, certificate_type::server, kvir_device_ca_name);
    }
    const str polycom = maker_certificate_text(maker_certificate::polycom_root_ca);
    if (!polycom.empty()) add_row(polycom, certificate_type::client, polycom_root_ca_name);

    std::list<certificate_fields> host;
    for (const str& der : read_host_certificates()) {
        host.emplace_back();
        read_certificate_fields(der, host.back());
    }
    for (const listed_ca& listed : built_in_list) {
        for (const certificate_fields& fields : host) {
            if (!is_listed(listed, fields)) continue;
            add_trusted_ca(pem_encode(fields.body, "CERTIFICATE"));
            break;
        }
    }
    return rows().size() > before;
}

bool has_marker(const str& version)
{
    for (int i = 0;; i++) {
        str word = version.word(i, " ");
        if (word.empty()) return false;
        if (word == trust_list_marker) return true;
    }
}

void install_maker_certificate(maker_certificate which, const str& test_name) REQUIRES(ctrl_run_mutex)
{
    if (rows().find(certificates_col::subject, test_name)) return;
    const str text = maker_certificate_text(which);
    certificate value;
    value.read_pem(certificate_type::default_pair, text, str());
    const str name = first_name_of(value);
    if (name.empty()) return;
    add_row(text, certificate_type::server, name);
    certificate_store::import(certificate_type::server, name, text, str());
}

}  // namespace

void install_trust_store()
{
    static const str subject_trim(" \t\r\n");
    auto& t = rows();
    std::list<str> names;
    std::list<int> blank_rows;
    bool usable = false;
    for (int id = t.first(); id; id = t.next(id)) {
        const str key_text = t.get(id, certificates_col::private_);
        const str chain_text = t.get(id, certificates_col::public_);
        const str type = t.get(id, certificates_col::type);
        const str subject = t.get(id, certificates_col::subject).trim(subject_trim);
        if (subject.empty()) {
            blank_rows.push_back(id);
            continue;
        }
        usable = true;
        certificate value = certificate_store::import(type, subject, chain_text, key_text);
        if (type == certificate_type::client) names.push_back(value.get_issuer());
        if (type == certificate_type::domain && key_text.empty() && log_enabled(log_category::GENERAL, 2))
            log_add_message(log_category::GENERAL, 2, 0,
                            str::sprintf("The certificate for \"%s\" has no private key: the built-in certificate "
                                         "answers for that name until the certificate is imported with its key",
                                         str::make_arg(subject)),
                            str());
    }
    for (int id : blank_rows) t.remove(id);

    const str version = ctrl_read_registry(setting::version);
    const str yealink = maker_certificate_text(maker_certificate::yealink_device_ca);
    // Without the certificate the marker stays unset, so that a build that
    // carries it still adds it.
    if (!has_marker(version) && !yealink.empty()) {
        add_row(yealink, certificate_type::client, yealink_device_ca_name);
        certificate value = certificate_store::import(certificate_type::client, yealink_device_ca_name, yealink, str());
        names.push_back(value.get_issuer());
        str words;
        for (int i = 0;; i++) {
            str word = version.word(i, " ");
            if (word.empty()) break;
            words += word;
            words += " ";
        }
        words += trust_list_marker;
        ctrl_write_registry(setting::version, words, true);
    }

    // A first start builds the list and loads it with a second run; a list
    // that yields no row at all must not run again and again.
    if (!usable && add_built_in_rows()) {
        install_trust_store();
        return;
    }
    mutex_guard guard(certificate_mutex);
    client_ca_names() = names;
}

void add_trusted_ca(const str& pem)
{
    certificate value;
    value.read_pem(certificate_type::default_pair, pem, str());
    const str name = first_name_of(value);
    if (name.empty() || rows().find(certificates_col::subject, name)) return;
    add_row(pem, certificate_type::server, name);
}

void install_zentu_root_ca()
{
    install_maker_certificate(maker_certificate::zentu_root_ca, zentu_root_ca_name);
}

void install_kvir_redirect_ca()
{
    install_maker_certificate(maker_certificate::kvir_redirect, redirect_host_name(maker_certificate::kvir_redirect));
}

void install_yealink_redirect_ca()
{
    install_maker_certificate(maker_certificate::yealink_redirect,
                              redirect_host_name(maker_certificate::yealink_redirect));
}

void install_htek_redirect_ca()
{
    install_maker_certificate(maker_certificate::htek_redirect, redirect_host_name(maker_certificate::htek_redirect));
}

str redirect_host_name(maker_certificate which)
{
    switch (which) {
    case maker_certificate::kvir_redirect:
        return str("provisioning.kvir.ch");
    case maker_certificate::yealink_redirect:
        return str("rps.yealink.com");
    case maker_certificate::htek_redirect:
        return str("rps.htek.com");
    default:
        return str();
    }
}

std::list<str> get_client_ca_names()
{
    mutex_guard guard(certificate_mutex);
    std::list<str> names = client_ca_names();
    return names;
}
