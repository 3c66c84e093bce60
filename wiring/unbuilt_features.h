// The one list of features not built yet: the boundary members (or whole
// boundaries) that stay empty because the unit that would fill them does
// not exist. The start-up check lets these pass and stops on any other
// empty member; each feature that is built takes its entries off.
#pragma once
#include <vector>

#include "core/string/str.h"

// Entries "boundary.member", or "boundary" for every member of it.
const std::vector<str>& features_not_built_yet();
