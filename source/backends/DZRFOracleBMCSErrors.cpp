// The error codes of Oracle Object Storage and identity, the S3-compatible names the service
// shares, and their numbers: 93 names, compared without regard to case. A name the table does
// not know leaves 44103, and the HTTP status decides.

#include "DZRemoteFile/DZRFOracleBMCS.h"

#include "DZRemoteFile/DZRFStringUtils.h"


#include <cstring>

#include <map>

namespace {

using ErrorNameTable = std::map<std::string, int32_t, DZRFNoCaseLess>;

const ErrorNameTable& ErrorNames()
{
    static const ErrorNameTable table = [] {
        ErrorNameTable names;
        // The service's own codes.
        const std::pair<const char*, int32_t> service[] = {
            {"CannotParseRequest", 44105}, {"InvalidParameter", 44058}, {"ObjectNotFound", 44107},
            {"LimitExceeded", 44330},      {"MissingParameter", 44122}, {"QuotaExceeded", 44330},
            {"NotAuthenticated", 44095},   {"NotAuthorized", 44040},    {"NotFound", 44107},
            {"BucketNotFound", 44083},     {"IncorrectState", 44108},   {"InvalidatedRetryToken", 44069},
            {"ResourceAlreadyExists", 44040}, {"NoEtagMatch", 44016},   {"TooManyRequests", 44096},
            {"InternalServerError", 44055}, {"InvalidContentType", 44006}, {"MissingUploadId", 44122},
        };
        for (const auto& [name, number] : service)
            names.emplace(name, number);
        // The S3-compatible names, numbered from 44040 in this order; "NoSuchKey" is 1005 and
        // leaves its number (44084) unused.
        const char* const s3[] = {
            "AccessDenied", "AccountProblem", "AmbiguousGrantByEmailAddress", "BadDigest", "BucketAlreadyExists",
            "BucketAlreadyOwnedByYou", "BucketNotEmpty", "CredentialsNotSupported", "CrossLocationLoggingProhibited",
            "EntityTooSmall", "EntityTooLarge", "ExpiredToken", "IncompleteBody", "IncorrectNumberOfFilesInPostRequest",
            "InlineDataTooLarge", "InternalError", "InvalidAccessKeyId", "InvalidAddressingHeader", "InvalidArgument",
            "InvalidBucketName", "InvalidDigest", "InvalidLocationConstraint", "InvalidPayer", "InvalidPolicyDocument",
            "InvalidRange", "InvalidSecurity", "InvalidSOAPRequest", "InvalidStorageClass",
            "InvalidTargetBucketForLogging", "InvalidToken", "InvalidURI", "KeyTooLong", "MalformedACLError",
            "MalformedXML", "MaxMessageLengthExceeded", "MaxPostPreDataLengthExceededError", "MetadataTooLarge",
            "MethodNotAllowed", "MissingAttachment", "MissingContentLength", "MissingSecurityElement",
            "MissingSecurityHeader", "NoLoggingStatusForKey", "NoSuchBucket", "NoSuchKey", "NotImplemented",
            "NotSignedUp", "OperationAborted", "PermanentRedirect", "PreconditionFailed", "Redirect",
            "RequestIsNotMultiPartContent", "RequestTimeout", "RequestTimeTooSkewed", "RequestTorrentOfBucketError",
            "SignatureDoesNotMatch", "SlowDown", "TemporaryRedirect", "TokenRefreshRequired", "TooManyBuckets",
            "UnexpectedContent", "UnresolvableGrantByEmailAddress", "UserKeyMustBeSpecified",
        };
        int32_t number = 44040;
        for (const char* name : s3) {
            const bool noSuchKey = strcmp(name, "NoSuchKey") == 0;
            names.emplace(name, noSuchKey ? 1005 : number);
            ++number;
        }
        const std::pair<const char*, int32_t> archive[] = {
            {"InvalidObjectState", 44317},        {"RestoreAlreadyInProgress", 44318},
            {"Unknown", 44103},                   {"UnsignedContentSHA256NotAllowed", 44095},
            {"XAmzContentSHA256Mismatch", 44008}, {"NotArchivedObject", 44077},
            {"NotRestored", 44317},               {"RestoreInProgress", 44318},
            {"CompartmentIdNotFound", 44107},     {"ServiceUnavailable", 44149},
            {"InvalidCompartmentId", 44058},      {"BadRequest", 44105},
        };
        for (const auto& [name, number] : archive)
            names.emplace(name, number);
        return names;
    }();
    return table;
}

}  // namespace

void DZRFOracleBMCS::ErrorParseCallback(const char* code, int32_t* status)
{
    *status = 44103;
    if (code == nullptr)
        return;
    const ErrorNameTable& table = ErrorNames();
    const auto found = table.find(code);
    if (found != table.end()) {
        *status = found->second;
        return;
    }
    LogMessage(1, -1, std::string("Unknown error :") + code);
}

DZRFErrorCodeCallback DZRFOracleBMCS::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
