// The software update and local address resources.
#include "web/rest/update_resources.h"

#include "admin/update/software_update.h"
#include "core/json/json.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/settings.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// Any public address the default route leads to; nothing is sent to it.
const char* const public_destination = "8.8.8.8";

str local_address(const str& element)
{
    const str destination = parse_ip_address(str(is_ipv4_text(element) ? element : str(public_destination)));
    const str local = get_ip_adr(destination);
    return ip_to_text(local, true);
}

}  // namespace

void rest_system_swupdate(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method == "GET") {
        connection.send_response_nocache(200, str("Ok"), str("text/html"), update_progress_json());
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        // What replaces the program's files is the super administrator's
        // decision alone.
        if (!rest_caller_is_super(connection)) {
            rest_refuse(connection);
            return;
        }
        request_software_update(json(call.body).member_string(str("url")));
        rest_reply(connection, str("true"));
        return;
    }
    rest_unsupported(connection, "software update", true);
}

void rest_system_getip(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method == "GET") {
        const str address = local_address(call.args[0]);
        const str port = ctrl_read_registry(setting::ip_http_port);
        rest_reply(connection, port.to_int() == 80
                                   ? str::sprintf("{\"localip\":\"%s\"}", str::make_arg(address))
                                   : str::sprintf("{\"localip\":\"%s:%s\"}", str::make_arg(address),
                                                  str::make_arg(port)));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}
