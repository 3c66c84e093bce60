// SIGTERM and SIGINT as an orderly stop: the handlers only note the signal
// and wake the control loop, which then ends the server (run_server.h).
// Installed at start whatever the process inherited, so that a server
// started as a background job of a script (which ignores SIGINT) still
// stops on it.
#pragma once

// Installs both handlers; wake is called from the handler and must be safe
// there (a write to an eventfd).
void install_stop_signals(void (*wake)());
// The signal that asked for the stop; 0 while none has.
int stop_signal();
// The signal's name for the log: "SIGTERM", "SIGINT".
const char* stop_signal_name(int signal_number);
