#include "server/stop_signals.h"

#include <csignal>

namespace {

volatile sig_atomic_t received = 0;
void (*waker)() = nullptr;

void on_stop_signal(int signal_number)
{
    received = signal_number;
    if (waker) waker();
}

}  // namespace

void install_stop_signals(void (*wake)())
{
    waker = wake;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int stop_signal()
{
    return received;
}

const char* stop_signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}
