// Azure error names: the whole table in any letter case, the OneDrive table behind it (and its
// rule for names beginning with "-1"), and the recording of a send's status.

#include "AzureTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace dzrf_test;

namespace {

// One expected pair: a name as a service may send it and the code it has to become.
struct Row {
    const char* name;
    int32_t code;
};

// Several names share a code on purpose of the mapping, as BLOBNOTFOUND and SHARENOTFOUND do with
// 44154, so a code cannot be turned back into one name. The spelling here is only one of the three
// that the test tries.
const Row kAzureRows[] = {
    {"MISSINGREQUIREDHEADER", 44116}, {"MISSINGREQUIREDXMLNODE", 44117}, {"UNSUPPORTEDHEADER", 44118},
    {"UNSUPPORTEDXMLNODE", 44119}, {"INVALIDHEADERVALUE", 44120}, {"INVALIDXMLNODEVALUE", 44121},
    {"MISSINGREQUIREDQUERYPARAMETER", 44122}, {"UNSUPPORTEDQUERYPARAMETER", 44123},
    {"INVALIDQUERYPARAMETERVALUE", 44124}, {"OUTOFRANGEQUERYPARAMETERVALUE", 44125}, {"INVALIDHTTPVERB", 44126},
    {"EMPTYMETADATAKEY", 44127}, {"INVALIDXMLDOCUMENT", 44128}, {"MD5MISMATCH", 44129}, {"INVALIDMD5", 44130},
    {"OUTOFRANGEINPUT", 44131}, {"INVALIDAUTHENTICATIONINFO", 44132}, {"INVALIDINPUT", 44133},
    {"INVALIDMETADATA", 44134}, {"METADATATOOLARGE", 44135}, {"AUTHENTICATIONFAILED", 44136},
    {"RESOURCENOTFOUND", 44137}, {"ACCOUNTNOTFOUND", 44138}, {"UNSUPPORTEDHTTPVERB", 44139},
    {"ACCOUNTALREADYEXISTS", 44140}, {"ACCOUNTBEINGDELETED", 44141}, {"ACCOUNTBEINGCREATED", 44142},
    {"MISSINGCONTENTLENGTHHEADER", 44143}, {"CONDITIONNOTMET", 44144}, {"REQUESTBODYTOOLARGE", 44145},
    {"INVALIDRANGE", 44146}, {"INTERNALERROR", 44147}, {"OPERATIONTIMEDOUT", 44148}, {"SERVERBUSY", 44149},
    {"INVALIDBLOBORBLOCK", 44150}, {"INVALIDBLOCKID", 44151}, {"INVALIDBLOCKLIST", 44152},
    {"CONTAINERNOTFOUND", 44153}, {"BLOBNOTFOUND", 44154}, {"CONTAINERALREADYEXISTS", 44155},
    {"CONTAINERDISABLED", 44156}, {"CONTAINERBEINGDELETED", 44157}, {"BLOBALREADYEXISTS", 44158},
    {"INVALIDBLOBTYPE", 44319}, {"INVALIDVERSIONFORPAGEBLOBOPERATION", 44320}, {"INVALIDPAGERANGE", 44321},
    {"SEQUENCENUMBERCONDITIONNOTMET", 44322}, {"SEQUENCENUMBERINCREMENTTOOLARGE", 44323},
    {"SOURCECONDITIONNOTMET", 44324}, {"TARGETCONDITIONNOTMET", 44325}, {"BLOBTYPENOTSUPPORTED", 44335},
    {"BLOBBEINGREHYDRATED", 44318}, {"BLOBARCHIVED", 44317}, {"SHARENOTFOUND", 44154}, {"INVALIDURI", 44070},
    {"RESOURCEALREADYEXISTS", 44158}, {"FEATURENOTSUPPORTEDONSTORAGEACCOUNT", 44077}, {"PARENTNOTFOUND", 750},
    {"DIRECTORYNOTEMPTY", 44046}, {"ReadOnlyAttribute", 44108}, {"ShareSizeLimitReached", 44205},
    {"InsufficientAccountPermissions", 44033}, {"BlobImmutableDueToPolicy", 44106},
    {"BlobImmutableDueToLegalHold", 44106}, {"BlobApiNotYetSupportedForHierarchicalNamespaceAccounts", 44077},
    {"BlobAccessTierNotSupportedForAccountType", 44077}, {"BlobOperationNotSupported", 44077},
    {"ConcurrentContainerOperationInProgress", 44149}, {"CannotVerifyCopySource", 44154},
    {"ContainerImmutabilityPolicyFailure", 44106}, {"FileInvalidPermissionKey", 44058}, {"SharingViolation", 792},
    {"SystemInUse", 792}, {"AuthorizationFailure", 44106}, {"SnapshotCountExceeded", 44077},
    {"SnaphotOperationRateExceeded", 44077}, {"SnapshotsPresent", 44077}, {"ShareSnapshotNotFound", 1005},
    // The name the service really sends for the snapshot rate limit.
    {"SnapshotOperationRateExceeded", 44077},
};

// Names of the identity platform and of Graph, which only the OneDrive table holds.
const Row kOneDriveRows[] = {
    {"invalid_request", 44105}, {"invalid_grant", 44065}, {"unauthorized_client", 44132},
    {"invalid_client", 44138}, {"unsupported_grant_type", 44132}, {"invalid_resource", 44137},
    {"invalid_scope", 44132}, {"interaction_required", 44132}, {"ResourceNotFound", 44137},
    {"temporarily_unavailable", 44149}, {"InvalidAuthenticationToken", 44069}, {"BadRequest", 44105},
    {"accessDenied", 44040}, {"activityLimitReached", 44096}, {"generalException", 44110},
    {"invalidRange", 44146}, {"invalidRequest", 44070}, {"itemNotFound", 44107}, {"malwareDetected", 44008},
    {"nameAlreadyExists", 44158}, {"notAllowed", 44077}, {"notSupported", 789}, {"resourceModified", 44108},
    {"resyncRequired", 44108}, {"serviceNotAvailable", 44149}, {"quotaLimitReached", 44205},
    {"unauthenticated", 44136}, {"AuthorizationPermissionMismatch", 44136},
};

// Works on its own copy and returns it, so the row's text stays as it is. The change is a plain
// function pointer, which lets the C functions tolower and toupper be passed directly.
std::string Cased(std::string text, int (*change)(int))
{
    // The character is taken as unsigned because the C case functions are undefined for negative
    // values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [change](unsigned char c) { return change(c); });
    return text;
}

int32_t CodeOf(const char* name)
{
    // A start value that no row and no case expects, so a callback that leaves the code untouched
    // shows up as -7 instead of passing by chance.
    int32_t code = -7;
    DZRFMSAzure::ErrorParseCallback(name, &code);
    return code;
}

// Looks up each Azure name as written, in lower case and in upper case, and each OneDrive name as
// written and in upper case, all through the same callback. The log is part of the result: a name
// that fell through both tables would leave a line there.
TEST(AzureErrors, EveryNameInAnyCaseAndTheOneDriveNamesBehindThem)
{
    // Guards the table itself: a row lost in an edit would otherwise just go untested. A new row
    // needs this count raised.
    ASSERT_EQ(std::size(kAzureRows), 79u) << "78 rows and the snapshot name as the service sends it";
    LogCapture log;
    for (const Row& row : kAzureRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CodeOf(row.name), row.code);
        EXPECT_EQ(CodeOf(Cased(row.name, ::tolower).c_str()), row.code);
        EXPECT_EQ(CodeOf(Cased(row.name, ::toupper).c_str()), row.code);
    }
    // Folding the case does not fold the underscore: "invalid_request" has to give 44105 and
    // "invalidRequest" 44070, also when both are in upper case.
    for (const Row& row : kOneDriveRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CodeOf(row.name), row.code);
        EXPECT_EQ(CodeOf(Cased(row.name, ::toupper).c_str()), row.code);
    }
    // One capture spans both loops and is not cleared between them, so this covers every lookup
    // above.
    EXPECT_TRUE(log.matching("Unknown error").empty()) << log.all();
}

// A name in neither table gives 44103 and one log line. A null name gives the same code but logs
// nothing, while the empty text is treated as an unknown name and logged.
TEST(AzureErrors, UnknownNamesAndNoName)
{
    struct Case {
        const char* name;
        int32_t code;
        bool logged;
    };
    LogCapture log;
    // "-1 some text" gives 0 and "x-1" gives 44103, so "-1" counts only at the start of the name.
    // The 0 does not silence the log: those names are still reported as unknown.
    for (const Case& c : {Case{nullptr, 44103, false}, Case{"NoSuchThing", 44103, true}, Case{"-1", 0, true},
                          Case{"-1 some text", 0, true}, Case{"x-1", 44103, true}, Case{"", 44103, true}}) {
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        // Cleared for each case, so that the count below belongs to this name alone.
        log.clear();
        EXPECT_EQ(CodeOf(c.name), c.code);
        const auto lines = log.matching("Unknown error :");
        // ASSERT rather than EXPECT, because the lines below index the first entry and would read
        // past an empty list.
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
        // Also keeps the null name out of the string built below, which would be undefined; the
        // null case is the one that logs nothing.
        if (c.logged) {
            EXPECT_EQ(lines[0].text, std::string("Unknown error :") + c.name);
            EXPECT_EQ(lines[0].level, 1);
            // The callback is given a name and a place for the code, with no job to report, and
            // its line carries -1.
            EXPECT_EQ(lines[0].jobId, -1);
        }
    }
}

// Folds the not-found codes for a blob and for a container into 1005, the code that IsItemNotFound
// recognises, and leaves others alone. Callers have to use the returned code, since it can differ
// from the one passed in.
TEST(AzureErrors, NotFoundNamesAreRecordedAs1005)
{
    ScopedConfigStore config{""};
    // Init is not called, because recording an error sends no request.
    TestAzure azure(3, "blob.core.windows.net//acct", kAzureKey, "box", 7, 1);
    struct Case {
        int code;
        int recorded;
    };
    for (const Case& c : {Case{44154, 1005}, Case{44153, 1005}, Case{44149, 44149}, Case{1005, 1005}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(azure.SetRESTErrorCode(c.code, "why"), c.recorded);
        EXPECT_EQ(azure.GetLastErrorCode(), static_cast<unsigned long>(c.recorded));
        EXPECT_EQ(azure.GetLastErrorText(), "why");
        // Reads as "if 1005 was recorded, it counts as not found"; for other codes nothing is
        // claimed.
        EXPECT_TRUE(c.recorded != 1005 || azure.IsItemNotFound(azure.GetLastErrorCode()));
    }
    // Without a text one is made from the code. This call also sets the state that the checks
    // after the next call rely on.
    EXPECT_EQ(azure.SetRESTErrorCode(44149, ""), 44149);
    EXPECT_EQ(azure.GetLastErrorText(), "Error = 44149");
    // A code of 0 is not recorded: the earlier 44149 and its text stay, and "ignored" appears
    // nowhere. A success therefore does not wipe an error recorded before it.
    EXPECT_EQ(azure.SetRESTErrorCode(0, "ignored"), 0);
    EXPECT_EQ(azure.GetLastErrorCode(), 44149u);
    EXPECT_EQ(azure.GetLastErrorText(), "Error = 44149");
}

}  // namespace
