// The hold-music and audio-file rows; see audio_rows.h.
#include "web/pages/audio_rows.h"

#include <map>

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/hold_music_file.h"
#include "web/server/dictionary.h"

namespace {

template <class C>
bool in_scope(const typed_table<C>& rows, int row, int domain) REQUIRES(ctrl_run_mutex)
{
    const str owner = rows.get(row, C::domain);
    return domain == 0 ? owner.empty() : owner.to_int() == domain && !owner.empty();
}

// A player only for a file that is there: an empty or missing one would
// show a control that plays nothing.
str player_html(const str& file, const char* kind, int row)
{
    if (file.empty() || !file_exists(file) || file_size(file) <= 0) return str();
    return str::sprintf("<audio controls preload=\"none\" src=\"audio.wav?type=%s&amp;id=%d\"></audio>",
                        str::make_arg(str(kind)), str::make_arg(row));
}

// The rows in name order; the row id after a separator that sorts below
// every character keeps equal names apart.
using ordered_rows = std::map<str, str>;

str joined(const ordered_rows& rows)
{
    str html;
    for (const auto& [key, row] : rows) html += row;
    return html;
}

}  // namespace

str hold_music_rows_html(const audio_rows_view& view, const str& dictionary_file, const str& language)
{
    const str edit_label = translate(str("button"), str("edit"), language);
    const str delete_label = translate(str("button"), str("delete"), language);
    ordered_rows rows;
    for (int row = mohs.first(); row != 0; row = mohs.next(row)) {
        if (!in_scope(mohs, row, view.domain)) continue;
        const str name = mohs.get(row, mohs_col::name);
        const str type = mohs.get(row, mohs_col::type);
        str type_text = translate_or_empty(dictionary_file, str("moh_type_") + type, language);
        if (type_text.empty()) type_text = type;
        const str player = type == "file" ? player_html(hold_music_path(mohs.get(row, mohs_col::file)), "moh", row)
                                          : html_escape(mohs.get(row, mohs_col::file));
        str controls;
        if (view.editable) {
            controls = str::sprintf("<a class=\"edit\" id=\"edit_moh_%d\" href=\"%s?editmoh=%d#moh\">%s</a>",
                                    str::make_arg(row), str::make_arg(html_escape(view.page)), str::make_arg(row),
                                    str::make_arg(html_escape(edit_label)));
            controls += post_control_html(view.page, view.token, {{str("deletemoh"), str("true")}, {str("moh"), str(row, 1)}},
                                          {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete",
                                           .text = delete_label});
        }
        rows[name + "\x01" + str(row, 1)] =
            str::sprintf("<tr id=\"moh_%d\"><td class=\"name\">%s</td><td>%s</td><td>%s</td><td class=\"controls\">%s</td></tr>\r\n",
                         str::make_arg(row), str::make_arg(html_escape(name)), str::make_arg(html_escape(type_text)),
                         str::make_arg(player), str::make_arg(controls));
    }
    return joined(rows);
}

str audio_file_rows_html(const audio_rows_view& view, const str& dictionary_file, const str& language)
{
    const str edit_label = translate(str("button"), str("edit"), language);
    const str delete_label = translate(str("button"), str("delete"), language);
    const str ringback_text = translate(dictionary_file, str("ringback"), language);
    ordered_rows rows;
    for (int row = audiofiles.first(); row != 0; row = audiofiles.next(row)) {
        if (!in_scope(audiofiles, row, view.domain)) continue;
        const str description = audiofiles.get(row, audiofiles_col::desc);
        const bool ringback = audiofiles.get(row, audiofiles_col::atype) == "true";
        str controls;
        if (view.editable) {
            controls = str::sprintf("<a class=\"edit\" id=\"edit_audio_%d\" href=\"#audio_form\" data-audio=\"%d\" "
                                    "data-desc=\"%s\" data-ringback=\"%s\">%s</a>",
                                    str::make_arg(row), str::make_arg(row), str::make_arg(html_escape(description)),
                                    str::make_arg(str(ringback ? "true" : "false")),
                                    str::make_arg(html_escape(edit_label)));
            controls += post_control_html(view.page, view.token,
                                          {{str("deleteaudio"), str("true")}, {str("audio"), str(row, 1)}},
                                          {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete",
                                           .text = delete_label});
        }
        rows[description + "\x01" + str(row, 1)] = str::sprintf(
            "<tr id=\"audio_%d\"><td class=\"name\">%s</td><td>%s</td><td>%s</td><td class=\"controls\">%s</td></tr>\r\n",
            str::make_arg(row), str::make_arg(html_escape(description)),
            str::make_arg(ringback ? html_escape(ringback_text) : str()),
            str::make_arg(player_html(audiofiles.get(row, audiofiles_col::name), "audio", row)), str::make_arg(controls));
    }
    return joined(rows);
}
