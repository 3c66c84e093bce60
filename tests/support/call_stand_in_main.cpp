// vantrel with the feature stand-in installed over the wiring when
// VANTREL_FEATURE_STAND_IN is set (the mailbox call's when
// VANTREL_VOICEMAIL_STAND_IN is), for the tests of whole calls that the
// features will start.
#include <cstdio>
#include <cstdlib>

#include "core/string/str.h"
#include "server/command_line.h"
#include "server/startup.h"
#include "tests/support/feature_stand_in.h"
#include "tests/support/voicemail_stand_in.h"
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
    if (std::getenv("VANTREL_FEATURE_STAND_IN") != nullptr) install_feature_stand_in();
    if (std::getenv("VANTREL_VOICEMAIL_STAND_IN") != nullptr) install_voicemail_stand_in();
    fill_engine_tables();
    start_server(options);
}
