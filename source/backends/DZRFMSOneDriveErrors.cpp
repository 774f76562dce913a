// The OneDrive backend's table of error names.

#include "DZRFMSOneDriveErrors.h"

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <map>
#include <string>

namespace {

const DZRFNameTable<int32_t>& OneDriveErrorNames()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"invalid_request", 44105},
        {"invalid_grant", 44065},
        {"unauthorized_client", 44132},
        {"invalid_client", 44138},
        {"unsupported_grant_type", 44132},
        {"invalid_resource", 44137},
        {"invalid_scope", 44132},
        {"interaction_required", 44132},
        {"ResourceNotFound", 44137},
        {"temporarily_unavailable", 44149},
        {"InvalidAuthenticationToken", 44069},
        {"BadRequest", 44105},
        {"accessDenied", 44040},
        {"activityLimitReached", 44096},
        {"generalException", 44110},
        {"invalidRange", 44146},
        {"invalidRequest", 44070},
        {"itemNotFound", 44107},
        {"malwareDetected", 44008},
        {"nameAlreadyExists", 44158},
        {"notAllowed", 44077},
        {"notSupported", 789},
        {"resourceModified", 44108},
        {"resyncRequired", 44108},
        {"serviceNotAvailable", 44149},
        {"quotaLimitReached", 44205},
        {"unauthenticated", 44136},
        {"AuthorizationPermissionMismatch", 44136},
    });
    return table;
}

}  // namespace

void OneDriveErrorParseCallback(const char* name, int32_t* code)
{
    *code = 44103;
    if (name == nullptr)
        return;
    const auto& table = OneDriveErrorNames();
    const auto found = table.find(name);
    if (found != table.end()) {
        *code = found->second;
        return;
    }
    DZBaseRemoteFile::LogMessage(1, -1, std::string("Unknown error :") + name);
    if (std::string(name).starts_with("-1"))
        *code = 0;
}
