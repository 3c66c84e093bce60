// Fuzz target for page templates, which administrators upload as stored
// copies, and for the built-in files container. Any template renders without
// a fault and ends, for a session in edit mode too; a container reads without
// a fault, and what it gave packs and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/sync/mutex.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/template_engine.h"
#include "web/templates/web_file_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const str text(data + 1, int(size - 1));
    {
        mutex_guard control(ctrl_run_mutex);
        http_request request;
        // The first byte chooses whether a session exists and its rank and
        // whether it edits the dictionary.
        if (data[0] & 1) {
            request.session_id = str("fuzzsession000000001");
            session& web_session = http_sessions[request.session_id];
            web_session.type = session::session_t((data[0] >> 1) % 5);
            web_session.variables[str("editmode")] = (data[0] & 16) ? str("true") : str();
            web_session.variables[str("x")] = text.leftstr(16);
        }
        render_page(request, text, str("fuzz.htm"));
        http_sessions.clear();
    }

    const std::string container(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> entries;
    if (web_file_container::unpack(container, entries)) {
        std::string packed;
        if (web_file_container::pack(entries, packed)) {
            std::vector<std::pair<std::string, std::string>> again;
            check(web_file_container::unpack(packed, again));
            check(again == entries);
        }
    }
    return 0;
}
