// The error names of Azure Blob and Files replies and their numbers, with the OneDrive table
// behind them for the names of the identity and Graph services, and the recording of a send's
// status (the not-found names become 1005).

#include "DZRemoteFile/DZRFMSAzure.h"

#include "DZRFMSOneDriveErrors.h"
#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

// Compared without regard to case.
const DZRFNameTable<int32_t>& ErrorNames()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"MISSINGREQUIREDHEADER", 44116},
        {"MISSINGREQUIREDXMLNODE", 44117},
        {"UNSUPPORTEDHEADER", 44118},
        {"UNSUPPORTEDXMLNODE", 44119},
        {"INVALIDHEADERVALUE", 44120},
        {"INVALIDXMLNODEVALUE", 44121},
        {"MISSINGREQUIREDQUERYPARAMETER", 44122},
        {"UNSUPPORTEDQUERYPARAMETER", 44123},
        {"INVALIDQUERYPARAMETERVALUE", 44124},
        {"OUTOFRANGEQUERYPARAMETERVALUE", 44125},
        {"INVALIDHTTPVERB", 44126},
        {"EMPTYMETADATAKEY", 44127},
        {"INVALIDXMLDOCUMENT", 44128},
        {"MD5MISMATCH", 44129},
        {"INVALIDMD5", 44130},
        {"OUTOFRANGEINPUT", 44131},
        {"INVALIDAUTHENTICATIONINFO", 44132},
        {"INVALIDINPUT", 44133},
        {"INVALIDMETADATA", 44134},
        {"METADATATOOLARGE", 44135},
        {"AUTHENTICATIONFAILED", 44136},
        {"RESOURCENOTFOUND", 44137},
        {"ACCOUNTNOTFOUND", 44138},
        {"UNSUPPORTEDHTTPVERB", 44139},
        {"ACCOUNTALREADYEXISTS", 44140},
        {"ACCOUNTBEINGDELETED", 44141},
        {"ACCOUNTBEINGCREATED", 44142},
        {"MISSINGCONTENTLENGTHHEADER", 44143},
        {"CONDITIONNOTMET", 44144},
        {"REQUESTBODYTOOLARGE", 44145},
        {"INVALIDRANGE", 44146},
        {"INTERNALERROR", 44147},
        {"OPERATIONTIMEDOUT", 44148},
        {"SERVERBUSY", 44149},
        {"INVALIDBLOBORBLOCK", 44150},
        {"INVALIDBLOCKID", 44151},
        {"INVALIDBLOCKLIST", 44152},
        {"CONTAINERNOTFOUND", 44153},
        {"BLOBNOTFOUND", 44154},
        {"CONTAINERALREADYEXISTS", 44155},
        {"CONTAINERDISABLED", 44156},
        {"CONTAINERBEINGDELETED", 44157},
        {"BLOBALREADYEXISTS", 44158},
        {"INVALIDBLOBTYPE", 44319},
        {"INVALIDVERSIONFORPAGEBLOBOPERATION", 44320},
        {"INVALIDPAGERANGE", 44321},
        {"SEQUENCENUMBERCONDITIONNOTMET", 44322},
        {"SEQUENCENUMBERINCREMENTTOOLARGE", 44323},
        {"SOURCECONDITIONNOTMET", 44324},
        {"TARGETCONDITIONNOTMET", 44325},
        {"BLOBTYPENOTSUPPORTED", 44335},
        {"BLOBBEINGREHYDRATED", 44318},
        {"BLOBARCHIVED", 44317},
        {"SHARENOTFOUND", 44154},
        {"INVALIDURI", 44070},
        {"RESOURCEALREADYEXISTS", 44158},
        {"FEATURENOTSUPPORTEDONSTORAGEACCOUNT", 44077},
        {"PARENTNOTFOUND", 750},
        {"DIRECTORYNOTEMPTY", 44046},
        {"ReadOnlyAttribute", 44108},
        {"ShareSizeLimitReached", 44205},
        {"InsufficientAccountPermissions", 44033},
        {"BlobImmutableDueToPolicy", 44106},
        {"BlobImmutableDueToLegalHold", 44106},
        {"BlobApiNotYetSupportedForHierarchicalNamespaceAccounts", 44077},
        {"BlobAccessTierNotSupportedForAccountType", 44077},
        {"BlobOperationNotSupported", 44077},
        {"ConcurrentContainerOperationInProgress", 44149},
        {"CannotVerifyCopySource", 44154},
        {"ContainerImmutabilityPolicyFailure", 44106},
        {"FileInvalidPermissionKey", 44058},
        {"SharingViolation", 792},
        {"SystemInUse", 792},
        {"AuthorizationFailure", 44106},
        {"SnapshotCountExceeded", 44077},
        {"SnaphotOperationRateExceeded", 44077},
        {"SnapshotsPresent", 44077},
        {"ShareSnapshotNotFound", 1005},
        // The name the service sends; the row above never matches it.
        {"SnapshotOperationRateExceeded", 44077},
    });
    return table;
}

}  // namespace

void DZRFMSAzure::ErrorParseCallback(const char* name, int32_t* code)
{
    *code = 44103;
    if (name == nullptr)
        return;
    const auto& table = ErrorNames();
    const auto found = table.find(name);
    if (found != table.end()) {
        *code = found->second;
        return;
    }
    OneDriveErrorParseCallback(name, code);
}

DZRFErrorCodeCallback DZRFMSAzure::GetErrorParseCallback()
{
    return ErrorParseCallback;
}

int DZRFMSAzure::SetRESTErrorCode(int code, const std::string& text)
{
    if (code == 44153 || code == 44154)
        code = 1005;
    DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
    return code;
}
