// Greeting, name, ringback and picture files; see greeting_files.h.
#include "pbx/voicemail/greeting_files.h"

#include <algorithm>

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/post_control.h"
#include "crypto/constant_time.h"
#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/audio/wav_format.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/log/log.h"

namespace {

std::vector<str> listed_greetings(int account) REQUIRES(ctrl_run_mutex)
{
    std::vector<str> items;
    const str list = get_extension_value(account, extensions_col::personal_greetings);
    int start = -1;
    for (int i = 0; i <= list.length(); i++) {
        const bool blank = i == list.length() || list[i] == ' ';
        if (!blank && start < 0) start = i;
        if (blank && start >= 0) {
            items.push_back(list.midstr(start, i - start));
            start = -1;
        }
    }
    return items;
}

bool greeting_listed(int account, const str& number) REQUIRES(ctrl_run_mutex)
{
    const std::vector<str> items = listed_greetings(account);
    return std::find(items.begin(), items.end(), number) != items.end();
}

str existing(const str& file)
{
    if (file.empty() || !file_exists(file) || file_size(file) <= 0) return str();
    return file;
}

// The engine keeps played files in its cache: a replaced or deleted file
// must not go on sounding as it was.
void forget_cached(const str& file)
{
    send_delete_file(file, true);
}

enum class upload_outcome { ignored, stored, failed };

upload_outcome store_upload(const str& data, const str& file)
{
    if (!is_playable_wav_image(data)) return upload_outcome::ignored;
    // A failed write leaves the old file as it was, and the columns that
    // would name the new one stay as they are.
    if (!write_whole_file(data, file)) {
        log_add_message(log_category::GENERAL, 3, 0,
                        str::sprintf("Could not write the uploaded file %s", str::make_arg(file)), str());
        return upload_outcome::failed;
    }
    forget_cached(file);
    return upload_outcome::stored;
}

}  // namespace

str ringback_recording_file(int account)
{
    return str::sprintf("recordings/ringback%d.wav", str::make_arg(account));
}

bool greeting_kind(const str& kind, str& number)
{
    if (kind.leftstr(8) != "personal") return false;
    number = kind.midstr(8);
    // Digits only: a blank or a sign would end up in the file's name and in
    // the list of greetings as a different number.
    if (number.empty()) return false;
    for (int i = 0; i < number.length(); i++)
        if (number[i] < '0' || number[i] > '9') return false;
    return true;
}

str greeting_wav_file(int account, const str& kind)
{
    if (!is_extension(account)) return str();
    str number;
    if (greeting_kind(kind, number)) return personal_greeting_file(account, number);
    if (kind == "name") return name_recording_file(account);
    if (kind == "ringback") return ringback_recording_file(account);
    return str();
}

str greeting_wav_existing(int account, const str& kind)
{
    str number;
    if (greeting_kind(kind, number) && !greeting_listed(account, number)) return str();
    return existing(greeting_wav_file(account, kind));
}

str greeting_wav_html(int account, const str& kind, const str& page, const str& token, const str& delete_label)
{
    if (greeting_wav_existing(account, kind).empty()) return str();
    return str::sprintf("<a href=\"playback.wav?file=%s\" class=\"cText\" target=\"_blank\"><img "
                        "src=\"img/speaker.png\"/></a>%s",
                        str::make_arg(url_encode(kind)),
                        str::make_arg(post_control_html(page, token, {{str("deletewav"), str("true")}, {str("file"), kind}},
                                                        {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete", .text = delete_label})));
}

str user_picture_existing(int account, const str& field)
{
    if (field != "picture") return str();
    return existing(account_picture_file(account));
}

str user_picture_html(int account, const str& field, const str& page, const str& token, const str& delete_label)
{
    if (user_picture_existing(account, field).empty()) return str();
    return post_control_html(page, token, {{str("deletepic"), str("true")}, {str("file"), field}},
                             {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete", .text = delete_label});
}

bool greeting_store(int account, const str& kind, const str& data)
{
    if (!is_extension(account)) return true;
    str number;
    if (greeting_kind(kind, number)) {
        const upload_outcome outcome = store_upload(data, personal_greeting_file(account, number));
        if (outcome != upload_outcome::stored) return outcome != upload_outcome::failed;
        if (!greeting_listed(account, number))
            set_extension_value(account, extensions_col::personal_greetings,
                                get_extension_value(account, extensions_col::personal_greetings) + " " + number);
    } else if (kind == "name") {
        const upload_outcome outcome = store_upload(data, name_recording_file(account));
        if (outcome != upload_outcome::stored) return outcome != upload_outcome::failed;
        set_extension_value(account, extensions_col::name_use, str("true"));
    } else if (kind == "ringback") {
        const upload_outcome outcome = store_upload(data, ringback_recording_file(account));
        if (outcome != upload_outcome::stored) return outcome != upload_outcome::failed;
        users.set(account, users_col::rf, ringback_recording_file(account), true);
    } else if (kind == "greeting") {
        const int choice = data.to_int();
        if (choice == 0) {
            set_extension_value(account, extensions_col::personal, str());
            set_extension_value(account, extensions_col::name_use, str("true"));
        } else if (choice >= 1 && choice <= 5) {
            const str chosen(choice, 1);
            if (greeting_listed(account, chosen))
                set_extension_value(account, extensions_col::personal, personal_greeting_file(account, chosen));
        } else if (choice == 9) {
            set_extension_value(account, extensions_col::personal, str());
            set_extension_value(account, extensions_col::name_use, str("false"));
        }
    }
    return true;
}

void greeting_delete(int account, const str& kind)
{
    if (!is_extension(account)) return;
    str number;
    if (greeting_kind(kind, number)) {
        const str file = personal_greeting_file(account, number);
        remove_file(file);
        forget_cached(file);
        std::vector<str> items = listed_greetings(account);
        items.erase(std::remove(items.begin(), items.end(), number), items.end());
        std::sort(items.begin(), items.end(), [](const str& a, const str& b) { return a < b; });
        str list;
        for (const str& item : items) list += list.empty() ? item : str(" ") + item;
        set_extension_value(account, extensions_col::personal_greetings, list);
        set_extension_value(account, extensions_col::personal, str());
    } else if (kind == "name") {
        remove_file(name_recording_file(account));
        forget_cached(name_recording_file(account));
        set_extension_value(account, extensions_col::name_use, str("false"));
    } else if (kind == "ringback") {
        remove_file(ringback_recording_file(account));
        forget_cached(ringback_recording_file(account));
        users.set(account, users_col::rf, str(), true);
    } else if (kind == "picture") {
        const str file = account_picture_file(account);
        if (!file.empty()) remove_file(file);
        set_extension_value(account, extensions_col::picture, str());
    }
}

bool greeting_form_post(int account, const str& form, const str& method, const str& session_token,
                        const str& posted_token, const greeting_form_fields& fields)
{
    if (method != "POST" || session_token.empty() || !equal_constant_time(session_token, posted_token)) return false;
    if (form == "editfiles") {
        bool stored = true;
        for (const auto& [name, value] : fields)
            if (!greeting_store(account, name, value)) stored = false;
        return stored;
    }
    if (form == "deletewav" || form == "deletepic") {
        for (const auto& [name, value] : fields)
            if (name == "file") greeting_delete(account, value);
        return true;
    }
    return false;
}
