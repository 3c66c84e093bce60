// Fuzz target for what a browser or script posts: query strings and form
// bodies, multipart bodies and CSV imports. Any bytes must parse without a
// fault; a multipart body stores nothing unless it is read as a whole; every
// field that csv_quote writes reads back as itself; the CSV readers always
// consume their input and never give back more than they took; the separator
// found for an uploaded CSV file is always one of the three.
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/text/csv_fields.h"
#include "core/text/query_string.h"
#include "fuzz/fuzz_check.h"
#include "runtime/sync/mutex.h"
#include "web/server/connection.h"
#include "core/text/csv_delimiter.h"
#include "web/server/multipart_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the CSV separator and where the boundary ends.
    const char separators[] = {',', ';', '\t', '"'};
    const char separator = separators[data[0] & 3];
    const str input(data + 1, int(size - 1));

    std::map<str, str> args;
    parse_query_string(input, args);
    for (const auto& [name, value] : args) check(name.to_lower() == name);

    {
        mutex_guard control(ctrl_run_mutex);
        http_request request;
        const int boundary_length = 1 + (data[0] >> 2) % 16;
        const str boundary = input.leftstr(boundary_length);
        const bool read = parse_multipart_form(request, input.midstr(boundary_length), boundary);
        check(read || request.args.empty());
    }

    const char detected = csv_delimiter(input);
    check(detected == ',' || detected == ';' || detected == '\t');

    str text = input;
    while (!text.empty()) {
        const int before = text.length();
        str record = csv_read_line(text, separator);
        check(text.length() < before);
        check(record.length() + text.length() <= before);
        while (!record.empty()) {
            const int left = record.length();
            const str field = csv_read_field(record, separator);
            check(record.length() < left);
            check(field.length() <= left);
        }
    }

    if (separator != '"') {
        str quoted = csv_quote(input, separator);
        str record = csv_read_line(quoted, separator);
        check(quoted.empty());
        check(csv_read_field(record, separator) == input);
        check(record.empty());
    }
    return 0;
}
