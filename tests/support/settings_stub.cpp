// Stands in for the numbered settings in the table tests. Any thread may read
// a setting while the test changes another.
#include "tests/support/settings_stub.h"

#include <map>
#include <mutex>

namespace {

std::mutex settings_lock;
int saves = 0;

std::map<int, str>& setting_names()
{
    static auto* names = new std::map<int, str>;
    return *names;
}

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

str ctrl_read_registry(int number)
{
    return registry_value(number);
}

void ctrl_write_registry(int number, const str& value, bool save)
{
    set_registry_value(number, value);
    std::lock_guard<std::mutex> guard(settings_lock);
    if (save) saves++;
}

int registry_save_count()
{
    std::lock_guard<std::mutex> guard(settings_lock);
    return saves;
}

int registry_index(const str& name)
{
    std::lock_guard<std::mutex> guard(settings_lock);
    for (const auto& [number, setting] : setting_names())
        if (setting.equals_nocase(name)) return number;
    return 280;
}

void set_registry_name(int number, const str& name)
{
    std::lock_guard<std::mutex> guard(settings_lock);
    setting_names()[number] = name;
}
