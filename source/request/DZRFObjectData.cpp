/*
 * Gathers the entries and common prefixes of a listing into batches and passes each batch to
 * m_pfnListHandler. The caller fills the slot at the current count, then closes it with
 * ObjectDataEntryDone or ObjectDataPrefixDone; when either array is full, both are delivered
 * together and cleared. At the end, ObjectDataPending tells whether a last ObjectDataCallBack is
 * still needed.
 */
#include "DZRemoteFile/DZRFTime.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <strings.h>

#include <vector>

namespace {

// Tries ISO 8601, then RFC 822, then a plain number; -1 from one parser leads on to the next.
int64_t ParseListingTime(const std::string& text)
{
    int64_t time = parseIso8601Time(text.c_str());
    if (time == -1)
        time = parseRfc822Time(text.c_str());
    if (time == -1)
        time = static_cast<int64_t>(parseUnsignedInt(text.c_str(), true));
    return time;
}

}  // namespace

// Slots are reused, so a field missing from the next entry would otherwise show the previous
// entry's value.
void DZRFRequestAPI::InitializeObjectContents(DZRFObjectContents* entry)
{
    entry->m_bIsFolder = false;
    entry->m_sKey.clear();
    entry->m_sLastModified.clear();
    entry->m_sETag.clear();
    entry->m_sSize.clear();
    entry->m_sOwnerId.clear();
    entry->m_sOwnerDisplayName.clear();
    entry->m_mapMetaData.clear();
}

// Leaves m_sIsTruncated, m_sNextMarker and their delivered copies alone, because they describe the
// listing and not one batch.
void DZRFRequestAPI::InitializeDZRFObjectData(DZRFObjectData* data)
{
    data->m_iContentsCount = 0;
    for (DZRFObjectContents& entry : data->m_aContents)
        InitializeObjectContents(&entry);
    data->m_iCommonPrefixesCount = 0;
    for (std::string& prefix : data->m_asCommonPrefixes)
        prefix.clear();
    data->m_sResult1.clear();
    data->m_sResult2.clear();
    data->m_sResult3.clear();
    data->m_sResult4.clear();
    data->m_sResult5.clear();
}

int32_t DZRFRequestAPI::ObjectDataCallBack(DZRFObjectData* data)
{
    try {
        // "true" in any case or "1" gives 1; anything else, an empty string included, gives 0.
        const int32_t truncated =
            (strcasecmp(data->m_sIsTruncated.c_str(), "true") == 0 || data->m_sIsTruncated == "1") ? 1 : 0;
        std::vector<DZRFListObjectContent> contents;
        contents.reserve(data->m_iContentsCount);
        for (int32_t i = 0; i < data->m_iContentsCount; ++i) {
            const DZRFObjectContents& slot = data->m_aContents[i];
            contents.push_back(DZRFListObjectContent{
                slot.m_bIsFolder, slot.m_sKey.c_str(), ParseListingTime(slot.m_sLastModified), slot.m_sETag.c_str(),
                parseUnsignedInt(slot.m_sSize.c_str(), false), slot.m_sOwnerId.c_str(),
                slot.m_sOwnerDisplayName.c_str(), &slot.m_mapMetaData});
        }
        // These pointers, like the metadata pointers above, lead into data, and the arrays are
        // local, so a handler has to copy what it wants to keep after it returns.
        std::vector<const char*> prefixes;
        prefixes.reserve(data->m_iCommonPrefixesCount);
        for (int32_t i = 0; i < data->m_iCommonPrefixesCount; ++i)
            prefixes.push_back(data->m_asCommonPrefixes[i].c_str());
        // Recorded for ObjectDataPending, which then reports only a flag or marker that changed
        // after this delivery.
        data->m_sDeliveredIsTruncated = data->m_sIsTruncated;
        data->m_sDeliveredNextMarker = data->m_sNextMarker;
        return data->m_pfnListHandler(truncated, data->m_sNextMarker.c_str(), data->m_iContentsCount, contents.data(),
                                      data->m_iCommonPrefixesCount, prefixes.data(), data);
    } catch (...) {
        // An exception from the conversion or the handler ends here as a non-zero status.
        return 124;
    }
}

// Compares the flag and marker as well as the counts: if "true" arrives after a full batch went
// out with an empty flag, both counts are 0 but the handler still has to hear of it.
bool DZRFRequestAPI::ObjectDataPending(const DZRFObjectData* data)
{
    return data->m_iContentsCount != 0 || data->m_iCommonPrefixesCount != 0 || !data->m_sResult1.empty() ||
           !data->m_sResult2.empty() || !data->m_sResult3.empty() || !data->m_sResult4.empty() ||
           !data->m_sResult5.empty() || data->m_sIsTruncated != data->m_sDeliveredIsTruncated ||
           data->m_sNextMarker != data->m_sDeliveredNextMarker;
}

namespace {

// Hands a full batch over and starts the next one.
int32_t HandOverFullBatch(DZRFObjectData* data)
{
    // On failure the batch is not cleared and the count stays at its maximum, so the caller must
    // stop instead of filling another slot.
    const int32_t status = DZRFRequestAPI::ObjectDataCallBack(data);
    if (status == 0)
        DZRFRequestAPI::InitializeDZRFObjectData(data);
    return status;
}

}  // namespace

int32_t DZRFRequestAPI::ObjectDataEntryDone(DZRFObjectData* data)
{
    // The full case returns first, so the clearing below never goes past the last slot.
    if (++data->m_iContentsCount >= DZRFObjectData::kMaxContents)
        return HandOverFullBatch(data);
    InitializeObjectContents(&data->m_aContents[data->m_iContentsCount]);
    return 0;
}

int32_t DZRFRequestAPI::ObjectDataPrefixDone(DZRFObjectData* data)
{
    // A full prefix array also sends out the entries gathered so far, even if there are only a
    // few.
    if (++data->m_iCommonPrefixesCount >= DZRFObjectData::kMaxCommonPrefixes)
        return HandOverFullBatch(data);
    data->m_asCommonPrefixes[data->m_iCommonPrefixesCount].clear();
    return 0;
}
