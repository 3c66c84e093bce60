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

#include "db/table_by_name.h"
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

// The dispatchers of REST and of the forms find the row an entry names
// before its handler runs; an entry naming a table that is not there, or a
// place its dispatcher cannot read, would let the row through unasked.
TEST(system_admin_faces, a_row_an_entry_names_is_found_by_its_dispatcher)
{
    int named = 0;
    for (const system_admin_face& face : system_admin_faces()) {
        if (face.row == nullptr) continue;
        named++;
        EXPECT_EQ(face.keeping, domain_keeping::row_reach) << face.name;
        EXPECT_TRUE(face.kind == face_kind::rest_resource || face.kind == face_kind::form_action) << face.name;
        std::string tables = face.row->tables;
        EXPECT_EQ(face.row->table_at != nullptr, tables.find('=') != std::string::npos) << face.name;
        for (size_t at = 0; at <= tables.size();) {
            size_t end = tables.find(',', at);
            if (end == std::string::npos) end = tables.size();
            std::string table_name = tables.substr(at, end - at);
            if (const size_t equals = table_name.find('='); equals != std::string::npos)
                table_name = table_name.substr(equals + 1);
            EXPECT_NE(find_stored_table(str(table_name.c_str())), nullptr) << face.name << ": " << table_name;
            at = end + 1;
        }
        if (face.kind == face_kind::rest_resource) {
            EXPECT_TRUE(str(face.row->id_at).is_number()) << face.name;
            if (face.row->table_at != nullptr) {
                EXPECT_TRUE(str(face.row->table_at).is_number()) << face.name;
            }
        }
    }
    EXPECT_GE(named, 6);
}

}  // namespace VANTREL_TEST_FILE_ID
