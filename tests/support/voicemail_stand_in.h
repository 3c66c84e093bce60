// Stands in for the mailbox's call until it exists: a call handed to a
// mailbox is answered, and once the caller hangs up, a new voice message of
// the mailbox's owner is stored as a "messages" row ("vmail", new, its file
// under recordings/ holding a few bytes instead of a recording) and the
// owner's message waiting is counted again through the accounts'
// update_mwi, as the mailbox does once a message is complete. Installed by
// the executable of whole calls when VANTREL_VOICEMAIL_STAND_IN is set.
#pragma once

void install_voicemail_stand_in();
