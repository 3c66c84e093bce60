#include "sip/transaction/user_agent.h"

#include "runtime/settings/engine_settings.h"
#include "server/command_line.h"

str get_user_agent()
{
    // %S: the version is a C string, which %s would leave out.
    const str name = srv_read_registry(setting::app_ua);
    if (name.empty()) return str::sprintf("vantrel/%S", str::make_arg(vantrel_version));
    return str::sprintf("%s/%S", str::make_arg(name), str::make_arg(vantrel_version));
}
