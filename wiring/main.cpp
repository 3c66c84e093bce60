// Entry of the vantrel process: reads the command line, answers --version and
// option errors, and otherwise wires the halves together and hands over to
// start-up, which never returns.
#include <cstdio>

#include "core/string/str.h"
#include "server/command_line.h"
#include "server/startup.h"
#include "wiring/wiring.h"

int main(int argc, char** argv)
{
    start_options options;
    str bad_word;
    switch (parse_command_line(argc, argv, options, bad_word)) {
    case parse_outcome::version:
        std::fprintf(stderr, "Version: %s\n", vantrel_version);
        return 0;
    case parse_outcome::error:
        std::fprintf(stderr, "Error parsing %s\n", (bad_word + nul_str).get_chars());
        print_usage();
        return 1;
    case parse_outcome::start:
        break;
    }
    options.check_boundaries = true;
    install_halves();
    fill_engine_tables();
    start_server(options);
}
