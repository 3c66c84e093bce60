// Language of the web interface and of prompts as the system settings give
// it. A code that could not name a file (a user may set his own) is passed
// over, so it never reaches a path.
#include "runtime/locale/language.h"

#include "core/string/str.h"
#include "runtime/settings/settings.h"

namespace {

constexpr int language_audio_setting = 165;
constexpr int language_web_setting = 167;
constexpr int max_code_length = 16;

const str english("en");

str setting_or_english(int setting)
{
    str code = ctrl_read_registry(setting);
    return is_language_code(code) ? code : english;
}

} // namespace

bool is_language_code(const str& code)
{
    int n = code.length();
    if (n < 1 || n > max_code_length) return false;
    const unsigned char* bytes = code.peek_bytes();
    for (int i = 0; i < n; i++) {
        unsigned char c = bytes[i];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
        if (!allowed) return false;
    }
    return true;
}

str get_system_web_language()
{
    return setting_or_english(language_web_setting);
}

str get_system_audio_language()
{
    return setting_or_english(language_audio_setting);
}
