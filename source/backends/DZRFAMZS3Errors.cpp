// The error names of the S3 family and their numbers, and the recording of a send's status.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <map>

namespace {

const std::map<std::string, int32_t, DZRFNoCaseLess>& ErrorNameTable()
{
    static const std::map<std::string, int32_t, DZRFNoCaseLess> table = [] {
        const std::pair<int32_t, std::vector<const char*>> rows[] = {
            {1005, {"NoSuchBucketPolicy", "NoSuchKey", "NoSuchLifecycleConfiguration", "NoSuchUpload", "NoSuchVersion",
                    "NoSuchCORSConfiguration", "ServerSideEncryptionConfigurationNotFoundError",
                    "ReplicationConfigurationNotFoundError", "NoSuchWebsiteConfiguration", "NoSuchTagSetError",
                    "NoSuchServerSideEncryptionRule", "NoSuchLifecycle"}},
            {44008, {"XAmzContentSHA256Mismatch"}},
            {44040, {"AccessDenied", "AllAccessDisabled", "AccessDeniedException", "PolicyEnforcedException"}},
            {44041, {"AccountProblem"}},
            {44042, {"AmbiguousGrantByEmailAddress"}},
            {44043, {"BadDigest"}},
            {44044, {"BucketAlreadyExists"}},
            {44045, {"BucketAlreadyOwnedByYou"}},
            {44046, {"BucketNotEmpty"}},
            {44047, {"CredentialsNotSupported"}},
            {44048, {"CrossLocationLoggingProhibited"}},
            {44049, {"EntityTooSmall"}},
            {44050, {"EntityTooLarge"}},
            {44051, {"ExpiredToken", "ExpiredTokenException"}},
            {44052, {"IncompleteBody"}},
            {44053, {"IncorrectNumberOfFilesInPostRequest"}},
            {44054, {"InlineDataTooLarge"}},
            {44055, {"InternalError"}},
            {44056, {"InvalidAccessKeyId"}},
            {44057, {"InvalidAddressingHeader"}},
            {44058, {"AuthorizationHeaderMalformed", "IllegalVersioningConfigurationException", "InvalidArgument",
                     "InvalidEncryptionAlgorithmError", "InvalidPart", "InvalidPartOrder", "MalformedPOSTRequest",
                     "MissingRequestBodyError", "InvalidParameterValueException", "MissingParameterValueException",
                     "InvalidTier"}},
            {44059, {"InvalidBucketName"}},
            {44060, {"InvalidDigest"}},
            {44061, {"InvalidLocationConstraint"}},
            {44062, {"InvalidPayer"}},
            {44063, {"InvalidPolicyDocument"}},
            {44064, {"InvalidRange"}},
            {44065, {"InvalidSecurity", "InvalidClientTokenId"}},
            {44066, {"InvalidSOAPRequest"}},
            {44067, {"InvalidStorageClass"}},
            {44068, {"InvalidTargetBucketForLogging"}},
            {44069, {"InvalidToken", "UnrecognizedClientException"}},
            {44070, {"InvalidURI", "NonStandardHostForbidden"}},
            {44071, {"KeyTooLong"}},
            {44072, {"MalformedACLError"}},
            {44073, {"MalformedXML"}},
            {44074, {"MaxMessageLengthExceeded"}},
            {44075, {"MaxPostPreDataLengthExceededError", "LimitExceededException"}},
            {44076, {"MetadataTooLarge"}},
            {44077, {"InvalidRequest", "MethodNotAllowed", "XNotImplemented", "OperationNotSupported",
                     "AuthorizationNotSupported", "InvalidBucketState"}},
            {44078, {"MissingAttachment"}},
            {44079, {"MissingContentLength"}},
            {44080, {"MissingSecurityElement"}},
            {44081, {"MissingSecurityHeader"}},
            {44082, {"NoLoggingStatusForKey"}},
            {44083, {"NoSuchBucket", "NoSuchAccessPoint"}},
            {44085, {"NotImplemented"}},
            {44086, {"NotSignedUp"}},
            {44087, {"OperationAborted"}},
            {44088, {"PermanentRedirect"}},
            {44089, {"PreconditionFailed"}},
            {44090, {"Redirect"}},
            {44091, {"RequestIsNotMultiPartContent"}},
            {44092, {"RequestTimeout", "RequestTimeoutException"}},
            {44093, {"RequestTimeTooSkewed"}},
            {44094, {"RequestTorrentOfBucketError"}},
            {44095, {"SignatureDoesNotMatch", "InvalidSignatureException", "MissingAuthenticationTokenException",
                     "UnsignedContentSHA256NotAllowed"}},
            {44096, {"ServiceUnavailable", "SlowDown", "ThrottlingException", "TemporarilyUnavailable"}},
            {44097, {"TemporaryRedirect"}},
            {44098, {"TokenRefreshRequired"}},
            {44099, {"TooManyBuckets"}},
            {44100, {"UnexpectedContent", "SerializationException"}},
            {44101, {"UnresolvableGrantByEmailAddress"}},
            {44102, {"UserKeyMustBeSpecified"}},
            {44103, {"Unknown"}},
            {44105, {"BadRequest"}},
            {44106, {"Forbidden", "ObjectUnderRetention", "AccessForbidden"}},
            {44107, {"ResourceNotFoundException"}},
            {44149, {"InsufficientCapacityException", "ServiceUnavailableException",
                     "GlacierExpeditedRetrievalNotAvailable", "ServerTimeout"}},
            {44317, {"InvalidObjectState"}},
            {44318, {"RestoreAlreadyInProgress"}},
        };
        std::map<std::string, int32_t, DZRFNoCaseLess> names;
        for (const auto& [number, list] : rows)
            for (const char* name : list)
                names.emplace(name, number);
        return names;
    }();
    return table;
}

}  // namespace

void DZRFAMZS3::ErrorParseCallback(const char* name, int32_t* status)
{
    *status = 44103;
    if (name == nullptr)
        return;
    const auto& table = ErrorNameTable();
    const auto found = table.find(name);
    if (found != table.end()) {
        *status = found->second;
        return;
    }
    LogMessage(1, -1, std::string("Unknown error :") + name);
}

int DZRFAMZS3::SetRESTErrorCode(int code, const std::string& text)
{
    if (code == 44089 || code == 44083)
        code = 1005;
    DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
    return code;
}

DZRFErrorCodeCallback DZRFAMZS3::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
