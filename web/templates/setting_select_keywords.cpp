// The settings' select boxes; see setting_select_keywords.h.
#include "web/templates/setting_select_keywords.h"

#include <optional>
#include <set>

#include "core/string/html_text.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/server/session_language.h"
#include "web/templates/page_texts.h"
#include "web/templates/ssi_frame.h"

namespace {

const char* const selected_mark = " selected=\"selected\"";

session& request_session(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return get_session(request.session_id);
}

str session_variable(http_request& request, const str& name) REQUIRES(ctrl_run_mutex)
{
    const auto& variables = request_session(request).variables;
    const auto found = variables.find(name);
    return found == variables.end() ? str() : found->second;
}

str mark(bool selected)
{
    return str(selected ? selected_mark : "");
}

// A text of the dictionary for an option of the select, as HTML.
str dictionary_text(http_request& request, const str& file, const str& entry) REQUIRES(ctrl_run_mutex)
{
    return page_dictionary_html(request, file, entry);
}

void write(http_request& request, const str& piece)
{
    request.page_parts.push_back(piece);
}

void open_select(http_request& request, const str& id, const str& name)
{
    write(request, str::sprintf("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", str::make_arg(id),
                                str::make_arg(name)));
}

void close_select(http_request& request)
{
    write(request, str("</select>\r\n"));
}

void empty_choice(http_request& request, bool selected, const str& label)
{
    write(request,
          str::sprintf("<option value=\"\"%s>%s</option>\r\n", str::make_arg(mark(selected)), str::make_arg(label)));
}

void row_option(http_request& request, int id, bool selected, const str& label)
{
    write(request, str::sprintf("<option value=\"%d\"%s>%s</option>\r\n", str::make_arg(id),
                                str::make_arg(mark(selected)), str::make_arg(html_escape(label))));
}

// The current number of a numbered setting, or else of the session field.
int current_number(http_request& request, const str& source) REQUIRES(ctrl_run_mutex)
{
    const std::optional<setting> which = setting_named(source);
    const str text = which ? ctrl_read_registry(*which) : get_session_field(request_session(request), source);
    return text.to_int();
}

// Whether a row of a domain's list is offered: rows without a domain are
// everybody's.
bool offered_to(const str& row_domain, int domain)
{
    return row_domain.empty() || row_domain.to_int() == domain;
}

int session_account(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return session_variable(request, str("id")).to_int();
}

// "list_moh" and "list_ringback": the rows of a domain's list with a row id
// for a value.
void row_select(http_request& request, const str& include_text, const str& page_name, bool ringback)
    REQUIRES(ctrl_run_mutex)
{
    const str source = include_word(include_text, 1);
    const str id = include_word(include_text, 2).empty() ? source : include_word(include_text, 2);
    const str label = include_word(include_text, 3);
    const int current = current_number(request, source);
    open_select(request, id, ringback ? source : id);
    if (!label.empty())
        empty_choice(request, current == 0,
                     dictionary_text(request, ringback ? str("usr_core_settings.htm") : page_name, label));
    auto offer = [&](const auto& rows, auto domain, auto label_of) REQUIRES(ctrl_run_mutex) {
        for (const int row : rows.select()) {
            if (ringback && audiofiles.get(row, audiofiles_col::atype) != "true") continue;
            if (!offered_to(rows.get(row, domain), request.domain)) continue;
            row_option(request, row, current == row, label_of(row));
        }
    };
    if (ringback) {
        // An audio file's name is where its upload was stored; people know
        // it by the description the audio page lists it with.
        offer(audiofiles, audiofiles_col::domain, [](int row) REQUIRES(ctrl_run_mutex) {
            const str description = audiofiles.get(row, audiofiles_col::desc);
            return description.empty() ? audiofiles.get(row, audiofiles_col::name) : description;
        });
    } else {
        offer(mohs, mohs_col::domain, [](int row) REQUIRES(ctrl_run_mutex) { return mohs.get(row, mohs_col::name); });
    }
    close_select(request);
}

}  // namespace

int ssi_list_languages(http_request& request, const str& include_text, const str&)
{
    const str variable = include_word(include_text, 1);
    const str label = include_word(include_text, 3);
    const str current = session_variable(request, variable);
    open_select(request, variable, variable);
    if (!label.empty())
        empty_choice(request, current.empty(), dictionary_text(request, str("usr_core_settings.htm"), label));
    if (const std::optional<setting> which = setting_named(include_word(include_text, 2))) {
        const str codes = ctrl_read_registry(*which);
        for (int n = 0;; n++) {
            const str code = codes.word(n, str(" "));
            if (code.empty()) break;
            write(request, str::sprintf("<option value=\"%s\"%s>%s</option>\r\n", str::make_arg(html_escape(code)),
                                        str::make_arg(mark(code == current)),
                                        str::make_arg(dictionary_text(request, str(), code))));
        }
    }
    close_select(request);
    return 0;
}

int ssi_list_moh(http_request& request, const str& include_text, const str& page_name)
{
    row_select(request, include_text, page_name, false);
    return 0;
}

int ssi_list_ringback(http_request& request, const str& include_text, const str& page_name)
{
    row_select(request, include_text, page_name, true);
    return 0;
}

int ssi_list_greetings(http_request& request, const str& include_text, const str& page_name)
{
    const int account = session_account(request);
    const str file = include_word(include_text, 2).empty() ? page_name : include_word(include_text, 2);
    open_select(request, include_word(include_text, 1), include_word(include_text, 1));
    // "personal" names the greeting played, as "<prefix>-<number>...".
    const str personal = get_extension_value(account, extensions_col::personal);
    int current = 0;
    if (!personal.empty()) {
        const std::vector<str> fields = split_vector(personal, '-');
        std::vector<str> words;
        for (const str& field : fields)
            if (!field.empty()) words.push_back(field);
        if (words.size() > 1 && words[1][0] >= '0' && words[1][0] <= '9') current = words[1][0] - '0';
    }
    if (current == 0) current = get_extension_value(account, extensions_col::name_use) == "true" ? 0 : 9;
    const str greet = dictionary_text(request, file, str("greet"));
    for (const str& word : split_set(get_extension_value(account, extensions_col::personal_greetings), ' ')) {
        const int number = word.to_int();
        write(request, str::sprintf("<option value=\"%d\"%s>%s %s</option>\r\n", str::make_arg(number),
                                    str::make_arg(mark(current == number)), str::make_arg(greet),
                                    str::make_arg(html_escape(word))));
    }
    write(request, str::sprintf("<option value=\"0\"%s>%s</option>\r\n", str::make_arg(mark(current == 0)),
                                str::make_arg(dictionary_text(request, file, str("name")))));
    write(request, str::sprintf("<option value=\"9\"%s>%s</option>\r\n", str::make_arg(mark(current == 9)),
                                str::make_arg(dictionary_text(request, file, str("anonymous")))));
    close_select(request);
    return 0;
}

int ssi_list_flags(http_request& request, const str& include_text, const str& page_name)
{
    const int account = session_account(request);
    const str variable = include_word(include_text, 1);
    const str current = named_account_value(account, variable);
    write(request, str::sprintf("<select id=\"%s\" name=\"%s\" onChange=\"%s(this);\" class=\"cCombo\">\r\n",
                                str::make_arg(variable), str::make_arg(variable),
                                str::make_arg(include_word(include_text, 4))));
    write(request, str::sprintf("<option value=\"\">%s</option>\r\n",
                                str::make_arg(dictionary_text(request, page_name, include_word(include_text, 2)))));
    write(request, str::sprintf("<option value=\"specify\"%s>%s</option>\r\n", str::make_arg(mark(current == "specify")),
                                str::make_arg(dictionary_text(request, page_name, include_word(include_text, 3)))));
    const str domain = str::sprintf("%d", str::make_arg(account_domain(account)));
    const int chosen = current.to_int();
    for (const int flag : select_accounts(users_col::type, str("srvflags"), users_col::domain, domain)) {
        const int row = users.get(flag, users_col::id).to_int();
        row_option(request, flag, chosen == flag, srvflags.get(row, srvflags_col::display));
    }
    close_select(request);
    return 0;
}
