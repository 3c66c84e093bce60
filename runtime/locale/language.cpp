// Language of the web interface and of prompts as the system settings give
// it. A code that could not name a file (a user may set his own) is passed
// over, so it never reaches a path.
#include "runtime/locale/language.h"

#include "core/string/str.h"
#include "runtime/settings/settings.h"

namespace {

constexpr int max_code_length = 16;

const str english("en");

str setting_or_english(setting which)
{
    str code = ctrl_read_registry(which);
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
    return setting_or_english(setting::language_web);
}

str get_system_audio_language()
{
    return setting_or_english(setting::language_audio);
}
