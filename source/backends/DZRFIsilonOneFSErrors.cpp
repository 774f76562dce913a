// The error names of the OneFS API ("Error/errors/code" of a JSON error reply) and their
// numbers; a name the table does not hold leaves the reply to its HTTP status.

#include "DZRemoteFile/DZRFIsilonOneFS.h"

#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

const DZRFNameTable<int32_t>& ErrorNameTable()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"AEC_BAD_REQUEST", 44105},
        {"AEC_ARG_REQUIRED", 44058},
        {"AEC_ARG_SINGLE_ONLY", 44058},
        {"AEC_UNAUTHORIZED", 44040},
        {"AEC_FORBIDDEN", 44106},
        {"AEC_NOT_FOUND", 44107},
        {"AEC_METHOD_NOT_ALLOWED", 44077},
        {"AEC_NOT_ACCEPTABLE", 44077},
        {"AEC_CONFLICT", 44108},
        {"AEC_PRE_CONDITION_FAILED", 44089},
        {"AEC_INVALID_REQUEST_RANGE", 44064},
        {"AEC_NOT_MODIFIED", 44087},
        {"AEC_LIMIT_EXCEEDED", 44058},
        {"AEC_INVALID_LICENSE", 44041},
        {"AEC_NAMETOOLONG", 44071},
        {"AEC_SYSTEM_INTERNAL_ERROR", 44055},
        {"AEC_EXCEPTION", 44055},
    });
    return table;
}

}  // namespace

void DZRFIsilonOneFS::ErrorParseCallback(const char* name, int32_t* status)
{
    if (status == nullptr)
        return;
    *status = 44103;
    if (name == nullptr)
        return;
    const auto found = ErrorNameTable().find(name);
    if (found != ErrorNameTable().end()) {
        *status = found->second;
        return;
    }
    LogMessage(1, -1, std::string("Unknown error :") + name);
}
