// Formatting of key line blocks.
#include "pbx/presence/buttons/key_lines.h"

namespace {

str one_line(const str& value)
{
    if (!value.contains('\r') && !value.contains('\n')) return value;
    str line;
    for (int n = 0; n < value.length(); n++)
        if (value[n] != '\r' && value[n] != '\n') line += value[n];
    return line;
}

void add_line(str& block, char letter, const str& value)
{
    if (value.empty()) return;
    block += letter;
    block += '=';
    block += one_line(value);
    block += "\r\n";
}

}  // namespace

str format_key_lines(const str& number, const key_line_values& values)
{
    str block("k=");
    block += one_line(number);
    block += "\r\n";
    const struct {
        char letter;
        const str& value;
    } lines[] = {
        {'c', values.c}, {'x', values.x}, {'i', values.i}, {'b', values.b}, {'n', values.n}, {'a', values.a},
        {'l', values.l}, {'m', values.m}, {'s', values.s}, {'f', values.f}, {'d', values.d}, {'o', values.o},
    };
    for (const auto& line : lines) add_line(block, line.letter, line.value);
    block += "\r\n";
    return block;
}
