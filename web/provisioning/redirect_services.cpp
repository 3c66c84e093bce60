// The makers' redirect services; see redirect_services.h.
#include "web/provisioning/redirect_services.h"

#include <map>
#include <vector>

#include "clients/http_client.h"
#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

struct maker_row {
    const char* prefix;
    prov_server maker;
    const char* scheme;
    int port;
    const char* path;
    setting user;
    setting password;
};

// Maker 3 takes the fourth pair of credential settings and maker 4 the third.
const maker_row maker_rows[] = {
    {"00B7E2", provserver::kvir, "https", 8083, "/xmlrpc", setting::provuser, setting::provpass},
    {"001565", provserver::yealink, "https", 443, "/xmlrpc", setting::provuser2, setting::provpass2},
    {"001FC1", provserver::htek, "https", 443, "/rps/xmlrpc.php", setting::provuser4, setting::provpass4},
    // This service speaks plain HTTP only.
    {"00268B", provserver::maker4, "http", 80, "/rps/xmlrpc.php", setting::provuser3, setting::provpass3},
};

const maker_row* row_of(prov_server maker)
{
    for (const maker_row& row : maker_rows)
        if (row.maker == maker) return &row;
    return nullptr;
}

struct announced_servers {
    str user;
    str password;
    // Provisioning URL to the server name a service has confirmed.
    std::map<str, str> confirmed;
};

std::map<int, announced_servers>& server_cache()
{
    static std::map<int, announced_servers>& cache = *new std::map<int, announced_servers>;
    return cache;
}

// Announcements waiting for their answer, by the number in their context.
struct pending_announcement {
    prov_server maker;
    str url;
    str name;
};
std::map<int, pending_announcement>& pending()
{
    static std::map<int, pending_announcement>& waiting = *new std::map<int, pending_announcement>;
    return waiting;
}
int next_announcement = 1;

// The administrator's <service maker="n"> element: host and CA PEM.
void read_service(prov_server maker, str& host, str& ca_pem) REQUIRES(ctrl_run_mutex)
{
    const xml_tree root(read_whole_file(str(redirect_services_file), true), true);
    if (root.get_name() != "redirect-services") return;
    str rest = root.get_body();
    while (!rest.empty()) {
        const int before = rest.length();
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        if (rest.length() >= before && piece.empty()) break;
        const xml_tree service(piece, false);
        if (service.get_name() != "service" || service.get_attribute(str("maker")).to_int() != int(maker)) continue;
        str inner = service.get_body();
        while (!inner.empty()) {
            const int left = inner.length();
            const xml_tree child(xml_cut_element(inner).trim(whitespace_str), false);
            if (child.get_name() == "host") host = child.get_value().trim(whitespace_str);
            else if (child.get_name() == "ca") ca_pem = child.get_value();
            if (inner.length() >= left) break;
        }
        return;
    }
}

str pem_to_der(const str& pem)
{
    const int begin = pem.find("-----BEGIN CERTIFICATE-----");
    if (begin < 0) return str();
    const str body = pem.midstr(begin + 27);
    const int end = body.find("-----END CERTIFICATE-----");
    return end < 0 ? str() : base64_decode(body.leftstr(end));
}

void log_prov(int domain, const str& text)
{
    log_add_with_domain(log_category::PROV, 5, domain, text);
}

str string_value(const str& text)
{
    return str::sprintf("<value><string>%m</string></value>\r\n", str::make_arg(text));
}

const char* const xml_head = "<?xml version='1.0'?>\r\n<methodCall>\r\n<methodName>";
const char* const xml_head_utf8 = "<?xml version='1.0' encoding='UTF-8'?>\r\n<methodCall>\r\n<methodName>";

str method_call(const char* head, const char* method, const str& params)
{
    return str(head) + method + "</methodName>\r\n<params>\r\n" + params + "</params>\r\n</methodCall>\r\n";
}

str param(const str& value)
{
    return str("<param>\r\n") + value + "</param>\r\n";
}

}  // namespace

prov_server redirect_maker(const str& mac)
{
    if (mac.length() != 12) return provserver::none;
    const str prefix = mac.leftstr(6);
    for (const maker_row& row : maker_rows)
        if (prefix == row.prefix) return row.maker;
    return provserver::none;
}

void redirect_endpoint(prov_server maker, str& url, str& user, str& password)
{
    const maker_row* row = row_of(maker);
    if (!row) return;
    str host;
    str ca;
    read_service(maker, host, ca);
    url = host.empty() ? str()
                       : str::sprintf("%S://%s:%d%S", str::make_arg(row->scheme), str::make_arg(host),
                                      str::make_arg(row->port), str::make_arg(row->path));
    user = ctrl_read_registry(row->user);
    password = ctrl_read_registry(row->password);
}

str redirect_ca(prov_server maker)
{
    str host;
    str ca;
    read_service(maker, host, ca);
    return pem_to_der(ca);
}

void redirect_request(int domain, prov_server maker, const str& document, const str& announced_url)
{
    str url;
    str user;
    str password;
    redirect_endpoint(maker, url, user, password);
    // No host or no credentials: the service is not contacted at all.
    if (url.empty() || user.empty() || password.empty()) return;
    const str headers = str::sprintf("Authorization: Basic %s\r\nContent-Type: text/xml\r\n",
                                     str::make_arg(base64_encode(user + ":" + password, 2147483647)));
    log_prov(domain, str("Prov request: ") + document);
    str context = str(domain, 1);
    if (!announced_url.empty()) {
        const int number = next_announcement++;
        pending()[number] = {maker, announced_url,
                             md5_hex(announced_url).leftstr(20)};
        context += str(",") + str(number, 1);
    }
    str scheme;
    str address;
    str path;
    split_url(url, scheme, address, path);
    const str ca = scheme == "https" ? redirect_ca(maker) : str();
    if (!ca.empty())
        send_web_request_anchored(domain, context, address, path, str("POST"), document, headers, redirect_response,
                                  ca);
    else
        send_web_request(domain, context, scheme, address, path, str("POST"), document, headers, redirect_response);
}

void redirect_response(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    const int domain = context.field(0, ',').to_int();
    log_prov(domain, str("Prov response: ") + body);
    const str number = context.field(1, ',');
    if (number.empty()) return;
    const auto found = pending().find(number.to_int());
    if (found == pending().end()) return;
    const pending_announcement announcement = found->second;
    pending().erase(found);
    // Only an answer that took the call counts as announced; anything else
    // is announced again with the next registration.
    if (status >= 200 && status < 300 && body.find("<fault>") < 0)
        server_cache()[int(announcement.maker)].confirmed[announcement.url] = announcement.name;
}

str redirect_prov_url(prov_server maker, int domain)
{
    const str redirect = ctrl_read_registry(setting::provredirect);
    const str base = redirect.empty() || ctrl_read_registry(setting::provision_domain_name) == "true"
                         ? str("http://") + domain_name(domain)
                         : redirect;
    return maker == provserver::yealink ? base + "/prov/yealink.cfg?rps=1" : base;
}

str redirect_server_name(int domain, prov_server maker, const str& url)
{
    const str name = md5_hex(url).leftstr(20);
    str endpoint;
    str user;
    str password;
    redirect_endpoint(maker, endpoint, user, password);
    announced_servers& servers = server_cache()[int(maker)];
    if (servers.user != user || servers.password != password) {
        servers.confirmed.clear();
        servers.user = user;
        servers.password = password;
    }
    if (servers.confirmed.count(url)) return name;
    redirect_request(domain, maker,
                     method_call(xml_head_utf8, "redirect.addServer",
                                 str::sprintf("<param>\r\n<value>\r\n<string>%m</string>\r\n</value>\r\n</param>\r\n"
                                              "<param>\r\n<value>\r\n<string>%m</string>\r\n</value>\r\n</param>\r\n",
                                              str::make_arg(name), str::make_arg(url))),
                     url);
    return name;
}

void redirect_deregister_mac(int domain, const str& mac)
{
    const prov_server maker = redirect_maker(mac);
    if (maker == provserver::none) return;
    if (maker == provserver::kvir)
        redirect_request(domain, maker, method_call(xml_head, "redirect.deregisterPhone", param(string_value(mac))));
    else
        redirect_request(domain, maker,
                         method_call(xml_head_utf8, "redirect.deRegisterDevice", param(string_value(mac))));
}

void redirect_register_mac(int domain, const str& mac, const str& url)
{
    const prov_server maker = redirect_maker(mac);
    if (maker == provserver::none) return;
    redirect_deregister_mac(domain, mac);
    if (maker == provserver::kvir) {
        redirect_request(domain, maker,
                         method_call(xml_head, "redirect.registerPhone",
                                     param(string_value(mac)) + param(string_value(url))));
        return;
    }
    const str name = redirect_server_name(domain, maker, url);
    redirect_request(domain, maker,
                     method_call(xml_head_utf8, "redirect.registerDevice",
                                 param(string_value(mac)) + param(string_value(name))));
}

void redirect_register_list(int domain, prov_server maker, const str& items, const str& url)
{
    if (maker == provserver::kvir) {
        redirect_request(domain, maker,
                         method_call(xml_head, "redirect.registerPhoneList",
                                     str("<param>\r\n<value><array><data>\r\n") + items +
                                         "</data></array></value>\r\n</param>\r\n" + param(string_value(url))));
        return;
    }
    const str name = redirect_server_name(domain, maker, url);
    redirect_request(domain, maker,
                     method_call(xml_head_utf8, "redirect.registerDevices",
                                 str("<param>\r\n<value>\r\n<array>\r\n<data>\r\n") + items +
                                     "</data>\r\n</array>\r\n</value>\r\n</param>\r\n" + param(string_value(name)) +
                                     param(string_value(str("1")))));
}

void redirect_update_macs(int domain, const str& macs, bool add)
{
    for (int i = 0;; i++) {
        const str item = macs.word(i, str(" ")).to_upper();
        if (item.empty()) break;
        const prov_server maker = redirect_maker(item);
        if (maker == provserver::none) continue;
        if (add) redirect_register_mac(domain, item, redirect_prov_url(maker, domain));
        else redirect_deregister_mac(domain, item);
    }
}

void redirect_register_all()
{
    // Maker, then domain, each ascending: one request per pair.
    std::map<int, std::map<int, str>> items;
    for (int row : macs.select()) {
        const str mac = macs.get(row, macs_col::adr);
        const prov_server maker = redirect_maker(mac);
        if (maker == provserver::none) continue;
        const int domain = account_domain(macs.get(row, macs_col::user).to_int());
        items[int(maker)][domain] += string_value(mac);
    }
    for (const auto& [maker, by_domain] : items)
        for (const auto& [domain, list] : by_domain)
            redirect_register_list(domain, prov_server(maker), list, redirect_prov_url(prov_server(maker), domain));
}
