#include "DZRemoteFile/CJbError.h"

#include "platform/DZFormat.h"

CJbError::CJbError(int32_t code, std::string detail, FXCodeLocation location)
    : m_iCode(code), m_pDetail(std::make_shared<const std::string>(std::move(detail))), m_Location(location)
{
}

const std::string& CJbError::GetDetail() const
{
    static const std::string empty;
    return m_pDetail ? *m_pDetail : empty;
}

std::string CJbError::AsString() const
{
    if (m_pDetail && !m_pDetail->empty())
        return *m_pDetail;
    return m_iCode == 0 ? "no error" : "error " + std::to_string(m_iCode);
}

CJbError FXErrorUtil::ErrorMM(const FXCodeLocation& location, int32_t code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = DZFormatV(format, args);
    va_end(args);
    return CJbError(static_cast<int32_t>(0u - static_cast<uint32_t>(code)), std::move(text), location);
}

namespace {

// errno values are small; this offset keeps them apart from media-management codes.
constexpr int32_t kErrNoBase = 0x40000000;

}  // namespace

CJbError FXErrorUtil::ErrorErrNo(const FXCodeLocation& location, int errorNumber, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = DZFormatV(format, args);
    va_end(args);
    return CJbError(-(kErrNoBase + errorNumber), std::move(text), location);
}

int FXErrorUtil::GetErrNo(const CJbError& error)
{
    const int32_t code = error.GetCode();
    return code <= -kErrNoBase ? -code - kErrNoBase : 0;
}
