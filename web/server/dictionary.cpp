// The dictionary's entries, kept under a lock of their own: pages of any
// thread read them while a reload may replace them.
#include "web/server/dictionary.h"

#include <map>
#include <mutex>

#include "core/string/str.h"

namespace {

std::mutex entries_lock;

// Never destroyed: a page may still be rendered while the process exits.
std::map<str, str>& entries()
{
    static auto* stored = new std::map<str, str>;
    return *stored;
}

str entry_key(const str& file, const str& entry, const str& language)
{
    str key = file;
    key += '\n';
    key += entry;
    key += '\n';
    key += language.empty() ? str("en") : language;
    return key;
}

}  // namespace

str translate(const str& file, const str& entry, const str& language)
{
    const str key = entry_key(file, entry, language);
    std::lock_guard<std::mutex> hold(entries_lock);
    auto it = entries().find(key);
    return it == entries().end() ? str() : it->second.midstr(0);
}

void set_translation(const str& file, const str& entry, const str& language, const str& text)
{
    const str key = entry_key(file, entry, language);
    std::lock_guard<std::mutex> hold(entries_lock);
    entries()[key] = text.midstr(0);
}

void clear_translations()
{
    std::lock_guard<std::mutex> hold(entries_lock);
    entries().clear();
}
