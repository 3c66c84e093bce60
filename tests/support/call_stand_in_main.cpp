// vantrel with the routing stand-in installed over the wiring, for the
// tests of whole calls between registered extensions; with
// VANTREL_FEATURE_STAND_IN set, the feature stand-in over it.
#include <cstdio>
#include <cstdlib>

#include "core/string/str.h"
#include "server/command_line.h"
#include "server/startup.h"
#include "tests/support/feature_stand_in.h"
#include "tests/support/routing_stand_in.h"
#include "wiring/wiring.h"

int main(int argc, char** argv)
{
    start_options options;
    str bad_word;
    if (parse_command_line(argc, argv, options, bad_word) != parse_outcome::start) {
        std::fprintf(stderr, "Error parsing %s\n", (bad_word + nul_str).get_chars());
        return 1;
    }
    install_halves();
    install_routing_stand_in();
    if (std::getenv("VANTREL_FEATURE_STAND_IN") != nullptr) install_feature_stand_in();
    fill_engine_tables();
    start_server(options);
}
