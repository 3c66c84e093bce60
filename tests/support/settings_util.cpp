// Settings for tests that run without the server.
#include "tests/support/settings_util.h"

#include <atomic>
#include <vector>

#include "runtime/settings/settings.h"

namespace {

std::atomic<int> saves{0};

bool count_save()
{
    saves++;
    return true;
}

// Installed when a test program starts, so that no write in a test reaches a
// real settings file.
const bool counting_installed = [] {
    setting_write_hooks.save = count_save;
    return true;
}();

}  // namespace

void set_registry_value(setting which, const str& value)
{
    std::vector<str> values(registry_count);
    copy_registry_values(values.data());
    values[number_of(which)] = value;
    store_registry_values(values.data());
}

int registry_save_count()
{
    return counting_installed ? saves.load() : 0;
}
