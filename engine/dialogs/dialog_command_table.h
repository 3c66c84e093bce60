// Puts the handlers of the dialog commands into the engine's command table.
// They sit above the call legs and the media ports, which the table's own
// layer cannot reach; the start-up wiring installs them.
#pragma once

void install_dialog_commands();
