// The naming rules a bucket or container must meet before a backend creates it.

#include "request/DZRFRequestAPI.h"

int32_t DZRFRequestAPI::ValidateFolderName(const char* name, int32_t uriStyle, int32_t minLength)
{
    const bool virtualHost = uriStyle == 0;
    const int32_t maxLength = virtualHost ? 63 : 255;
    int32_t count = 0;
    char previous = '\0';
    for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p) {
        if (count == maxLength)
            return 44111;
        const char c = *p;
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            if (count == 0)
                return 44111;
            if (c == '_') {
                if (virtualHost)
                    return 44111;
            } else if (c == '-') {
                if (virtualHost && previous == '.')
                    return 44111;
            } else if (c == '.') {
                if (virtualHost && previous == '-')
                    return 44111;
            } else {
                return 44111;
            }
        }
        previous = c;
        ++count;
    }
    return count < minLength ? 44111 : 0;
}

int32_t DZRFRequestAPI::ValidateFolderName(const char* name, int32_t uriStyle)
{
    return ValidateFolderName(name, uriStyle, 3);
}
