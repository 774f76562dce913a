// S3 listings: complete and paged folder listings in both listing dialects (ListObjectsV2 and
// the marker form), the bucket list, folder totals and the count-and-delete pass.

#include "DZRemoteFile/DZRFAMZS3.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "backends/DZRFAMZS3Shared.h"

#include <algorithm>

namespace {

std::string Enc(const std::string& text)
{
    return urlEncodeUseSafeChar(text, "-_.~");
}

std::string PrefixPiece(const std::string& prefix)
{
    return "prefix=" + Enc(prefix);
}

// The query of one listing page: a bucket-list page continues from its marker; an object page
// lists one level ("/" delimited) unless flat, in the dialect asked for, at most maxKeys keys
// (0: the service's page), of the keys under prefix.
std::string ListQuery(bool bucketList, bool v2, bool flat, const std::string& marker, uint64_t maxKeys,
                      const std::string& prefix)
{
    if (bucketList)
        return marker.empty() ? std::string() : "marker=" + Enc(marker);
    std::string query;
    const std::string keys = maxKeys != 0 ? "max-keys=" + std::to_string(maxKeys) : "";
    if (v2) {
        if (!marker.empty())
            query = "continuation-token=" + Enc(marker);
        query = AddConnector(query, flat ? "list-type=2" : "delimiter=%2F&list-type=2", "&");
    } else {
        if (!flat)
            query = "delimiter=%2F";
        if (!marker.empty())
            query = AddConnector(query, "marker=" + Enc(marker), "&");
    }
    query = AddConnector(query, keys, "&");
    if (!prefix.empty())
        query = AddConnector(query, PrefixPiece(prefix), "&");
    return query;
}

// A GET of listing pages of the keys under prefix into the two lists; bucket lists go to their
// own endpoint.
RequestInfo ListRequest(bool bucketList, const std::string& bucketListEndpoint, const std::string& prefix,
                        RESTObjectCallbackData& record, std::vector<DZRFInfo>& collected,
                        std::vector<std::string>& prefixes)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_bBucketInPath = !bucketList;
    if (bucketList)
        request.m_sHost = bucketListEndpoint;
    record.m_pFileList = &collected;
    record.m_pFolderNames = &prefixes;
    record.ListsNamesUnder(bucketList ? std::string() : prefix);
    record.ReadsDocument(bucketList ? dzrf_s3::kBucketListing : dzrf_s3::kObjectListing);
    return request;
}

}  // namespace

bool DZRFAMZS3::UseListObjectsV2() const
{
    return m_bType25 || m_bAWSHost;
}

std::string DZRFAMZS3::GetBucketListEndpoint(bool accessPoints)
{
    const std::string server = GetCurrentServer();
    std::string host = server;
    bool changed = false;
    if (m_bAccelerate) {
        const size_t at = To_Lower(host).find("s3-accelerate");
        if (at != std::string::npos) {
            host.replace(at, 13, "s3");
            changed = true;
        }
    }
    if (accessPoints && m_bAccessPoint) {
        const std::string lower = To_Lower(host);
        if (m_bVPCEndpoint) {
            if (lower.rfind("accesspoint.", 0) == 0) {
                host.replace(0, 12, "bucket.");
                changed = true;
            }
        } else if (lower.rfind("s3-accesspoint.", 0) == 0) {
            host.replace(0, 15, "s3.");
            changed = true;
        }
    }
    return changed ? host : std::string();
}

bool DZRFAMZS3::FinishListing(bool listed, const char* operation, const std::string& prefix,
                              std::vector<DZRFInfo>& collected, const std::vector<std::string>& folders,
                              std::vector<DZRFInfo>& objects, std::vector<std::string>& names, bool recursive,
                              bool details, std::vector<std::string>* prefixes)
{
    // A bucket list names its buckets as entries of their own, with the region each is in.
    if (m_bListRootFolders) {
        for (const DZRFInfo& info : collected) {
            names.push_back(info.m_sName);
            const auto location = info.m_MetaDataMap.find("location");
            if (location != info.m_MetaDataMap.end()) {
                DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
                m_gRegionList[GetFullAccountName() + info.m_sName] = location->second;
            }
        }
        collected.clear();
    }
    return DeliverListing(listed, operation, prefix, collected, folders, objects, names, recursive, details, prefixes);
}

bool DZRFAMZS3::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                  std::vector<std::string>& names, bool recursive, bool details)
{
    return GetRemoteFileList(folder, objects, names, recursive, details, 0);
}

bool DZRFAMZS3::GetRemoteFileList(const std::string& folder, std::vector<DZRFInfo>& objects,
                                  std::vector<std::string>& names, bool recursive, bool details,
                                  unsigned long maxCount)
{
    return GetRemoteFileListOfPrefix(FolderPrefix(folder), objects, names, recursive, details, maxCount, nullptr);
}

bool DZRFAMZS3::GetRemoteFileListOfPrefix(const std::string& prefix, std::vector<DZRFInfo>& objects,
                                          std::vector<std::string>& names, bool recursive, bool details,
                                          unsigned long maxCount, std::vector<std::string>* prefixes)
{
    if (m_bListRootFolders && !m_sOutpostsPrefix.empty()) {
        std::string accountId;
        if (!GetAccountId(accountId))
            return false;
        const bool listed = GetOutpostsBucketList(objects);
        for (const DZRFInfo& info : objects)
            names.push_back(info.m_sName);
        return listed;
    }

    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(m_bListRootFolders, m_bListRootFolders ? GetBucketListEndpoint(true) : "",
                                      prefix, record, collected, folders);

    const bool v2 = UseListObjectsV2();
    const bool bucketList = m_bListRootFolders;
    // The bound goes out whole on every page; the listing stops at the page that reaches it.
    const bool listed = ReadListPages(
        {},
        QueryPageReader(request, record,
                        [bucketList, v2, maxCount, &prefix](const std::string& marker) {
                            return ListQuery(bucketList, v2, false, marker, maxCount, prefix);
                        }),
        [&] { return maxCount != 0 && collected.size() + folders.size() >= maxCount; });
    return FinishListing(listed, "GetRemoteFileList", prefix, collected, folders, objects, names, recursive, details,
                         prefixes);
}

bool DZRFAMZS3::GetCloudRemoteFileList(const std::string& folder, bool flat, std::vector<DZRFInfo>& objects,
                                       std::vector<std::string>& names, bool details, unsigned long maxCount,
                                       bool& truncated, std::string& marker)
{
    const std::string prefix = FolderPrefix(folder);
    std::vector<DZRFInfo> collected;
    std::vector<std::string> folders;
    RESTObjectCallbackData record;
    RequestInfo request = ListRequest(m_bListRootFolders, m_bListRootFolders ? GetBucketListEndpoint(false) : "",
                                      prefix, record, collected, folders);

    const bool v2 = UseListObjectsV2();
    const bool bucketList = m_bListRootFolders;
    const bool listed = SendCountedListPages(
        request, record, collected, folders, maxCount, static_cast<uint64_t>(m_llPageSize),
        [bucketList, v2, flat, &prefix](const std::string& pageMarker, uint64_t keys) {
            return ListQuery(bucketList, v2, flat, pageMarker, keys, prefix);
        },
        truncated, marker);
    return FinishListing(listed, "GetCloudRemoteFileList", prefix, collected, folders, objects, names, false, details);
}

bool DZRFAMZS3::GetRemoteFolderInfo(const std::string& folder, unsigned long long& count, unsigned long long& size,
                                    std::vector<std::string>* names)
{
    if (!m_bType24 || !folder.empty())
        return GetRemoteFolderInfoAndDelete(folder, count, size, names, false);
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = GetResourceName("");
    request.m_sQuery = "storageinfo";
    RESTObjectCallbackData record;
    if (!SendRequest(request, &record))
        return false;
    const auto number = record.m_mapMetaData.find("objectnumber");
    if (number == record.m_mapMetaData.end() || number->second.empty()) {
        SetErrorCode(44100, "ObjectNumber/Size not found in the response.");
        return false;
    }
    count = static_cast<unsigned long long>(StringToLongLong(number->second));
    const auto bytes = record.m_mapMetaData.find("sizeinbytes");
    if (bytes == record.m_mapMetaData.end() || bytes->second.empty()) {
        SetErrorCode(44100, "ObjectNumber/Size not found in the response.");
        return false;
    }
    size = static_cast<unsigned long long>(StringToLongLong(bytes->second));
    return true;
}

DZRESTBaseRemoteFile::PageQuery DZRFAMZS3::FolderWalkQuery(const std::string& folder)
{
    const bool v2 = UseListObjectsV2();
    const std::string keys = "max-keys=" + std::to_string(m_llPageSize);
    return [v2, keys, folder](const std::string& marker) {
        std::string query;
        if (v2) {
            if (!marker.empty())
                query = "continuation-token=" + Enc(marker) + "&";
            query += "list-type=2&" + keys;
        } else {
            if (!marker.empty())
                query = "marker=" + Enc(marker) + "&";
            query += keys;
        }
        if (!folder.empty())
            query += "&" + PrefixPiece(FolderPrefix(folder));
        return query;
    };
}

bool DZRFAMZS3::GetRemoteFolderInfoAndDelete(const std::string& folder, unsigned long long& count,
                                             unsigned long long& size, std::vector<std::string>* names,
                                             bool deleteObjects)
{
    return WalkFolderPages(dzrf_s3::kObjectListing, FolderPrefix(folder), FolderWalkQuery(folder), count, size, names,
                           deleteObjects);
}
