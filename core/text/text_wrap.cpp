// Line breaking and folding. wrap_text reports a word it cannot break through
// the core log hooks; wrap_lines never needs to.
#include "core/text/text_wrap.h"

#include "core/string/core_log.h"

namespace {

constexpr int log_general = 0;
constexpr int unbreakable_level = 9;

int leading_blanks(const str& line)
{
    int i = 0;
    while (i < line.length() && line[i] == ' ') i++;
    return i;
}

void log_unbreakable(const str& text)
{
    if (!core_log_enabled(log_general, unbreakable_level)) return;
    core_log_add(log_general, unbreakable_level,
                 str::sprintf("Warning: Line break for %s was not possible", str::make_arg(text)));
}

// Where the remaining text is cut: the last blank at or before room; without
// one, the first blank after the first word (or the end).
int break_point(const str& text, int room)
{
    int point = room;
    while (point > 0 && text[point] != ' ') point--;
    if (point > 0) return point;
    log_unbreakable(text);
    point = 0;
    while (point < text.length() && text[point] != ' ') point++;
    return point;
}

void wrap_one_line(str& out, const str& line, int width)
{
    int indent = leading_blanks(line);
    str text = line.midstr(indent);
    int continuation = indent;
    if (text.length() >= 2 && (text[0] == '-' || text[0] == 'o') && text[1] == ' ') continuation += 2;
    if (text.empty()) {
        out += crlf_str;
        return;
    }
    bool first = true;
    while (!text.empty()) {
        int margin = first ? indent : continuation;
        first = false;
        out += str(' ', margin);
        // An indent as wide as the line leaves no room: then every word
        // gets a line of its own, so the text is still used up.
        int room = width - margin;
        if (room < 0) room = 0;
        int point = text.length() > room ? break_point(text, room) : text.length();
        out += text.leftstr(point).trim(whitespace_str);
        out += crlf_str;
        text = text.midstr(point).trim(whitespace_str);
    }
}

}  // namespace

str wrap_text(const str& text, int width)
{
    str out;
    str rest = text;
    while (!rest.empty()) wrap_one_line(out, rest.cut_line(), width);
    return out;
}

str wrap_lines(const str& text, int width)
{
    // Each fold must shorten what is left, which a width below 2 cannot.
    if (width < 2) width = 2;
    str out;
    str rest = text;
    while (!rest.empty()) {
        if (rest.length() < width) {
            out += rest;
            break;
        }
        int point = width - 1;
        while (point >= 2 && rest[point] != ' ') point--;
        if (point < 2) point = width;
        out += rest.leftstr(point);
        out += crlf_str;
        // The fold blank; unfolding removes it together with the CR LF.
        rest = space_str + rest.midstr(point);
    }
    return out;
}
