// The error names of oNest and the library codes they become, in the service's order: the codes
// run on from 44040 and from 44326; a second spelling of a name repeats its code, and a missing
// key is "not found" in its place.

#include "DZRemoteFile/DZRFCMCCoNest.h"

#include "DZRemoteFile/DZRFStringUtils.h"

namespace {

const DZRFNameTable<int32_t>& ONestErrorNames()
{
    static const DZRFNameTable<int32_t> table = MakeNameTable<int32_t>({
        {"Access-Denied", 44040},
        {"Account-Problem", 44041},
        {"Ambiguous-Grant-By-Email-Address", 44042},
        {"Bad-Digest", 44043},
        {"Container-Already-Exist", 44044},
        {"Container-Already-Owned-By-You", 44045},
        {"Container-Not-Empty", 44046},
        {"Credentials-Not-Supported", 44047},
        {"CrossLocation-Logging-Prohibited", 44048},
        {"Entity-Too-Small", 44049},
        {"Entity-Too-Large", 44050},
        {"Expired-Token", 44051},
        {"Incomplete-Body", 44052},
        {"Incorrect-Number-Of-Files-In-Post-Request", 44053},
        {"Too-Large-Object", 44054},
        {"Internal-Error", 44055},
        {"Invalid-AccessId", 44056},
        {"Invalid-Addressing-Header", 44057},
        {"Invalid-Argument", 44058},
        {"Invalid-Container", 44059},
        {"Invalid-Digest", 44060},
        {"Invalid-Location-Constraint", 44061},
        {"Invalid-Payer", 44062},
        {"Invalid-Policy-Document", 44063},
        {"Invalid-Range", 44064},
        {"Invalid-Security", 44065},
        {"Invalid-SOAP-Request", 44066},
        {"Invalid-Storage-Class", 44067},
        {"Invalid-Target-Container-For-Logging", 44068},
        {"Invalid-Token", 44069},
        {"Invalid-URI", 44070},
        {"Key-Too-Long", 44071},
        {"Too-Long-Key", 44071},
        {"Malformed-ACL-Error", 44072},
        {"Malformed-XML", 44073},
        {"Max-Message-Length-Exceeded", 44074},
        {"Max-Post-PreData-Length-Exceeded-Error", 44075},
        {"Too-Large-Metadata", 44076},
        {"Method-Not-Allowed", 44077},
        {"Missing-Attachment", 44078},
        {"Missing-Content-Length", 44079},
        {"Missing-Security-Element", 44080},
        {"Missing-Authorization", 44081},
        {"NoLogging-Status-For-Key", 44082},
        {"No-Such-Container", 44083},
        {"No-Such-Key", 1005},
        {"Not-Implemented", 44085},
        {"Not-Signed-Up", 44086},
        {"Operation-Aborted", 44087},
        {"Permanent-Redirect", 44088},
        {"Precondition-Failed", 44089},
        {"Redirect", 44090},
        {"Request-Is-Not-MultiPart-Content", 44091},
        {"Request-Timeout", 44092},
        {"Request-Time-Too-Skewed", 44093},
        {"Request-Torrent-Of-Container-Error", 44094},
        {"Signature-Mismatch", 44095},
        {"Slow-Down", 44096},
        {"TemporaryRedirect", 44097},
        {"Token-Refresh-Required", 44098},
        {"Too-Many-Containers", 44099},
        {"Too-Many-Container", 44099},
        {"Unexpected-Content", 44100},
        {"Unresolvable-Grant-By-Email-Address", 44101},
        {"User-Key-Must-Be-Specified", 44102},
        {"Account-Disabled", 44326},
        {"Bad-Content-MD5", 44327},
        {"Container-Disabled", 44328},
        {"Content-Length-Mismatch", 44329},
        {"Insufficient-capacity", 44330},
        {"Insufficient capacity", 44330},
        {"Not-Exist-Metadata", 44331},
        {"Too-Large-Acl", 44332},
        {"Too-Many-Object", 44334},
        {"Unknown", 44103},
    });
    return table;
}

}  // namespace

void DZRFCMCCoNest::ErrorParseCallback(const char* codeText, int32_t* status)
{
    *status = ErrorCodeOfName(ONestErrorNames(), codeText);
}

DZRFErrorCodeCallback DZRFCMCCoNest::GetErrorParseCallback()
{
    return ErrorParseCallback;
}
