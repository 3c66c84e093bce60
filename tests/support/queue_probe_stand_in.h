// Stands in for the start of a queue call until that unit exists: a call
// delivered to a queue is not queued but answered with what the agent model
// says of the queue at that moment, logged as one line
//   "Queue probe: call <id> available <agents> unregistered <0|1> logged out <0|1>"
// (the available agents' names ascending, "-" when none), and then refused
// with 480. Installed when VANTREL_QUEUE_PROBE is set, so that tests of the
// running server see agent availability follow real registrations, phone
// feature events and calls.
#pragma once

void install_queue_probe_stand_in();
