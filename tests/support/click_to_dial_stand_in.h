// Stands in for the click-to-dial page until the web server serves it: the
// file "remote-call.txt" in the working directory, holding an account name
// of pbx.example.test and a destination, starts the call to the account's
// own phones. Installed over the wiring by the test executable of whole
// calls.
#pragma once

void install_click_to_dial_stand_in();
