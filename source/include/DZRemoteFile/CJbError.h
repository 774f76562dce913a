#pragma once
// The platform's error value given to the host, and the source location it carries.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FXCodeLocation {
    const char* m_pFile = "";
    const char* m_pFunction = "";
    int m_iLine = 0;
};

#define FX_CODE_LOCATION FXCodeLocation{__FILE__, __func__, __LINE__}

// A 32-bit code and a shared detail text; copies share the detail. Errors carry negative codes.
class CJbError {
public:
    CJbError() = default;
    CJbError(int32_t code, std::string detail, FXCodeLocation location = {});

    static CJbError Success() { return CJbError(); }

    bool IsError() const { return m_iCode < 0; }
    int32_t GetCode() const { return m_iCode; }
    const std::string& GetDetail() const;
    // The text a message quotes: the detail, else the code ("no error" for success).
    std::string AsString() const;
    const FXCodeLocation& GetLocation() const { return m_Location; }
    // Adds the location of a caller that passes the error on.
    CJbError& Push(const FXCodeLocation& location)
    {
        m_Trail.push_back(location);
        return *this;
    }
    const std::vector<FXCodeLocation>& GetTrail() const { return m_Trail; }

private:
    int32_t m_iCode = 0;
    std::shared_ptr<const std::string> m_pDetail;
    FXCodeLocation m_Location;
    std::vector<FXCodeLocation> m_Trail;
};

class FXErrorUtil {
public:
    // A media-management error: the platform code is kept negated, so that IsError holds for it.
    static CJbError ErrorMM(const FXCodeLocation& location, int32_t code, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // A system error: the errno value kept negated above the range of media-management codes.
    static CJbError ErrorErrNo(const FXCodeLocation& location, int errorNumber, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // The errno an error built by ErrorErrNo carries, else 0.
    static int GetErrNo(const CJbError& error);
    // The platform code an error built by ErrorMM carries.
    static int32_t GetMMCode(const CJbError& error)
    {
        return static_cast<int32_t>(0u - static_cast<uint32_t>(error.GetCode()));
    }
};
