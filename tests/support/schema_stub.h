// Stands in for the schema's global tables until that unit lands: the tables
// exist empty and without columns; a test declares the columns it uses.
#pragma once

#include "db/table.h"

extern table domains;
