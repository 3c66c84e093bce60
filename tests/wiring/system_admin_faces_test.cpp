// The one list of the faces another system administrator than the super
// administrator may use, against the faces there are: every form action,
// REST resource, JSON action, SOAP request, WebSocket command and CSTA
// request is either listed with how it keeps to his domains or named here
// as the super administrator's alone, and the list names no face that is
// not there. A face added without that
// decision fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "web/forms/form_dispatcher.h"
#include "web/forms/json_actions.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/websocket/websocket_commands.h"
#include "web/soap/csta/csta_dispatch.h"
#include "web/server/system_admin_faces.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

// What only the super administrator may use, by decision.
const std::set<std::string> super_administrator_forms = {"savepnp", "dump", "quickdump"};

struct face_names {
    face_kind kind;
    const char* what;
    std::set<std::string> there;
    std::set<std::string> super_only;
};

std::set<std::string> names_of(const std::vector<const char*>& names)
{
    return std::set<std::string>(names.begin(), names.end());
}

TEST(system_admin_faces, every_face_is_listed_or_the_super_administrators)
{
    std::set<std::string> rest;
    for (const auto& [key, handler] : rest_handlers()) rest.insert(std::string(reinterpret_cast<const char*>(key.peek_bytes()), size_t(key.length())));
    std::set<std::string> csta;
    for (int index = 0; index < csta_request_name_count(); index++) csta.insert(csta_request_name(index));
    const face_names all[] = {
        {face_kind::form_action, "form action", names_of(form_action_keys()), super_administrator_forms},
        {face_kind::rest_resource, "REST resource", rest, {}},
        {face_kind::json_action, "JSON action", names_of(json_action_words()), {}},
        {face_kind::soap_request, "SOAP request", names_of(soap_request_names()), {}},
        {face_kind::websocket_command, "WebSocket command", names_of(websocket_command_names()), {}},
        {face_kind::csta_request, "CSTA request", csta, {}},
    };
    for (const face_names& faces : all) {
        for (const std::string& name : faces.there) {
            const bool listed = system_admin_face_listed(faces.kind, str(name.c_str()));
            const bool super_only = faces.super_only.count(name) != 0;
            EXPECT_TRUE(listed != super_only)
                << faces.what << " " << name
                << (listed ? " is listed and also named the super administrator's"
                           : " is neither listed for the system administrators nor named the super administrator's");
        }
        for (const system_admin_face& face : system_admin_faces()) {
            if (face.kind != faces.kind) continue;
            EXPECT_TRUE(faces.there.count(face.name) != 0) << "the list names the " << faces.what << " " << face.name
                                                           << ", which is not there";
            EXPECT_GT(std::string(face.how).size(), 10u) << faces.what << " " << face.name << " says not how";
        }
    }
}

}  // namespace VANTREL_TEST_FILE_ID
