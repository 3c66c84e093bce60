// Stands in for the mailbox's message store until it exists: a recording
// asked for on demand gets a "messages" row of the account whose file is
// recordings/msg<row>.<extension>, and the engine's reports of written files
// are logged ("Stand-in: ..."). Installed by the executable of whole calls
// when VANTREL_MESSAGE_STAND_IN is set.
#pragma once

void install_message_store_stand_in();
