// The door opener's request and its outcome; see door_opener.h.
#include "pbx/attendant/door_opener.h"

#include "clients/http_client.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

void door_answered(const str& context, const str&, const str&, int status, const str&, const http_headers&)
{
    door_open_result(context, status);
}

}  // namespace

void open_door(int domain, const str& url, const str& caller_name)
{
    // Anyone who reaches the door extension from outside could otherwise
    // let himself in.
    if (caller_name.empty()) {
        call_log(log_category::APP, 5, domain, str("Door opener: Only a local extension may open the door"));
        return;
    }
    web_get_url(domain, caller_name, url, door_answered);
}

void door_open_result(const str& caller_name, int status)
{
    // The system log only: the call, and with it its domain, may be gone.
    if (!log_enabled(log_category::APP, 5)) return;
    const str text = status >= 200 && status <= 299
                         ? str::sprintf("Door was opened by %s", str::make_arg(caller_name))
                         : str::sprintf("Door opening by %s failed with code %d", str::make_arg(caller_name),
                                        str::make_arg(status));
    log_add_message(log_category::APP, 5, 0, text, str());
}
