// Stands in for the schema's global tables until that unit lands.
#include "tests/support/schema_stub.h"

table domains(false);
