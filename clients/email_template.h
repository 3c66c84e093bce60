// The e-mail template renderer: HTML (or text) templates among the web files
// with tokens in braces. {lng entry} is the dictionary's text (with brace
// references filled from the variables), {ssi command args} runs a command
// (sections that show only for a variable's value, variables, enumerations,
// click-to-dial links, included files, captured headers, branding and
// peaks); every other brace text is kept as written. The renderer extends
// the variable map ("images": the cid: pictures the text refers to) and the
// header list ({ssi header Name} captures output into a header). ctrl_run_mutex
// held.
#pragma once
#include <map>

#include "clients/email_address.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

using email_variables = std::map<str, str>;

// Included files ({ssi file name}) nest at most this deep; deeper ones give
// nothing, so a file that includes itself ends.
constexpr int max_template_include_depth = 8;

// The rendered text, trimmed of blanks and line ends at both ends. name is
// the template's file name, under which its dictionary entries are found.
str render_email_template(const str& text, email_variables& variables, const str& name, email_headers& headers)
    REQUIRES(ctrl_run_mutex);
// The same with the caller's skip counter (sections hidden while above or
// below 0) and include depth.
str expand_email_template(const str& text, email_variables& variables, const str& name, email_headers& headers,
                          int& skip, int depth = 0) REQUIRES(ctrl_run_mutex);
// The value of one {ssi ...} command (the text after "ssi"); may change the
// capture name and the skip counter.
str email_template_variable(const str& command, email_variables& variables, const str& name, const str& language,
                            str& capture, email_headers& headers, int& skip, int depth = 0)
    REQUIRES(ctrl_run_mutex);
// Appends to the output, or to the value of the last header pair while a
// header is captured.
void template_emit(str& output, email_headers& headers, const str& capture, const str& text);
// The text between the last <title> before the first </title> and that
// </title>, as the plain text a subject line shows: the escapes the HTML
// escaping writes are read back, and a line break (with its "<br>") is one
// blank. Empty (and logged) when there is none.
str get_html_title(const str& html);
// "scheme://host:port" of an http or https URL; "://" for any other text.
str url_origin(const str& url);
