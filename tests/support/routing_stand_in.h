// Stands in for the routing of new calls until that unit exists: a new
// incoming call becomes a call object with its caller's leg and rings every
// registration of the extension its Request-URI names; the extension's
// answer connects the call object, as the treatment of calls to extensions
// will. A placed call routed on to an extension rings it the same way, and
// the file "remote-call.txt" in the working directory stands in for the
// click-to-dial page. Installed over the wiring by the test
// executable of whole calls.
#pragma once

void install_routing_stand_in();
