#include "sip/transaction/user_agent.h"

#include "runtime/settings/engine_settings.h"
#include "server/command_line.h"

namespace {
constexpr int app_ua_setting = 202;
}  // namespace

str get_user_agent()
{
    // %S: the version is a C string, which %s would leave out.
    const str name = srv_read_registry(app_ua_setting);
    if (name.empty()) return str::sprintf("Zentu-PBX/%S", str::make_arg(vantrel_version));
    return str::sprintf("%s/%S", str::make_arg(name), str::make_arg(vantrel_version));
}
