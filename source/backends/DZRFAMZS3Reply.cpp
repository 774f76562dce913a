// The reply reader of the S3 family: one element-path callback for listings, single values of
// the response record, credentials, batch jobs and Glacier replies (JSON arrives converted to
// XML under "Response").

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <strings.h>

#include <map>

namespace {

// Documents whose end the reader notes in the reply's value map: only such a document says that
// a multipart upload was completed, or which keys a multi-object delete removed.
struct ResultDocument {
    const char* root;
    const char* key;
};
constexpr ResultDocument kResultDocuments[] = {
    {"CompleteMultipartUploadResult", DZRFAMZS3::kCompletionResultKey},
    {"DeleteResult", DZRFAMZS3::kDeleteResultKey},
};

enum class Action {
    EntryKey,
    EntryLastModified,
    EntryETag,
    EntrySize,
    EntryOwnerId,
    EntryOwnerName,
    EntryMap,
    ResponseMap,
    ResponseMapAppended,
    Truncated,
    NextMarker,
    GlacierMarker,
    Prefix,
    Result4,
};

struct Rule {
    Action action;
    const char* key;  // map key of the map actions
};

using RuleTable = std::map<std::string, Rule, DZRFNoCaseLess>;

const RuleTable& TextRules()
{
    static const RuleTable rules = [] {
        RuleTable table;
        auto add = [&table](const std::string& path, Action action, const char* key = nullptr) {
            table.emplace(path, Rule{action, key});
        };
        // Object listings.
        add("ListBucketResult/IsTruncated", Action::Truncated);
        add("ListBucketResult/NextMarker", Action::NextMarker);
        add("ListBucketResult/NextContinuationToken", Action::NextMarker);
        add("ListBucketResult/Contents/Key", Action::EntryKey);
        add("ListBucketResult/Contents/LastModified", Action::EntryLastModified);
        add("ListBucketResult/Contents/ETag", Action::EntryETag);
        add("ListBucketResult/Contents/Size", Action::EntrySize);
        add("ListBucketResult/Contents/Owner/ID", Action::EntryOwnerId);
        add("ListBucketResult/Contents/Owner/DisplayName", Action::EntryOwnerName);
        add("ListBucketResult/Contents/StorageClass", Action::EntryMap, "storageclass");
        add("ListBucketResult/CommonPrefixes/Prefix", Action::Prefix);
        // Bucket listings.
        add("ListAllMyBucketsResult/IsTruncated", Action::Truncated);
        add("ListAllMyBucketsResult/Marker", Action::NextMarker);
        add("ListAllMyBucketsResult/Buckets/Bucket/Name", Action::EntryKey);
        add("ListAllMyBucketsResult/Buckets/Bucket/CreationDate", Action::EntryLastModified);
        add("ListAllMyBucketsResult/Buckets/Bucket/LocationConstraint", Action::EntryMap, "locationconstraint");
        add("ListAllMyBucketsResult/Buckets/Bucket/Location", Action::EntryMap, "location");
        add("ListAllMyBucketsResult/Buckets/Bucket/StorageClass", Action::EntryMap, "storageclass");
        add("ListAllMyBucketsResult/Owner/DisplayName", Action::ResponseMapAppended, "ownerdisplayname");
        add("ListAllMyBucketsResult/Owner/ID", Action::ResponseMapAppended, "ownerid");
        // S3 on Outposts and access points.
        add("ListRegionalBucketsResult/NextToken", Action::NextMarker);
        add("ListRegionalBucketsResult/RegionalBucketList/RegionalBucket/Bucket", Action::EntryKey);
        add("ListRegionalBucketsResult/RegionalBucketList/RegionalBucket/CreationDate", Action::EntryLastModified);
        add("ListRegionalBucketsResult/RegionalBucketList/RegionalBucket/OutpostId", Action::EntryMap, "outpostid");
        add("ListRegionalBucketsResult/RegionalBucketList/RegionalBucket/BucketArn", Action::EntryMap, "arn");
        add("ListRegionalBucketsResult/RegionalBucketList/RegionalBucket/PublicAccessBlockEnabled", Action::EntryMap,
            "publicaccessblockenabled");
        add("ListAccessPointsResult/NextToken", Action::NextMarker);
        add("ListAccessPointsResult/AccessPointList/AccessPoint/Name", Action::EntryKey);
        add("ListAccessPointsResult/AccessPointList/AccessPoint/Bucket", Action::EntryMap, "bucket");
        add("ListAccessPointsResult/AccessPointList/AccessPoint/AccessPointArn", Action::EntryMap, "arn");
        add("ListAccessPointsResult/AccessPointList/AccessPoint/NetworkOrigin", Action::EntryMap, "networkorigin");
        add("ListAccessPointsResult/AccessPointList/AccessPoint/VpcConfiguration/VpcId", Action::EntryMap, "vpcid");
        add("GetAccessPointResult/Bucket", Action::ResponseMap, "bucket");
        // Tag sets: the value travels in the ETag field.
        add("Tagging/TagSet/Tag/Key", Action::EntryKey);
        add("Tagging/TagSet/Tag/Value", Action::EntryETag);
        // Multi-object delete results.
        add("DeleteResult/Deleted/Key", Action::EntryKey);
        add("DeleteResult/Error/Key", Action::EntryKey);
        add("DeleteResult/Error/Code", Action::EntryMap, "code");
        add("DeleteResult/Error/Message", Action::EntryMap, "message");
        // Multipart uploads.
        add("InitiateMultipartUploadResult/UploadId", Action::Result4);
        add("CopyPartResult/ETag", Action::Result4);
        // An error document in a successful reply (a completion may end so).
        add("Error/Code", Action::ResponseMap, "errorcode");
        add("Error/Message", Action::ResponseMap, "errormessage");
        // Bucket location and storage information.
        add("LocationConstraint", Action::ResponseMap, "locationconstraint");
        add("GetBucketStorageInfoResult/ObjectNumber", Action::ResponseMap, "objectnumber");
        add("GetBucketStorageInfoResult/Size", Action::ResponseMap, "sizeinbytes");
        // Credentials and identity.
        for (const char* root : {"GetSessionTokenResponse/GetSessionTokenResult/Credentials/",
                                 "AssumeRoleResponse/AssumeRoleResult/Credentials/", "Response/Credentials/"}) {
            const std::string prefix = root;
            add(prefix + "AccessKeyId", Action::ResponseMap, "accesskeyid");
            add(prefix + "SecretAccessKey", Action::ResponseMap, "secretaccesskey");
            add(prefix + "SessionToken", Action::ResponseMap, "sessiontoken");
            add(prefix + "Expiration", Action::ResponseMap, "expiration");
        }
        add("Response/AccessKeyId", Action::ResponseMap, "accesskeyid");
        add("Response/SecretAccessKey", Action::ResponseMap, "secretaccesskey");
        add("Response/Token", Action::ResponseMap, "sessiontoken");
        add("Response/Expiration", Action::ResponseMap, "expiration");
        add("GetUserResponse/GetUserResult/User/Arn", Action::ResponseMap, "arn");
        add("Response/accountId", Action::ResponseMap, "accountid");
        // S3 Batch Operations.
        add("CreateJobResult/JobId", Action::ResponseMap, "jobid");
        add("DescribeJobResult/Job/CreationTime", Action::ResponseMap, "creationtime");
        add("DescribeJobResult/Job/Status", Action::ResponseMap, "status");
        add("DescribeJobResult/Job/Manifest/Location/ObjectArn", Action::ResponseMap, "objectarn");
        add("DescribeJobResult/Job/Description", Action::ResponseMap, "description");
        add("DescribeJobResult/Job/FailureReasons/member/FailureCode", Action::ResponseMap, "failurecode");
        add("DescribeJobResult/Job/FailureReasons/member/FailureReason", Action::ResponseMap, "failurereason");
        add("DescribeJobResult/Job/ProgressSummary/NumberOfTasksFailed", Action::ResponseMap, "numberoftasksfailed");
        add("DescribeJobResult/Job/ProgressSummary/NumberOfTasksSucceeded", Action::ResponseMap,
            "numberoftaskssucceeded");
        add("DescribeJobResult/Job/ProgressSummary/TotalNumberOfTasks", Action::ResponseMap, "totalnumberoftasks");
        add("DescribeJobResult/Job/Report/Bucket", Action::ResponseMap, "bucket");
        add("DescribeJobResult/Job/Report/Prefix", Action::ResponseMap, "prefix");
        add("DescribeJobResult/Job/Report/SuspendedCause", Action::ResponseMap, "suspendedcause");
        add("DescribeJobResult/Job/Report/SuspendedDate", Action::ResponseMap, "suspendeddate");
        add("DescribeJobResult/Job/Report/TerminationDate", Action::ResponseMap, "terminationdate");
        add("Response/ReportSchema", Action::ResponseMap, "reportschema");
        add("Response/Results/Key", Action::EntryKey);
        add("Response/Results/MD5Checksum", Action::EntryETag);
        add("Response/Results/TaskExecutionStatus", Action::EntryMap, "taskexecutionstatus");
        add("Response/Results/Bucket", Action::EntryMap, "bucket");
        // S3 Glacier.
        add("Response/Marker", Action::GlacierMarker);
        add("Response/JobList/JobId", Action::EntryKey);
        add("Response/JobList/ArchiveId", Action::EntryETag);
        add("Response/JobList/ArchiveSizeInBytes", Action::EntrySize);
        add("Response/JobList/Action", Action::EntryMap, "action");
        add("Response/JobList/Completed", Action::EntryMap, "completed");
        add("Response/JobList/StatusCode", Action::EntryMap, "statuscode");
        add("Response/JobList/StatusMessage", Action::EntryMap, "statusmessage");
        add("Response/JobList/CreationDate", Action::EntryMap, "creationdate");
        add("Response/JobList/CompletionDate", Action::EntryMap, "completiondate");
        add("Response/JobList/InventoryRetrievalParameters/StartDate", Action::EntryMap, "startdate");
        add("Response/JobList/InventoryRetrievalParameters/EndDate", Action::EntryMap, "enddate");
        add("Response/JobList/InventoryRetrievalParameters/Limit", Action::EntryMap, "limit");
        add("Response/JobList/InventoryRetrievalParameters/Marker", Action::EntryMap, "marker");
        add("Response/Action", Action::ResponseMap, "action");
        add("Response/JobId", Action::ResponseMap, "jobid");
        add("Response/Completed", Action::ResponseMap, "completed");
        add("Response/StatusCode", Action::ResponseMap, "statuscode");
        add("Response/StatusMessage", Action::ResponseMap, "statusmessage");
        add("Response/CreationDate", Action::ResponseMap, "creationdate");
        add("Response/CompletionDate", Action::ResponseMap, "completiondate");
        add("Response/NextInventoryRetrievalMarker", Action::ResponseMap, "NextInventoryRetrievalMarker");
        add("Response/InventoryRetrievalParameters/StartDate", Action::ResponseMap, "startdate");
        add("Response/InventoryRetrievalParameters/EndDate", Action::ResponseMap, "enddate");
        add("Response/InventoryRetrievalParameters/Limit", Action::ResponseMap, "limit");
        add("Response/InventoryRetrievalParameters/Marker", Action::ResponseMap, "marker");
        add("Response/ArchiveId", Action::ResponseMap, "archiveid");
        add("Response/ArchiveSizeInBytes", Action::ResponseMap, "archivesizeinbytes");
        add("Response/ArchiveList/ArchiveDescription", Action::EntryKey);
        add("Response/ArchiveList/ArchiveId", Action::EntryETag);
        add("Response/ArchiveList/CreationDate", Action::EntryLastModified);
        add("Response/ArchiveList/Size", Action::EntrySize);
        add("Response/VaultARN", Action::ResponseMap, "vaultarn");
        add("Response/VaultName", Action::ResponseMap, "vaultname");
        add("Response/LastInventoryDate", Action::ResponseMap, "lastinventorydate");
        add("Response/NumberOfArchives", Action::ResponseMap, "numberofarchives");
        add("Response/SizeInBytes", Action::ResponseMap, "sizeinbytes");
        add("Response/VaultList/VaultName", Action::Prefix);
        return table;
    }();
    return rules;
}

enum class Closing { None, Entry, Prefix };

Closing ClosingOf(const char* path)
{
    // "DeleteResult/Error" closes the entry of one error, so that its key, code and message
    // stay together whatever their order.
    static const char* const entries[] = {"ListBucketResult/Contents",
                                          "ListAllMyBucketsResult/Buckets/Bucket",
                                          "ListRegionalBucketsResult/RegionalBucketList/RegionalBucket",
                                          "ListAccessPointsResult/AccessPointList/AccessPoint",
                                          "Tagging/TagSet/Tag",
                                          "DeleteResult/Deleted/Key",
                                          "DeleteResult/Error",
                                          "Response/JobList",
                                          "Response/ArchiveList",
                                          "Response/Results"};
    for (const char* entry : entries)
        if (strcasecmp(path, entry) == 0)
            return Closing::Entry;
    if (strcasecmp(path, "ListBucketResult/CommonPrefixes/Prefix") == 0 ||
        strcasecmp(path, "Response/VaultList/VaultName") == 0)
        return Closing::Prefix;
    return Closing::None;
}

// The value-map key that notes the end of a result document with this path; null for others.
const char* ResultDocumentKey(const char* path)
{
    for (const ResultDocument& document : kResultDocuments)
        if (strcasecmp(path, document.root) == 0)
            return document.key;
    return nullptr;
}

}  // namespace

int DZRFAMZS3::ListObjectXmlCallback(const char* path, const char* text, int length, void* callbackData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(callbackData);
    if (text == nullptr) {
        switch (ClosingOf(path)) {
        case Closing::Entry: return DZRFRequestAPI::ObjectDataEntryDone(data);
        case Closing::Prefix: return DZRFRequestAPI::ObjectDataPrefixDone(data);
        case Closing::None: break;
        }
        if (const char* key = ResultDocumentKey(path); key != nullptr && data->m_pCallbackData != nullptr)
            data->m_pCallbackData->m_mapMetaData[key] = "true";
        return 0;
    }

    const auto& rules = TextRules();
    const auto found = rules.find(path);
    if (found == rules.end())
        return 0;
    const std::string piece(text, static_cast<size_t>(length > 0 ? length : 0));
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    RESTObjectCallbackData* record = data->m_pCallbackData;
    const Rule& rule = found->second;
    switch (rule.action) {
    case Action::EntryKey: entry.m_sKey += piece; break;
    case Action::EntryLastModified: entry.m_sLastModified += piece; break;
    case Action::EntryETag: entry.m_sETag += piece; break;
    case Action::EntrySize: entry.m_sSize += piece; break;
    case Action::EntryOwnerId: entry.m_sOwnerId += piece; break;
    case Action::EntryOwnerName: entry.m_sOwnerDisplayName += piece; break;
    case Action::EntryMap: entry.m_mapMetaData[rule.key] = piece; break;
    case Action::ResponseMap:
        if (record != nullptr)
            record->m_mapMetaData[rule.key] = piece;
        break;
    case Action::ResponseMapAppended:
        if (record != nullptr)
            record->m_mapMetaData[rule.key] += piece;
        break;
    case Action::Truncated: data->m_sIsTruncated += piece; break;
    case Action::NextMarker: data->m_sNextMarker += piece; break;
    case Action::GlacierMarker:
        data->m_sNextMarker += piece;
        data->m_sIsTruncated.assign(1, data->m_sNextMarker.empty() ? '0' : '1');
        break;
    case Action::Prefix: data->m_asCommonPrefixes[data->m_iCommonPrefixesCount] += piece; break;
    case Action::Result4: data->m_sResult4 += piece; break;
    }
    return 0;
}

DZRFSimpleXmlDataCallback DZRFAMZS3::GetXmlCallback()
{
    return ListObjectXmlCallback;
}
