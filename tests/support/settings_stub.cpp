// Stands in for the numbered settings of the server process until that unit
// lands. Any thread may read a setting while the test changes another.
#include "tests/support/settings_stub.h"

#include <map>
#include <mutex>

namespace {

std::mutex settings_lock;

std::map<int, str>& stored_settings()
{
    static auto* settings = new std::map<int, str>;
    return *settings;
}

} // namespace

str registry_value(int number)
{
    std::lock_guard<std::mutex> guard(settings_lock);
    auto& settings = stored_settings();
    auto it = settings.find(number);
    return it == settings.end() ? str() : str(it->second);
}

void set_registry_value(int number, const str& value)
{
    std::lock_guard<std::mutex> guard(settings_lock);
    stored_settings()[number] = value;
}
