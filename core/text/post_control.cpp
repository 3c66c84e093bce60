// The inline POST form of a page's changing controls.
#include "core/text/post_control.h"

#include "core/string/html_text.h"
#include "core/text/encoding.h"

namespace {

// What a control shows: the picture with its text as the alternative, or
// the text itself.
str shown_label(const post_control_look& look)
{
    return look.text.empty() ? str(look.label) : look.text;
}

str control_face(const post_control_look& look)
{
    const str label = html_escape(shown_label(look));
    if (look.image == nullptr) return label;
    return str::sprintf("<img src=\"%s\" alt=\"%s\">", str::make_arg(html_escape(str(look.image))),
                        str::make_arg(label));
}

const char* const image_button_style = "border:0;background:none;padding:0;cursor:pointer";

}  // namespace

str post_control_html(const str& page, const str& token, std::initializer_list<std::pair<str, str>> fields,
                      const post_control_look& look)
{
    str html = str::sprintf("<form class=\"post_control\" method=\"post\" action=\"%s\" style=\"display:inline;margin:0\"",
                            str::make_arg(html_escape(page)));
    if (look.target != nullptr) html += str::sprintf(" target=\"%s\"", str::make_arg(html_escape(str(look.target))));
    if (look.confirm != nullptr) html += str::sprintf(" onsubmit=\"return %s();\"", str::make_arg(str(look.confirm)));
    html += ">";
    for (const auto& [name, value] : fields) {
        html += str::sprintf("<input type=\"hidden\" name=\"%s\" value=\"%s\">", str::make_arg(html_escape(name)),
                             str::make_arg(html_escape(value)));
    }
    html += str::sprintf("<input type=\"hidden\" name=\"token\" value=\"%s\">", str::make_arg(html_escape(token)));
    // A button, not an image input: an image input adds its click position
    // as the fields "x" and "y" to what the form sends.
    if (look.image != nullptr) {
        html += str::sprintf("<button type=\"submit\" title=\"%s\" style=\"%s\">%s</button>",
                             str::make_arg(html_escape(shown_label(look))), str::make_arg(str(image_button_style)),
                             str::make_arg(control_face(look)));
    } else {
        html += str::sprintf("<button type=\"submit\">%s</button>", str::make_arg(control_face(look)));
    }
    return html + "</form>";
}

str post_control_button_html(const str& page, std::initializer_list<std::pair<str, str>> fields,
                             const post_control_look& look)
{
    str query;
    for (const auto& [name, value] : fields) {
        if (!query.empty()) query += "&";
        query += url_encode(name) + "=" + url_encode(value);
    }
    str html = str::sprintf("<button type=\"button\" class=\"post_control\" data-action=\"%s\" data-fields=\"%s\"",
                            str::make_arg(html_escape(page)), str::make_arg(html_escape(query)));
    if (look.confirm != nullptr) html += str::sprintf(" data-confirm=\"%s\"", str::make_arg(html_escape(str(look.confirm))));
    if (look.image != nullptr) {
        html += str::sprintf(" title=\"%s\" style=\"%s\"", str::make_arg(html_escape(shown_label(look))),
                             str::make_arg(str(image_button_style)));
    }
    return html + str::sprintf(" onclick=\"return vantrel_post_control(this);\">%s</button>",
                               str::make_arg(control_face(look)));
}
