// The engine half's copy of the numbered settings. The engine command interface
// defines srv_read_registry (it keeps the copy current from the control half's
// Setting commands); the SIP layers only read it, at the moment of use.
#pragma once
#include "core/string/str.h"

// The text of one numbered setting, empty when unset.
str srv_read_registry(int number);
