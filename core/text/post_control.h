// The control a page shows for a change (a delete icon, a clear or copy
// icon, a text button): a small inline form that POSTs its fields with the
// session's anti-forgery token to the page, since the form dispatcher takes
// no change from a link. Every writer of such a control, whatever its layer
// (the keywords, the page lists, the queue, conference and port rows), uses
// this one form so that the controls behave alike.
#pragma once
#include <initializer_list>
#include <utility>

#include "core/string/str.h"

struct post_control_look {
    // The picture that stands for the control ("img/delete.gif"); without
    // one the label is shown as the button's text.
    const char* image = nullptr;
    // The button's text, or the picture's alternative text.
    const char* label = "";
    // A page script function that asks before the form is sent
    // ("confirm_delete"); none: sent at once.
    const char* confirm = nullptr;
    // The window the answer opens in ("_blank"); none: the page itself.
    const char* target = nullptr;
    // The label in the page's language, from its dictionary; when given it
    // is shown (and read out) in place of label.
    str text = str();
};

// The control's form: the fields (the action key first, then what it acts
// on) as hidden inputs, then the token, then the button. Every value is
// HTML-escaped here, so callers pass the raw texts. The form is inline, so
// it sits in a table cell as a link did; it must not be placed inside
// another form, which HTML does not nest.
str post_control_html(const str& page, const str& token, std::initializer_list<std::pair<str, str>> fields,
                      const post_control_look& look);

// The same control for a place inside another form (an editable table's
// row): a plain button whose click the administration pages' script
// (vantrel_post_control in js/pages.js) turns into a POST of the fields,
// URL-encoded in its data-fields, with the token the page carries in its
// "token" meta element. The enclosing form is neither sent nor changed.
str post_control_button_html(const str& page, std::initializer_list<std::pair<str, str>> fields,
                             const post_control_look& look);
