// Comparison of secrets (MACs, digests, Finished data, password hashes) whose
// time does not depend on where the first difference lies.
#pragma once
#include <cstddef>

#include "core/string/str.h"

// Only the lengths may end the comparison early; they are not secret.
bool equal_constant_time(const str& a, const str& b);
bool equal_constant_time(const void* a, const void* b, size_t length);

// Overwrites a buffer that held key material with zeros, in a way the
// compiler may not drop as a dead store.
void wipe(void* data, size_t length);
