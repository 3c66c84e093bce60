#include "sip/transaction/user_agent.h"

#include "runtime/settings/engine_settings.h"

namespace {
constexpr int app_ua_setting = 202;
constexpr const char* product_version = "5.4.0a";
}  // namespace

str get_user_agent()
{
    const str name = srv_read_registry(app_ua_setting);
    if (name.empty()) return str::sprintf("Zentu-PBX/%s", str::make_arg(product_version));
    return str::sprintf("%s/%s", str::make_arg(name), str::make_arg(product_version));
}
