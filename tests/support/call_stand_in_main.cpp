// vantrel with the call objects' stand-in installed over the wiring, for
// the tests of whole calls; the callee address comes from the environment
// (VANTREL_CALLEE, "host:port").
#include <cstdio>
#include <cstdlib>

#include "core/string/str.h"
#include "server/command_line.h"
#include "server/startup.h"
#include "tests/support/call_objects_stand_in.h"
#include "wiring/wiring.h"

int main(int argc, char** argv)
{
    start_options options;
    str bad_word;
    if (parse_command_line(argc, argv, options, bad_word) != parse_outcome::start) {
        std::fprintf(stderr, "Error parsing %s\n", (bad_word + nul_str).get_chars());
        return 1;
    }
    const char* callee = std::getenv("VANTREL_CALLEE");
    install_halves();
    install_call_objects_stand_in(str(callee ? callee : "127.0.0.1:5070"));
    fill_engine_tables();
    start_server(options);
}
