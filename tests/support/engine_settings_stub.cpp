// Stands in for the engine's copy of the numbered settings until the engine
// command interface lands. Any thread may read a setting while the test
// changes another.
#include "tests/support/engine_settings_stub.h"

#include <map>
#include <mutex>

#include "engine/engine_settings.h"

namespace {

std::mutex settings_lock;

std::map<int, str>& engine_settings()
{
    static auto* settings = new std::map<int, str>;
    return *settings;
}

} // namespace

str srv_read_registry(int number)
{
    std::lock_guard<std::mutex> guard(settings_lock);
    auto& settings = engine_settings();
    auto it = settings.find(number);
    return it == settings.end() ? str() : str(it->second);
}

void set_engine_setting(int number, const str& value)
{
    std::lock_guard<std::mutex> guard(settings_lock);
    if (value.empty()) engine_settings().erase(number);
    else engine_settings()[number] = value;
}
