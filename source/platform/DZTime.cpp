#include "platform/DZTime.h"

static_assert(sizeof(time_t) >= sizeof(int64_t), "64-bit time_t required");

tm* DZ_gmtime(const int64_t* t, tm* out)
{
    if (t == nullptr || out == nullptr) {
        return nullptr;
    }
    const time_t value = static_cast<time_t>(*t);
    return gmtime_r(&value, out);
}

tm* DZ_localtime(const int64_t* t, tm* out)
{
    if (t == nullptr || out == nullptr) {
        return nullptr;
    }
    const time_t value = static_cast<time_t>(*t);
    return localtime_r(&value, out);
}
