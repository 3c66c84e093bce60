// The request table of the CSTA services and their installation.
#include "web/soap/csta/csta_dispatch.h"

#include <map>

#include "runtime/sync/boundary.h"
#include "web/server/connection.h"
#include "web/server/csta_input.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/server/system_admin_faces.h"
#include "web/soap/csta/csta_call_control.h"
#include "web/soap/csta/csta_device_queries.h"
#include "web/soap/csta/csta_features.h"
#include "web/soap/csta/csta_monitors.h"
#include "web/soap/csta/csta_person_state.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"

namespace {

using csta_handler = void (*)(csta_request&);

struct csta_entry {
    const char* name;
    csta_handler handler;
};

const csta_entry request_table[] = {
    {"startapplicationsession", csta_start_application_session},
    {"stopapplicationsession", csta_stop_application_session},
    {"resetapplicationsessiontimer", csta_reset_application_session_timer},
    {"getswitchingfunctioncaps", csta_get_switching_function_caps},
    {"getlogicaldeviceinformation", csta_get_logical_device_information},
    {"getcstafeatures", csta_get_csta_features},
    {"snapshotdevice", csta_snapshot_device},
    {"getswitchingfunctiondevices", csta_get_switching_function_devices},
    {"monitorstart", csta_monitor_start},
    {"monitorstop", csta_monitor_stop},
    {"alternatecall", csta_alternate_call},
    {"answercall", csta_answer_call},
    {"clearconnection", csta_clear_connection},
    {"holdcall", csta_hold_call},
    {"retrievecall", csta_retrieve_call},
    {"reconnectcall", csta_reconnect_call},
    {"consultationcall", csta_consultation_call},
    {"deflectcall", csta_deflect_call},
    {"generatedigits", csta_generate_digits},
    {"makecall", csta_make_call},
    {"singlesteptransfercall", csta_single_step_transfer_call},
    {"transfercall", csta_transfer_call},
    {"directedpickupcall", csta_directed_pickup_call},
    {"getagentstate", csta_get_agent_state},
    {"getpresencestate", csta_get_presence_state},
    {"getmessagewaitingindicator", csta_get_mwi},
    {"setmessagewaitingindicator", csta_set_mwi},
    {"getdonotdisturb", csta_get_dnd},
    {"setdonotdisturb", csta_set_dnd},
    {"getforwarding", csta_get_forwarding},
    {"setforwarding", csta_set_forwarding},
};
constexpr int request_count = int(sizeof(request_table) / sizeof(request_table[0]));

const std::map<str, csta_handler>& handlers()
{
    static const std::map<str, csta_handler>& table = *[] {
        auto* built = new std::map<str, csta_handler>;
        for (const csta_entry& entry : request_table) (*built)[str(entry.name)] = entry.handler;
        return built;
    }();
    return table;
}

}  // namespace

int csta_request_name_count()
{
    return request_count;
}

const char* csta_request_name(int index)
{
    return index >= 0 && index < request_count ? request_table[index].name : "";
}

void csta_not_supported(csta_request& request)
{
    request.answer_error(csta::service_not_supported);
}

void csta_handle_request(http_request& connection, const str& name, const str& head, const str& body, str& reply)
{
    const int domain = connection.domain;
    csta_request request{connection, head, body, str(), str()};
    const auto found = handlers().find(name);
    // A request nobody listed for the other system administrators is the
    // super administrator's.
    if (found != handlers().end() && session_exists(connection.session_id) &&
        get_session(connection.session_id).type == session::system_admin &&
        !system_admin_face_listed(face_kind::csta_request, name)) {
        request.answer_error(csta::privilege_violation);
        log_web(4, domain, str::sprintf("CSTA request %s refused: only the super administrator may use it",
                                        str::make_arg(name)));
    } else if (found == handlers().end()) {
        csta_not_supported(request);
        log_web(6, domain, str::sprintf("Unsupported CSTA request %s", str::make_arg(name)));
    } else {
        found->second(request);
    }
    reply = request.answer;
    if (name == "getswitchingfunctiondevices" && !reply.empty())
        reply += csta_send_switching_function_devices(request.cross_ref_id, request.connection);
}

void register_csta_services()
{
    install_boundary(csta_request_hooks, {.handle_request = csta_handle_request,
                                          .open_trusted_session = csta_open_trusted_session,
                                          .remove_session = csta_remove_session});
}
