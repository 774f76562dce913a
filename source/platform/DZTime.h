#pragma once
// Calendar conversions of 64-bit epoch seconds. Reentrant: each call fills the caller's record.

#include <cstdint>
#include <ctime>

// UTC calendar fields of *t into out; out, or null on failure.
tm* DZ_gmtime(const int64_t* t, tm* out);

// Calendar fields of *t in the process's local zone into out; out, or null on failure.
tm* DZ_localtime(const int64_t* t, tm* out);
