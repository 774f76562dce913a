// The error names of Data Lake replies and their numbers; names the Data Lake table lacks go on
// to the Azure Blob table (and from there to the OneDrive table), all compared without regard
// to case.

#include "DZRemoteFile/DZRFMSDataLakeGen2.h"

#include "DZRemoteFile/DZRFMSAzure.h"
#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

const DZRFNameTable<int32_t>& ErrorNames()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"ContentLengthMustBeZero", 44133},
        {"InvalidFlushPosition", 44133},
        {"InvalidPropertyName", 44133},
        {"InvalidResourceName", 44133},
        {"InvalidSourceUri", 44070},
        {"MultipleConditionHeadersNotSupported", 44077},
        {"UnsupportedRestVersion", 44133},
        {"AccountIsDisabled", 44138},
        {"AuthorizationFailure", 44136},
        {"FilesystemNotFound", 1005},
        {"PathNotFound", 993},
        {"RenameDestinationParentPathNotFound", 993},
        {"SourcePathNotFound", 993},
        {"DestinationPathIsBeingDeleted", 993},
        {"FilesystemAlreadyExists", 44155},
        {"FilesystemBeingDeleted", 44157},
        {"InvalidDestinationPath", 44070},
        {"InvalidFlushOperation", 44133},
        {"InvalidRenameSourcePath", 44070},
        {"InvalidSourceOrDestinationResourceType", 44133},
        {"LeaseAlreadyPresent", 44041},
        {"LeaseIdMismatchWithLeaseOperation", 44041},
        {"LeaseIsAlreadyBroken", 44041},
        {"LeaseIsBreakingAndCannotBeAcquired", 44041},
        {"LeaseIsBreakingAndCannotBeChanged", 44041},
        {"LeaseIsBrokenAndCannotBeRenewed", 44041},
        {"LeaseNameMismatch", 44041},
        {"LeaseNotPresentWithLeaseOperation", 44041},
        {"PathAlreadyExists", 44158},
        {"PathConflict", 44158},
        {"SourcePathIsBeingDeleted", 993},
        {"ResourceTypeMismatch", 44133},
        {"LeaseIdMismatch", 44041},
        {"LeaseIdMissing", 44041},
        {"LeaseNotPresent", 44041},
        {"LeaseLost", 44041},
        {"HierarchicalNamespaceNotEnabled", 789},
    });
    return table;
}

}  // namespace

void DZRFMSDataLakeGen2::ErrorParseCallback(const char* codeText, int32_t* status)
{
    *status = 44103;
    if (codeText == nullptr)
        return;
    const auto& table = ErrorNames();
    const auto found = table.find(codeText);
    if (found != table.end()) {
        *status = found->second;
        return;
    }
    DZRFMSAzure::ErrorParseCallback(codeText, status);
}

DZRFErrorCodeCallback DZRFMSDataLakeGen2::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
