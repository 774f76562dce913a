// The status numbers WOS reports in x-ddn-status and the library codes they become. Both 205 and
// 207 mean that the store does not hold the object.

#include "DZRemoteFile/DZRFDDNWOS.h"

#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

const DZRFNameTable<int32_t>& StatusTable()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"200", 44298},
        {"201", 44299},
        {"202", 44300},
        {"203", 44301},
        {"205", 44302},
        {"206", 44303},
        {"207", 1005},
        {"208", 44304},
        {"209", 44305},
        {"210", 44306},
        {"211", 44307},
        {"212", 44308},
        {"214", 44309},
        {"216", 44310},
        {"219", 44313},
        {"220", 44314},
        {"221", 44315},
        {"222", 44316},
    });
    return table;
}

}  // namespace

void DZRFDDNWOS::ErrorParseCallback(const char* name, int32_t* status)
{
    if (status == nullptr)
        return;
    *status = 44103;
    if (name == nullptr)
        return;
    const auto found = StatusTable().find(name);
    if (found != StatusTable().end()) {
        *status = found->second;
        return;
    }
    LogMessage(1, -1, std::string("Unknown error :") + name);
}

int DZRFDDNWOS::SetRESTErrorCode(int code, const std::string& text)
{
    if (code == 44302)
        code = 1005;
    return DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
}
