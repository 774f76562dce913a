// The error code texts of Cloud Storage and their numbers, the numeric codes of the JSON
// interface's error replies, and the recording of a send's status.

#include "DZRemoteFile/DZRFGoogleCloud.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdlib>

namespace {

const DZRFNameTable<int32_t>& ErrorNameTable()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"AccessDenied", 44040},
        {"AccountProblem", 44041},
        {"AuthenticationRequired", 44206},
        {"AmbiguousGrantByEmailAddress", 44042},
        {"BadDigest", 44043},
        {"BucketAlreadyExists", 44044},
        {"BucketNameUnavailable", 44044},
        {"BucketAlreadyOwnedByYou", 44045},
        {"BucketNotEmpty", 44046},
        {"CredentialsNotSupported", 44047},
        {"CrossLocationLoggingProhibited", 44048},
        {"EntityTooSmall", 44049},
        {"EntityTooLarge", 44050},
        {"ExpiredToken", 44051},
        {"IncompleteBody", 44052},
        {"IncorrectNumberOfFilesInPostRequest", 44053},
        {"InlineDataTooLarge", 44054},
        {"InternalError", 44055},
        {"InvalidAccessKeyId", 44056},
        {"InvalidAddressingHeader", 44057},
        {"InvalidArgument", 44058},
        {"InvalidBucketName", 44059},
        {"InvalidDigest", 44060},
        {"InvalidLocationConstraint", 44061},
        {"InvalidPayer", 44062},
        {"InvalidPolicyDocument", 44063},
        {"InvalidRange", 44064},
        {"InvalidSecurity", 44065},
        {"InvalidSOAPRequest", 44066},
        {"InvalidStorageClass", 44067},
        {"InvalidLocationConstraintStorageClassCombination", 44067},
        {"InvalidTargetBucketForLogging", 44068},
        {"InvalidToken", 44069},
        {"InvalidURI", 44070},
        {"KeyTooLong", 44071},
        {"MalformedACLError", 44072},
        {"MalformedXML", 44073},
        {"MaxMessageLengthExceeded", 44074},
        {"MaxPostPreDataLengthExceededError", 44075},
        {"MetadataTooLarge", 44076},
        {"MethodNotAllowed", 44077},
        {"MissingAttachment", 44078},
        {"MissingContentLength", 44079},
        {"MissingSecurityElement", 44080},
        {"MissingSecurityHeader", 44081},
        {"NoLoggingStatusForKey", 44082},
        {"NoSuchBucket", 44083},
        {"NoSuchKey", 1005},
        {"NotImplemented", 44085},
        {"NotSignedUp", 44086},
        {"OperationAborted", 44087},
        {"PermanentRedirect", 44088},
        {"PreconditionFailed", 44089},
        {"Redirect", 44090},
        {"RequestIsNotMultiPartContent", 44091},
        {"RequestTimeout", 44092},
        {"RequestTimeTooSkewed", 44093},
        {"RequestTorrentOfBucketError", 44094},
        {"SignatureDoesNotMatch", 44095},
        {"SlowDown", 44096},
        {"TemporaryRedirect", 44097},
        {"TokenRefreshRequired", 44098},
        {"TooManyBuckets", 44099},
        {"UnexpectedContent", 44100},
        {"UnresolvableGrantByEmailAddress", 44101},
        {"UserKeyMustBeSpecified", 44102},
        {"InvalidObjectState", 44317},
        {"RestoreAlreadyInProgress", 44318},
        {"Unknown", 44103},
        {"UnsignedContentSHA256NotAllowed", 44095},
        {"XAmzContentSHA256Mismatch", 44008},
    });
    return table;
}

}  // namespace

void DZRFGoogleCloud::ErrorParseCallback(const char* codeText, int32_t* status)
{
    *status = 44103;
    if (codeText == nullptr)
        return;
    const auto& table = ErrorNameTable();
    const auto found = table.find(codeText);
    if (found != table.end()) {
        *status = found->second;
        return;
    }
    // The JSON interface names its errors by their HTTP status, written plainly.
    const int number = atoi(codeText);
    if (number > 0 && ToString(number) == codeText) {
        *status = DZRFRequestAPI::ConvertHTTPErrorCode(number);
        return;
    }
    LogMessage(1, -1, std::string("Unknown error :") + codeText);
}

DZRFErrorCodeCallback DZRFGoogleCloud::GetErrorParseCallback()
{
    return ErrorParseCallback;
}

int DZRFGoogleCloud::SetRESTErrorCode(int code, const std::string& text)
{
    // A precondition that failed and a bucket that is not there both mean "not found" here.
    if (code == 44089 || code == 44083)
        code = 1005;
    DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
    return code;
}
