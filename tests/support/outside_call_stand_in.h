// Stands in for the external-call dialog until it exists: a call to a
// number outside the domain's accounts is placed at once through the
// caller's dial plan (no prompts, no codes), a trunk leg that fails is
// placed again on the next dial-plan entry when its trunk fails over, and
// otherwise the caller gets the failure's code. Installed by the call
// stand-in executable when VANTREL_OUTSIDE_CALL_STAND_IN is set.
#pragma once

void install_outside_call_stand_in();
