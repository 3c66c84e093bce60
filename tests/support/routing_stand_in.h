// Stands in for the routing of new calls until that unit exists: a new
// incoming call becomes a call object with its caller's leg and rings every
// registration of the extension its Request-URI names; the extension's
// answer connects the call object, as the treatment of calls to extensions
// will. Installed over the wiring by the test executable of whole calls.
#pragma once

void install_routing_stand_in();
