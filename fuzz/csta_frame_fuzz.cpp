// Fuzz target for the CSTA frame reader of the web ports: any bytes, split
// at a point the first byte chooses, arrive as two reads of a CSTA
// connection on loopback. Requests reach the services with a lower-case
// name and their eight-byte head; everything written back is whole frames,
// answers to the requests handed on in their order or the
// "invalidSessionID" error; what stays in the input is less than a frame
// unless a frame was refused; and nothing crashes or trips a sanitizer.
#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/run_folder.h"
#include "fuzz/loopback_connection.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "web/server/csta_input.h"
#include "web/server/session.h"

namespace {

std::vector<std::string> handled_ids;

void answer_request(http_request& connection, const str& name, const str& head, const str&, str& reply)
    REQUIRES(ctrl_run_mutex)
{
    check(head.length() == csta_head_bytes);
    check(!name.contains(':'));
    check(name == name.to_lower());
    if (name == "startapplicationsession") {
        const str id = new_session_id();
        http_sessions[id].type = session::user;
        connection.set_session(id);
    }
    reply = csta_frame(head.midstr(4, 4), str("<") + name + str("Response/>"));
    // A name too long for an answer frame gets none.
    if (!reply.empty()) handled_ids.emplace_back(head.get_chars() + 4, 4);
}

void remove_session(const str& id)
{
    http_sessions.erase(id);
}

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    enter_run_folder("vantrel_csta_fuzz");
    init_registry();
    csta_request_hooks.handle_request = answer_request;
    csta_request_hooks.remove_session = remove_session;
}

int frame_length(const std::string& bytes, size_t at)
{
    return (uint8_t(bytes[at + 2]) << 8) | uint8_t(bytes[at + 3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    set_up();
    if (size == 0 || size > 200000) return 0;
    handled_ids.clear();
    std::string written;
    bool whole_frame_left = false;
    {
        loopback_connection peer(http_request::csta);
        const size_t split = 1 + (size - 1) * data[0] / 256;
        const str reads[] = {str(data + 1, int(split - 1)), str(data + split, int(size - split))};
        for (const str& read : reads) {
            http_request* connection = peer.get();
            if (!connection) break;
            connection->input += read;
            read_csta_input(*connection);
        }
        if (http_request* connection = peer.get()) {
            const str& left = connection->input;
            whole_frame_left = left.length() > csta_head_bytes &&
                               left.length() >= ((uint8_t(left[2]) << 8) | uint8_t(left[3]));
        }
        written = peer.written();
    }
    http_sessions.clear();

    // What went back: one frame per answer, each as long as it says.
    size_t at = 0;
    size_t answered = 0;
    bool refused = false;
    while (at < written.size()) {
        check(written.size() - at >= size_t(csta_head_bytes));
        check(written[at] == 0 && written[at + 1] == 0);
        const int length = frame_length(written, at);
        check(length > csta_head_bytes && at + size_t(length) <= written.size());
        const std::string id = written.substr(at + 4, 4);
        const std::string xml = written.substr(at + csta_head_bytes, size_t(length - csta_head_bytes));
        if (xml.find("<CSTAErrorCode") != std::string::npos) {
            check(xml.find("<operation>invalidSessionID</operation>") != std::string::npos);
            refused = true;
        } else {
            check(answered < handled_ids.size());
            check(id == handled_ids[answered]);
            answered++;
        }
        at += size_t(length);
    }
    check(answered == handled_ids.size());
    // Only a refusal leaves whole frames waiting, for the client's next input.
    check(refused || !whole_frame_left);
    return 0;
}
