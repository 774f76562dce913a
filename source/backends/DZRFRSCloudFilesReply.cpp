// The Swift reply reader: one element-path callback for container and account listings,
// bulk-delete errors, archive-job status (JSON under "Response") and identity replies, whose
// service catalogue it collects as the catalogue text that ParseURLMap reads; and one attribute
// callback for the XML form of the v2.0 identity reply.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFStringUtils.h"

#include <strings.h>

#include <map>

namespace {

enum class Action {
    TokenId,
    Metadata,
    V2InternalURL,
    V2PublicURL,
    V2Region,
    V3Interface,
    V3Region,
    V3URL,
    ServiceType,
    EntryKey,
    EntryLastModified,
    EntryContentType,
    FolderKey,
    EntryETag,
    EntrySize,
};

struct Rule {
    Action action;
    const char* key;  // metadata name of the metadata action
};

using RuleTable = std::map<std::string, Rule, DZRFNoCaseLess>;

const RuleTable& TextRules()
{
    static const RuleTable rules = {
        // Identity replies: token, expiry and the object-store endpoints of the catalogue.
        {"access/token/id", {Action::TokenId, nullptr}},
        {"access/token/expires", {Action::Metadata, "expires"}},
        {"token/expires_at", {Action::Metadata, "expires"}},
        {"access/serviceCatalog/endpoints/internalURL", {Action::V2InternalURL, nullptr}},
        {"access/serviceCatalog/endpoints/publicURL", {Action::V2PublicURL, nullptr}},
        {"access/serviceCatalog/endpoints/region", {Action::V2Region, nullptr}},
        {"token/catalog/endpoints/interface", {Action::V3Interface, nullptr}},
        {"token/catalog/endpoints/region_id", {Action::V3Region, nullptr}},
        {"token/catalog/endpoints/url", {Action::V3URL, nullptr}},
        {"access/serviceCatalog/type", {Action::ServiceType, nullptr}},
        {"token/catalog/type", {Action::ServiceType, nullptr}},
        // Container and account listings, bulk-delete errors (the status goes in the ETag).
        {"container/object/name", {Action::EntryKey, nullptr}},
        {"delete/errors/object/name", {Action::EntryKey, nullptr}},
        {"container/object/last_modified", {Action::EntryLastModified, nullptr}},
        {"container/object/content_type", {Action::EntryContentType, nullptr}},
        {"container/subdir/name", {Action::FolderKey, nullptr}},
        {"account/container/name", {Action::FolderKey, nullptr}},
        {"container/object/hash", {Action::EntryETag, nullptr}},
        {"delete/errors/object/status", {Action::EntryETag, nullptr}},
        {"container/object/bytes", {Action::EntrySize, nullptr}},
        {"delete/response_status", {Action::Metadata, "response-status"}},
        // Archive-job status.
        {"Response/progress", {Action::Metadata, "progress"}},
        {"Response/completed", {Action::Metadata, "completed"}},
        {"Response/completedPercentage", {Action::Metadata, "completedPercentage"}},
        {"Response/startTime", {Action::Metadata, "startTime"}},
        {"Response/endTime", {Action::Metadata, "endTime"}},
        {"Response/jobDetails/objectExpiration", {Action::Metadata, "objectExpiration"}},
    };
    return rules;
}

// Elements that close one entry of a listing or of the bulk-delete errors.
enum class Closing { None, Object, Subdir, Container, DeleteError, EndpointURL };

Closing ClosingOf(const char* path)
{
    static const std::map<std::string, Closing, DZRFNoCaseLess> closings = {
        {"container/object", Closing::Object},
        {"container/subdir", Closing::Subdir},
        {"account/container/name", Closing::Container},
        {"delete/errors/object", Closing::DeleteError},
        {"token/catalog/endpoints/url", Closing::EndpointURL},
    };
    const auto found = closings.find(path);
    return found != closings.end() ? found->second : Closing::None;
}

// The catalogue text an identity reply builds, kept with the reply's other single values.
std::string& Catalogue(DZRFObjectData* data)
{
    return data->m_sResult4;
}

void PublishCatalogue(DZRFObjectData* data, bool objectStore)
{
    std::string& catalogue = Catalogue(data);
    if (!objectStore)
        catalogue.clear();
    else if (!catalogue.empty())
        data->m_pCallbackData->m_mapMetaData["storage-url"] = catalogue;
}

// Ends the entry in progress; a full batch goes to the list handler.
int32_t EndEntry(DZRFObjectData* data, Closing closing)
{
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    // The next page starts after this entry, named as the service listed it: a sub-directory
    // with its "/", an object (a directory marker too) as it is.
    if (closing == Closing::Subdir || closing == Closing::Object || closing == Closing::Container)
        data->m_sNextMarker = entry.m_sKey;
    if (closing == Closing::Subdir && !entry.m_sKey.empty() && entry.m_sKey.back() == '/')
        entry.m_sKey.pop_back();
    return DZRFRequestAPI::ObjectDataEntryDone(data);
}

}  // namespace

int DZRFRSCloudFiles::ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    if (text == nullptr) {
        const Closing closing = ClosingOf(path);
        if (closing == Closing::EndpointURL) {
            if (!Catalogue(data).empty())
                Catalogue(data) += "$$$";
            return 0;
        }
        return closing == Closing::None ? 0 : EndEntry(data, closing);
    }

    const auto found = TextRules().find(path);
    if (found == TextRules().end())
        return 0;
    const std::string value(text, static_cast<size_t>(length));
    DZRFObjectContents& entry = data->m_aContents[data->m_iContentsCount];
    std::string& catalogue = Catalogue(data);
    switch (found->second.action) {
    case Action::TokenId: data->m_sResult2 += value; break;
    case Action::Metadata: data->m_pCallbackData->m_mapMetaData[found->second.key] = value; break;
    case Action::V2InternalURL:
        if (!catalogue.empty())
            catalogue += "$$$";
        catalogue += "(" + value + ")";
        break;
    case Action::V2PublicURL:
        if (!catalogue.empty() && catalogue.back() != ')')
            catalogue += "$$$";
        catalogue += value;
        break;
    case Action::V2Region:
        if (!catalogue.empty())
            catalogue += "@@@" + value;
        break;
    case Action::V3Interface: catalogue += "[" + To_Lower(value) + "]"; break;
    case Action::V3Region: catalogue += "@@@" + value; break;
    case Action::V3URL: {
        // Before this endpoint's region; an endpoint without one takes the URL at its end.
        const size_t endpointStart = catalogue.rfind("$$$");
        const size_t region = catalogue.rfind("@@@");
        const bool ownRegion = region != std::string::npos && (endpointStart == std::string::npos || region > endpointStart);
        catalogue.insert(ownRegion ? region : catalogue.size(), value);
        break;
    }
    case Action::ServiceType: PublishCatalogue(data, strcasecmp(value.c_str(), "object-store") == 0); break;
    case Action::EntryKey: entry.m_sKey += value; break;
    case Action::EntryLastModified: entry.m_sLastModified += value; break;
    case Action::EntryContentType:
        if (strcasecmp(value.c_str(), "application/directory") == 0)
            entry.m_bIsFolder = true;
        break;
    case Action::FolderKey:
        entry.m_sKey += value;
        entry.m_bIsFolder = true;
        break;
    case Action::EntryETag: entry.m_sETag += value; break;
    case Action::EntrySize: entry.m_sSize += value; break;
    }
    return 0;
}

int DZRFRSCloudFiles::ListObjectXmlCallbackByAttr(const char* path, const std::map<std::string, std::string>& attributes,
                                                  void* objectData)
{
    DZRFObjectData* data = static_cast<DZRFObjectData*>(objectData);
    // Attribute names in any letter case: Rackspace writes its extension prefix upper-cased.
    auto attribute = [&attributes](const char* name) -> const std::string* {
        for (const auto& [key, value] : attributes)
            if (strcasecmp(key.c_str(), name) == 0)
                return &value;
        return nullptr;
    };
    if (strcasecmp(path, "access/token") == 0) {
        if (const std::string* id = attribute("id"))
            data->m_sResult2 = *id;
    } else if (strcasecmp(path, "access/user") == 0) {
        if (const std::string* region = attribute("rax-auth:defaultRegion"))
            data->m_pCallbackData->m_mapMetaData["defaultRegion"] = *region;
    } else if (strcasecmp(path, "access/serviceCatalog/service/endpoint") == 0) {
        const std::string* publicURL = attribute("publicURL");
        if (publicURL == nullptr)
            return 0;
        std::string& catalogue = Catalogue(data);
        if (!catalogue.empty())
            catalogue += "$$$";
        if (const std::string* internalURL = attribute("internalURL"); internalURL != nullptr && !internalURL->empty())
            catalogue += "(" + *internalURL + ")";
        catalogue += *publicURL;
        if (const std::string* region = attribute("region"))
            catalogue += "@@@" + *region;
    } else if (strcasecmp(path, "access/serviceCatalog/service") == 0) {
        const std::string* type = attribute("type");
        PublishCatalogue(data, type != nullptr && *type == "object-store");
    }
    return 0;
}
