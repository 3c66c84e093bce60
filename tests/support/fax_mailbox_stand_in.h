// Stands in for the mailbox's fax reception until the mailbox exists: a call
// to an extension's fax number is answered with fax tone detection on; when
// the caller's switch to T.38 is reported (the digit G), the document is
// named "mailbox-fax.pdf"; written files are logged ("Stand-in: ...").
// Installed by the executable of whole calls when VANTREL_FAX_STAND_IN is
// set.
#pragma once

void install_fax_mailbox_stand_in();
