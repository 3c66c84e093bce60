#include "tests/support/click_to_dial_stand_in.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/click_to_dial.h"
#include "runtime/log/log.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"

namespace {

timeout& remote_call_poll = *new timeout;
constexpr int remote_call_poll_ms = 200;

void poll_remote_call() REQUIRES(ctrl_run_mutex)
{
    std::ifstream request("remote-call.txt");
    if (request) {
        std::string account_name;
        std::string destination;
        request >> account_name >> destination;
        request.close();
        std::remove("remote-call.txt");
        const int domain = find_domain(str("pbx.example.test"));
        const str name(account_name.c_str());
        const str id = start_c2d_call(find_account(domain, name), name, str(destination.c_str()));
        call_log(log_category::APP, 5, 0, str("remote call started ") + id);
    }
    remote_call_poll.callback(http_thread_queue, rtimestamp::ms2ticks(remote_call_poll_ms),
                              callback_argument(poll_remote_call));
}

}  // namespace

void install_click_to_dial_stand_in()
{
    remote_call_poll.callback(http_thread_queue, rtimestamp::ms2ticks(remote_call_poll_ms),
                              callback_argument(poll_remote_call));
}
