// Remote set-up of phones and gateways; see device_setup.h.
#include "web/provisioning/device_setup.h"

#include <map>

#include "clients/http_client.h"
#include "core/json/json.h"
#include "core/text/encoding.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/extension_fields.h"
#include "prov/pnp_paths.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "server/dhcp_discovery.h"
#include "server/private_file.h"
#include "web/forms/selected_rows.h"
#include "web/forms/trunk_forms.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/web_file_store.h"

namespace {

const char* const form_type = "Content-Type: application/x-www-form-urlencoded\r\n";
const char* const wallpaper_boundary = "----WebKitFormBoundaryvgAy96Cu3k8LcEa2";

struct setup_request {
    str vendor, mac, ip, domain, extension, url, body, url2, body2, content, cookie;
};

struct target {
    str scheme, address, path;
};

target split(const str& url)
{
    target t;
    split_url(url, t.scheme, t.address, t.path);
    if (t.scheme.empty()) t.scheme = str("http");
    return t;
}

void send(int log_domain, const str& context, const target& t, const char* method, const str& body,
          const str& headers, webclient_callback step) REQUIRES(ctrl_run_mutex)
{
    send_web_request(log_domain, context, t.scheme, t.address, t.path, str(method), body, headers, step);
}

str content_type_line(const str& type)
{
    return str("Content-Type: ") + header_value(type) + "\r\n";
}

str cookie_line(const str& cookie)
{
    return str("Cookie: ") + header_value(cookie) + "\r\n";
}

str field(const str& text, int n)
{
    return text.field(n, ',');
}

void log_setup(int level, int domain, const str& text)
{
    log_add_with_domain(log_category::PROV, level, domain, text);
}

// The device list of the page: learnt devices, domains, accounts.
str device_list(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    str settings;
    for (int i = 0; i < learnt_devices_size(); i++) {
        const mac_info* device = learnt_device(i);
        if (!settings.empty()) settings += ",";
        settings += str::sprintf("{\"vendor\":%j,\"mac\":%j,\"ip\":%j}", str::make_arg(device->vendor),
                                 str::make_arg(format_mac(device->mac)), str::make_arg(ip_to_text(device->ip, true)));
    }
    const domain_reader reader = rest_reader(connection);
    str domain_list;
    for (int row : reader.domains()) {
        if (!domain_list.empty()) domain_list += ",";
        domain_list += str::sprintf("{\"id\":%d,\"name\":%j}", str::make_arg(row),
                                    str::make_arg(domains.get(row, domains_col::name)));
    }
    str user_list;
    for (int row : reader.accounts()) {
        if (!user_list.empty()) user_list += ",";
        user_list += str::sprintf("{\"id\":%d,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%d}",
                                  str::make_arg(row), str::make_arg(account_name(row)),
                                  str::make_arg(account_display_name(row)), str::make_arg(users.get(row, users_col::type)),
                                  str::make_arg(users.get(row, users_col::domain).to_int()));
    }
    return str::sprintf("{\"settings\":[%s],\"domains\":[%s],\"users\":[%s]}", str::make_arg(settings),
                        str::make_arg(domain_list), str::make_arg(user_list));
}

// Whether the domain and account a set-up names are the caller's to reach:
// an account that is not there and one of a domain hidden from him are
// answered alike, before any of it is written or any device is asked.
bool setup_in_reach(const domain_reader& reader, const str& raw_body) REQUIRES(ctrl_run_mutex)
{
    const json parsed(raw_body);
    const int domain = parsed.member_string(str("domain")).to_int();
    const int account = parsed.member_string(str("extension")).to_int();
    if (domain != 0 && (!domains.exists(domain) || !reader.reaches_domain(domain))) return false;
    return account <= 0 || (users.exists(account) && reader.reaches_account(account));
}

// The image bytes of the domain's own 480x272 logo; empty without one.
str domain_logo(const str& domain) REQUIRES(ctrl_run_mutex)
{
    for (int row : images.select(images_col::domain, domain, images_col::category, str("logo"), images_col::resolution,
                                 str("480x272")))
        if (images.get(row, images_col::user).empty()) return images.get(row, images_col::content);
    return str();
}

// The gateway's configuration from its template, kept among the generated
// files; the template name must be a plain file name of the web files.
str render_gateway_file(const setup_request& request, const std::map<str, str>& variables)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = request.domain.to_int();
    const str name = field(request.body, 0);
    str text;
    if (is_safe_file_name(name) && !name.contains('/') && !name.contains('\\')) {
        str stamp;
        text = get_web_file(name, stamp, 0, 0);
    } else {
        log_setup(4, domain, str::sprintf("Gateway template name %s refused", str::make_arg(name)));
    }
    const str config = replace_variables(text, variables);
    const str folder = domain_name(domain);
    if (is_safe_file_name(name) && !name.contains('/') && !name.contains('\\') && is_safe_file_name(folder)) {
        const str path = str::sprintf("generated/%s/gen%s", str::make_arg(folder), str::make_arg(name));
        // The configuration may carry the gateway's credentials.
        if (!write_private_file(config, path))
            log_setup(3, domain, str::sprintf("Could not write the gateway file %s", str::make_arg(path)));
    }
    return config;
}

str multipart_boundary(const str& content_type)
{
    return content_type.field(1, ';').field(1, '=');
}

void setup_patton(http_request& connection, const setup_request& request, const str& base_headers)
    REQUIRES(ctrl_run_mutex)
{
    const bool fixed = field(request.ip, 3) == "static";
    const str address = fixed ? field(request.ip, 0) : request.ip;
    create_gateway_trunk(get_session(connection.session_id), str("Patton-") + request.mac,
                         request.extension.to_int(), request.domain.to_int(), address);
    std::map<str, str> variables;
    variables[str("pbx-ip")] = field(request.body, 1).field(0, ':');
    variables[str("pbx-port")] = ctrl_read_registry(setting::ip_sip_udp_port);
    const int lines = field(request.body, 3).to_int();
    const int routed = field(request.body, 2).to_int();
    for (int i = 1; i <= lines; i++) {
        variables[str("fxoline") + str(i, 1)] =
            i <= routed ? str::sprintf("route call %d dest-interface IF_FXO_%d", str::make_arg(i), str::make_arg(i))
                        : str();
    }
    variables[str("dhcp-or-static-ip")] = fixed ? address : str("dhcp");
    variables[str("static-mask")] = fixed ? field(request.ip, 1) : str();
    variables[str("static-gateway-line1")] = fixed ? str("context ip router") : str();
    // The default route as a whole command: every destination (0.0.0.0
    // with mask 0.0.0.0) through the gateway given, metric 0.
    variables[str("static-gateway-line2")] =
        fixed ? str::sprintf("route 0.0.0.0 0.0.0.0 %s 0", str::make_arg(field(request.ip, 2))) : str();
    const str config = render_gateway_file(request, variables);
    const str boundary = multipart_boundary(request.content);
    const str context = str::sprintf("%s,%s,%s", str::make_arg(request.url2), str::make_arg(request.cookie),
                                     str::make_arg(request.domain));
    send(request.domain.to_int(), context, split(request.url), "POST",
         request.body2 + config + "\r\n--" + boundary + "--\r\n", base_headers + basic_authorization(request.cookie),
         patton_continue);
}

void setup_audiocodes(http_request& connection, const setup_request& request, const str& raw_body)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = request.domain.to_int();
    if (request.body == "Login") {
        send(domain, raw_body, split(request.url), "POST", request.body2,
             content_type_line(request.content) + cookie_line(request.cookie), report_setup_answer);
        return;
    }
    create_gateway_trunk(get_session(connection.session_id), str("AudioCodes-") + request.mac,
                         request.extension.to_int(), domain, field(request.ip, 0));
    std::map<str, str> variables;
    variables[str("pbx-ip")] = field(request.body, 1).field(0, ':');
    variables[str("pbx-port")] = ctrl_read_registry(setting::ip_sip_udp_port);
    const str config = render_gateway_file(request, variables);
    const str boundary = multipart_boundary(field(request.content, 1));
    const str tail = str::sprintf(
        "\r\n--%s\r\nContent-Disposition: form-data; name=\"Submit\"\r\n\r\nLoad INI File\r\n--%s--\r\n",
        str::make_arg(boundary), str::make_arg(boundary));
    send(domain, str(), split(request.url), "POST", field(request.body, 2),
         content_type_line(field(request.content, 0)) + cookie_line(field(request.cookie, 0)), audiocodes_continue);
    const target upload = split(request.url2);
    const str context = str::sprintf("http://%s/Restart,%s,%s", str::make_arg(upload.address),
                                     str::make_arg(field(request.cookie, 1)), str::make_arg(request.domain));
    send(domain, context, upload, "POST", request.body2 + config + tail,
         content_type_line(field(request.content, 1)) + cookie_line(field(request.cookie, 1)), audiocodes_continue);
}

void run_setup(http_request& connection, const str& raw_body) REQUIRES(ctrl_run_mutex)
{
    const json parsed(raw_body);
    setup_request request;
    request.vendor = parsed.member_string(str("vendor"));
    request.mac = parsed.member_string(str("mac"));
    request.ip = parsed.member_string(str("ip"));
    request.domain = parsed.member_string(str("domain"));
    request.extension = parsed.member_string(str("extension"));
    request.url = parsed.member_string(str("url"));
    request.body = parsed.member_string(str("body"));
    request.url2 = parsed.member_string(str("url2"));
    request.body2 = parsed.member_string(str("body2"));
    request.content = parsed.member_string(str("content"));
    request.cookie = parsed.member_string(str("cookie"));
    if (request.mac.empty()) return;
    const str& vendor = request.vendor;
    const bool gateway = vendor == "Patton" || vendor == "AudioCodes";
    if (!gateway) {
        const int account = request.extension.to_int();
        if (account > 0 && set_extension_value(account, extensions_col::mac, request.mac)) {
            int minutes = ctrl_read_registry(setting::pnp_duration).to_int();
            if (minutes < 1) minutes = 10;
            open_for_pnp(account, minutes, rest_domain_requester(connection, account_domain(account)));
        }
    }
    const int domain = request.domain.to_int();
    const str base = content_type_line(request.content);
    const target first = split(request.url);
    const str follow = str::sprintf("%s,%s,%s", str::make_arg(request.url2), str::make_arg(request.body2),
                                    str::make_arg(request.domain));
    const bool get = request.body == "GET";
    if (vendor == "Yealink") {
        send(domain, follow, first, "POST", request.body, base + cookie_line(request.cookie), yealink_continue);
    } else if (vendor == "kvir") {
        send(domain, follow, first, "POST", request.body, base, kvir_continue);
    } else if (vendor == "Grandstream") {
        if (get) {
            send(domain, follow, first, "GET", str(),
                 base + str::sprintf("Cookie: \"%s\" type=admin; Version=\"1\"; Max-Age=900; "
                                     "iconized_tooltipdiv=true; Mainpage=maintenance; Subpage=upgrade\r\n",
                                     str::make_arg(header_value(request.cookie))),
                 grandstream_get_continue);
        } else {
            send(domain, follow + "," + raw_body, first, "POST", request.body, base, grandstream_login_continue);
        }
    } else if (vendor == "Polycom") {
        const str credentials = basic_authorization(request.cookie);
        const str headers = base + credentials + "Cookie: Authorization=" + credentials.midstr(15);
        if (get) send(domain, raw_body, first, "GET", str(), headers, report_setup_answer);
        else send(domain, follow, first, "POST", request.body, headers, polycom_continue);
    } else if (vendor == "Cisco-SPA" || vendor == "Linksys") {
        if (get) send(domain, raw_body, first, "GET", str(), base, report_setup_answer);
        else send(domain, follow, first, "POST", request.body, base, cisco_spa_continue);
    } else if (vendor == "Cisco-ATA") {
        if (request.body2 == "Login") send(domain, raw_body, first, "POST", request.body, base, report_setup_answer);
        else if (request.body2 == "GET") send(domain, raw_body, first, "GET", str(), base, report_setup_answer);
        else send(domain, follow, first, "POST", request.body, base, cisco_ata_continue);
    } else if (gateway && get) {
        // As with the phones, the word GET only reads the device's page:
        // no configuration is sent and no trunk is made.
        const str credentials = vendor == "Patton" ? basic_authorization(request.cookie)
                                                   : cookie_line(field(request.cookie, 0));
        send(domain, raw_body, first, "GET", str(), credentials, report_setup_answer);
    } else if (vendor == "Patton") {
        setup_patton(connection, request, base);
    } else if (vendor == "AudioCodes") {
        setup_audiocodes(connection, request, raw_body);
    }
}

// The follow-up address of a context: comma field 0, split.
target follow_up(const str& context)
{
    return split(field(context, 0));
}

str set_cookie(const http_headers& headers)
{
    return header_value(get_http_header(str("Set-Cookie"), headers));
}

// What the page says when a request never got an answer; the client's
// failures come with these statuses and neither body nor headers.
const char* failure_words(int status)
{
    switch (status) {
    case 404:
        return "the device's name could not be looked up";
    case 408:
        return "the device did not answer in time";
    case 500:
        return "the connection closed before an answer, or the address is one of this server's own listening "
               "ports, to which nothing is sent";
    case 503:
        return "the device's certificate did not pass the check";
    case 525:
        return "the device does not speak TLS on that port: it answered in plain text";
    }
    return nullptr;
}

// A step whose request failed goes no further: the next form would go to a
// device that never took the last one. Either way the administrators' pages
// hear of it with the address as the page typed it, so that the page that
// sent the set-up says whether it reached the device, and why not.
bool setup_step_failed(int domain, const str& address, int status, const str& body, const http_headers& headers)
    REQUIRES(ctrl_run_mutex)
{
    const char* words = body.empty() && headers.empty() ? failure_words(status) : nullptr;
    if (words == nullptr) {
        push_websocket_text(
            str::sprintf("{\"setup_address\":%j,\"reached\":true,\"status\":%d}", str::make_arg(address),
                         str::make_arg(status)));
        return false;
    }
    const str reason(words);
    log_setup(4, domain, str::sprintf("Remote set-up of %s stopped: %s", str::make_arg(address), str::make_arg(reason)));
    push_websocket_text(str::sprintf("{\"setup_address\":%j,\"reached\":false,\"reason\":%j}",
                                     str::make_arg(address), str::make_arg(reason)));
    return true;
}

}  // namespace

str header_value(const str& value)
{
    str clean;
    for (int i = 0; i < value.length(); i++) {
        const char c = value[i];
        if (c != '\r' && c != '\n' && c != '\0') clean += c;
    }
    return clean;
}

str basic_authorization(const str& credentials)
{
    return str("Authorization: Basic ") + base64_encode(credentials, 2147483647) + "\r\n";
}

namespace {

// Why the set-up a body asks for would do nothing at all: without a phone
// address (mac) it neither binds a phone to an account nor reaches a
// device. Empty when it can go ahead.
str setup_body_refusal(const str& body)
{
    if (json(body).member_string(str("mac")).empty()) return str("names no phone address (mac); nothing was set up");
    return str();
}

}  // namespace

void setup_phones(http_request& connection, const str& method, const str& body)
{
    if (!authorize_system_admin(connection)) {
        rest_refuse(connection);
        return;
    }
    if (method == "GET") {
        rest_reply(connection, device_list(connection));
        return;
    }
    if (method == "POST" || method == "PUT") {
        if (!setup_in_reach(rest_reader(connection), body)) {
            log_setup(4, 0, str("Phone set-up refused: it names no domain or account in the caller's reach"));
            rest_changed_nothing(connection, rest_unchanged::no_such,
                                 str("no such domain or account; nothing was set up"));
            return;
        }
        // A set-up that would send nothing is no success.
        const str refusal = setup_body_refusal(body);
        if (!refusal.empty()) {
            log_setup(4, 0, str::sprintf("Phone set-up refused: it %s", str::make_arg(refusal)));
            rest_changed_nothing(connection, rest_unchanged::bad_value, str("the set-up ") + refusal);
            return;
        }
        // The page gets its answer before any device has answered.
        rest_reply(connection, str("{}"));
        run_setup(connection, body);
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}

void yealink_continue(const str& context, const str& address, const str&, int status, const str& body,
                      const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    const str cookie = set_cookie(headers);
    str form = str(form_type);
    str multipart = str("Content-Type: multipart/form-data; boundary=") + wallpaper_boundary + "\r\n";
    if (!cookie.empty()) {
        form += cookie_line(cookie);
        multipart += cookie_line(cookie);
    }
    if (context.empty()) return;
    const target next = follow_up(context);
    const int domain = field(context, 2).to_int();
    const str upload = str("--") + wallpaper_boundary +
                       "\r\nContent-Disposition: form-data; name=\"nameUploadWallpaper\"; "
                       "filename=\"480x272.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                       domain_logo(field(context, 2)) + "\r\n--" + wallpaper_boundary + "--\r\n";
    send(domain, str(), {next.scheme, next.address, str("/servlet?p=settings-preference&q=uploadWallpaper")}, "POST",
         upload, multipart, yealink_continue);
    send(domain, str(), next, "POST", field(context, 1), form, yealink_continue);
}

void kvir_continue(const str& context, const str& address, const str&, int status, const str& body,
                   const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    if (context.empty()) return;
    for (int i = 0; i < 3; i++)
        send(field(context, 2).to_int(), str(), follow_up(context), "POST", field(context, 1), str(form_type),
             kvir_continue);
}

void grandstream_get_continue(const str& context, const str& address, const str&, int status, const str& body,
                              const http_headers& headers)
{
    if (setup_step_failed(field(context, 1).to_int(), address, status, body, headers)) return;
    const str cookie = set_cookie(headers);
    str lines = str(form_type);
    if (!cookie.empty())
        lines += str::sprintf("Cookie: %s type=admin; Version=\"1\"; Max-Age=900; iconized_tooltipdiv=true; "
                              "Mainpage=maintenance; Subpage=upgrade\r\n",
                              str::make_arg(cookie));
    if (context.empty()) return;
    const target next = follow_up(context);
    const int domain = field(context, 1).to_int();
    send(domain, str(), next, "GET", str(), lines, grandstream_get_continue);
    for (const char* action : {"needapply", "reboot"})
        send(domain, str(),
             split(str::sprintf("http://%s/manager?action=%S", str::make_arg(next.address), str::make_arg(action))),
             "GET", str(), lines, grandstream_get_continue);
}

void grandstream_login_continue(const str& context, const str& address, const str&, int status, const str& body,
                                const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    if (context.empty()) return;
    const json answer(body);
    if (answer.member_string(str("response")) != "success") {
        report_setup_answer(context.fields_from(3, ','), str(), str(), 0, str(), http_headers());
        return;
    }
    const str sid = answer.member_object(str("body")).member_string(str("sid"));
    const target next = follow_up(context);
    const int domain = field(context, 2).to_int();
    send(domain, str(), next, "POST", field(context, 1) + "&sid=" + sid, str(form_type), grandstream_login_continue);
    send(domain, str(), split(str::sprintf("http://%s/cgi-bin/api-sys_operation", str::make_arg(next.address))),
         "POST", str("request=REBOOT&sid=") + sid, str(form_type), grandstream_login_continue);
}

void polycom_continue(const str& context, const str& address, const str&, int status, const str& body,
                      const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    if (context.empty()) return;
    const str credentials = basic_authorization(field(context, 1));
    send(field(context, 2).to_int(), str(), follow_up(context), "POST", str(),
         str(form_type) + credentials + "Cookie: Authorization=" + credentials.midstr(15), polycom_continue);
}

void cisco_spa_continue(const str& context, const str& address, const str&, int status, const str& body,
                        const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    if (context.empty()) return;
    send(field(context, 2).to_int(), str(), follow_up(context), "GET", str(), str(form_type), cisco_spa_continue);
}

void cisco_ata_continue(const str& context, const str& address, const str&, int status, const str& body,
                        const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    if (context.empty()) return;
    send(field(context, 2).to_int(), str(), follow_up(context), "GET", str(), str(form_type), cisco_ata_continue);
}

void patton_continue(const str& context, const str& address, const str&, int status, const str& body,
                     const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    if (context.empty()) return;
    send(field(context, 2).to_int(), str(), follow_up(context), "GET", str(), basic_authorization(field(context, 1)),
         patton_continue);
}

void audiocodes_continue(const str& context, const str& address, const str&, int status, const str& body,
                         const http_headers& headers)
{
    if (setup_step_failed(field(context, 2).to_int(), address, status, body, headers)) return;
    if (context.empty()) return;
    send(field(context, 2).to_int(), str(), follow_up(context), "GET", str(), cookie_line(field(context, 1)),
         audiocodes_continue);
}

void report_setup_answer(const str& context, const str& address, const str&, int status, const str& body,
                         const http_headers& headers)
{
    if (setup_step_failed(0, address, status, body, headers)) return;
    push_websocket_text(
        str::sprintf("{\"response\":%j,\"data\":%j}", str::make_arg(context), str::make_arg(body)));
}

void create_gateway_trunk(session& web_session, const str& name, int extension, int domain, const str& address)
{
    if (!trunk_form_hooks.save_trunk) return;
    std::map<str, str> form;
    form[str("addtrunk")] = str("Create");
    form[str("dial_extension")] = account_name(extension);
    form[str("hf")] = str("{ext}");
    form[str("hpr")] = str("{if clip true}id{fi clip true}");
    form[str("hrpi")] = str("{from}");
    form[str("hru")] = str("{request-uri}");
    form[str("ht")] = str("{request-uri}");
    form[str("name")] = name;
    form[str("outbound_proxy")] = address.field(0, ':');
    for (const char* empty : {"pass1", "pass2", "reg_account", "reg_display", "reg_registrar", "reg_user",
                              "remote_party"})
        form[str(empty)] = str();
    form[str("type")] = str("gateway");
    const auto previous = web_session.variables.find(str("domain"));
    const bool had = previous != web_session.variables.end();
    const str before = had ? previous->second : str();
    web_session.variables[str("domain")] = str(domain, 1);
    trunk_form_hooks.save_trunk(web_session, form);
    if (had) web_session.variables[str("domain")] = before;
    else web_session.variables.erase(str("domain"));
}
