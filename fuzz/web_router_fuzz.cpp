// Fuzz target for the web router's reading of a request: any bytes as the
// request text (request line, headers, body) on a connection without a
// session and without a socket (what it answers is queued and dropped). The
// router must count it once, answer or drop it without a crash or a
// sanitizer report, and leave the connection an HTTP or WebSocket one.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "web/server/connection.h"
#include "web/server/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        init_registry();
        return true;
    }();
    (void)ready;
    mutex_guard control(ctrl_run_mutex);
    http_request connection;
    connection.kind = http_request::http;
    connection.http_version = str("HTTP/1.1");
    const uint64_t before = http_request_count;
    handle_http_request(connection, str(data, int(size)));
    check(http_request_count == before + 1);
    check(connection.kind == http_request::http || connection.kind == http_request::websocket);
    return 0;
}
