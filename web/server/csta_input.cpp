// The CSTA frame reader of the web ports: frames cut from a CSTA connection's
// input, the session gate with its "invalidSessionID" answer, and the hand-off
// of each request to the CSTA services by name.
#include "web/server/csta_input.h"

#include <cstdint>

#include "core/string/xml_escape.h"
#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "web/server/connection.h"
#include "web/server/csta_names.h"
#include "web/server/request_guards.h"
#include "web/server/session.h"

namespace {

constexpr int max_frame_bytes = 0xFFFF;

int frame_length(const str& input)
{
    return (uint8_t(input[2]) << 8) | uint8_t(input[3]);
}

}  // namespace

csta_request_duties csta_request_hooks;
VANTREL_BOUNDARY(csta_request_hooks, handle_request, open_trusted_session, remove_session)

str csta_frame(const str& invoke_id, const str& xml)
{
    const int64_t length = int64_t(xml.length()) + invoke_id.length() + 4;
    if (length > max_frame_bytes) return str();
    str frame(char(0), 2);
    frame += char(length >> 8);
    frame += char(length & 0xFF);
    frame += invoke_id;
    frame += xml;
    return frame;
}

str csta_error_xml(const str& code)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><CSTAErrorCode xmlns=\"%S\"><operation>%s"
                        "</operation></CSTAErrorCode>",
                        str::make_arg(csta::ns_ed4), str::make_arg(xml_escape(code)));
}

str csta_error_response(const str& head, const str& code)
{
    return csta_frame(head.midstr(4, 4), csta_error_xml(code));
}

void read_csta_input(http_request& connection)
{
    const int32_t id = connection.id;
    for (;;) {
        const auto found = http_requests.find(id);
        if (found == http_requests.end()) return;
        http_request& request = found->second;
        // A head alone carries no request; the frame is looked at once more.
        if (request.input.length() <= csta_head_bytes) return;
        const int length = frame_length(request.input);
        if (length < csta_head_bytes) {
            // Shorter than its own head: no frame boundary can be found after
            // it, and a length of 0 would never consume a byte.
            log_web(5, request.domain,
                     str::sprintf("CSTA: Frame length %d on connection %d, connection closed", str::make_arg(length),
                                  str::make_arg(int(id))));
            request.input.clear();
            delete_connection(id);
            return;
        }
        if (request.input.length() < length) return;
        const str head = request.input.leftstr(csta_head_bytes);
        const xml_tree document(request.input.midstr(csta_head_bytes, length - csta_head_bytes), true);
        request.input = request.input.midstr(length);
        const str name = strip_ns_prefix(document.get_name()).to_lower();

        if (name != "startapplicationsession" && !session_exists(request.session_id)) {
            str user, domain;
            if (!is_trusted_csta_client(request.conn.get_peer(), user, domain)) {
                // The frames behind it wait for the client's next input.
                request.send(csta_error_response(head, str("invalidSessionID")));
                return;
            }
            if (!csta_request_hooks.open_trusted_session) {
                delete_connection(id);
                return;
            }
            csta_request_hooks.open_trusted_session(user, domain, request);
            if (http_requests.find(id) == http_requests.end()) return;
        }
        if (!csta_request_hooks.handle_request) {
            // Nothing here could answer the client.
            delete_connection(id);
            return;
        }
        log_web(8, request.domain, str::sprintf("CSTA: Processing %s", str::make_arg(name)));
        str reply;
        csta_request_hooks.handle_request(request, name, head, document.get_body(), reply);
        const auto still = http_requests.find(id);
        if (still == http_requests.end()) return;
        if (!reply.empty()) still->second.send(reply);
    }
}
