// Response properties: what a reply's headers say about the object, into the callback record's
// header part, and the split of its vendor headers into properties and user metadata.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

// Leading blanks and a sign accepted, reading stops at the first non-digit, no digits give 0.
// Sizes and capacities are read in 64 bits whatever their header's usual range.
int64_t ReadNumber(const std::string& text)
{
    return StringToLongLong(text);
}

int64_t ReadIsoTime(const std::string& text)
{
    return GetTimeValue(static_cast<long>(parseIso8601Time(text.c_str())));
}

// The text after key, up to the next end character (or to the end); false when key is absent.
bool TextAfter(const std::string& value, const std::string& key, char end, std::string& text)
{
    const size_t at = value.find(key);
    if (at == std::string::npos)
        return false;
    const size_t from = at + key.size();
    const size_t to = value.find(end, from);
    text = value.substr(from, to == std::string::npos ? std::string::npos : to - from);
    return true;
}

// The text between key (which ends with a double quote) and the next double quote; false when
// either is missing.
bool QuotedAfter(const std::string& value, const std::string& key, std::string& text)
{
    const size_t at = value.find(key);
    if (at == std::string::npos)
        return false;
    const size_t from = at + key.size();
    const size_t to = value.find('"', from);
    if (to == std::string::npos)
        return false;
    text = value.substr(from, to - from);
    return true;
}

int64_t Gigabytes(const std::string& value)
{
    const int64_t gigabytes = ReadNumber(value);
    if (gigabytes <= 0)
        return gigabytes;
    return gigabytes > (INT64_MAX >> 30) ? INT64_MAX : gigabytes << 30;
}

// "<integer><white space><word>": the integer and the word.
bool ReadStatusWord(const std::string& value, int32_t& status, std::string& word)
{
    size_t i = 0;
    while (i < value.size() && isspace(static_cast<unsigned char>(value[i])))
        ++i;
    const size_t numberStart = i;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        ++i;
    const size_t digits = i;
    while (i < value.size() && isdigit(static_cast<unsigned char>(value[i])))
        ++i;
    if (i == digits || i >= value.size() || !isspace(static_cast<unsigned char>(value[i])))
        return false;
    const std::string number = value.substr(numberStart, i - numberStart);
    while (i < value.size() && isspace(static_cast<unsigned char>(value[i])))
        ++i;
    const size_t wordStart = i;
    while (i < value.size() && !isspace(static_cast<unsigned char>(value[i])))
        ++i;
    if (i == wordStart)
        return false;
    status = static_cast<int32_t>(strtol(number.c_str(), nullptr, 10));
    word = value.substr(wordStart, i - wordStart);
    return true;
}

void ApplyNameRules(const std::string& name, const std::string& value, object_callback_header& header)
{
    std::string text;
    if (name == "restore") {
        if (TextAfter(value, "ongoing-request=\"", '"', text))
            header.m_bRestoreInProgress = text == "true";
    } else if (name == "archive-restore-status") {
        header.m_bRestoreInProgress =
            value.find("in-progress") != std::string::npos || value.find("inprogress") != std::string::npos;
    } else if (name == "archival-state") {
        header.m_bRestoreInProgress = To_Lower(value).find("restoring") != std::string::npos;
    } else if (name == "filelength") {
        const int64_t length = ReadNumber(value);
        if (length != 0)
            header.m_llContentLength = length;
    } else if (name == "mtime") {
        header.m_llLastModified = ReadNumber(value) / 1000;
    } else if (name == "meta") {
        // The Atmos attribute list, then the WOS quoted pair.
        if (header.m_sETag.empty()) {
            if (TextAfter(value, "objectid=", ',', text))
                header.m_sETag = text;
            if (TextAfter(value, "mtime=", ',', text))
                header.m_llLastModified = ReadIsoTime(text);
            if (TextAfter(value, "size=", ',', text))
                header.m_llContentLength = ReadNumber(text);
        }
        if (header.m_llLastModified == 0 && QuotedAfter(value, "\"mtime\":\"", text))
            header.m_llLastModified = ReadIsoTime(text);
    } else if (name == "asset-id" || name == "oid") {
        if (header.m_sETag.empty())
            header.m_sETag = value;
    } else if (name == "asset-property-meta-assetdate") {
        if (header.m_llLastModified == 0 && QuotedAfter(value, "value=\"", text))
            header.m_llLastModified = ReadIsoTime(text);
    } else if (name == "asset-property-filesize") {
        if (header.m_llContentLength == 0 && TextAfter(value, "value=", ';', text))
            header.m_llContentLength = ReadNumber(text);
    } else if (name == "status") {
        int32_t status = 0;
        if (ReadStatusWord(value, status, text)) {
            header.m_iStatus = status;
            header.m_sStatusText = text;
        }
    } else if (name == "system-totalgbcapacity") {
        if (header.m_llTotalCapacity == 0)
            header.m_llTotalCapacity = Gigabytes(value);
    } else if (name == "system-totalgbavailable") {
        if (header.m_llAvailableCapacity == 0)
            header.m_llAvailableCapacity = Gigabytes(value);
    } else if (name == "hcp-time") {
        if (header.m_llLastModified == 0)
            header.m_llLastModified = static_cast<int64_t>(parseUnsignedInt(value.c_str(), true));
    } else if (name == "arctimes") {
        if (header.m_llLastModified == 0 && TextAfter(value, "mtime=", ';', text))
            header.m_llLastModified = static_cast<int64_t>(parseUnsignedInt(text.c_str(), true));
    }
}

void DumpProperties(const DZRFResponseProperties& properties)
{
    std::string dump;
    // Each line masked on its own, as the request trace masks a header line: a token, a cookie
    // or a signed location in a reply stays out of the log.
    auto masked = [&dump](const std::string& name, const std::string& value) {
        std::string text = name + ": " + value;
        MaskMessage(text);
        dump += text + "\n";
    };
    auto line = [&masked](const char* name, const std::string& value) {
        if (!value.empty())
            masked(name, value);
    };
    line("Cache-Control", properties.m_sCacheControl);
    line("Content-Type", properties.m_sContentType);
    line("Content-MD5", properties.m_sContentMD5);
    line("Content-Disposition", properties.m_sContentDisposition);
    line("Content-Encoding", properties.m_sContentEncoding);
    line("Content-Lanaguage", properties.m_sContentLanguage);
    line("Expires", properties.m_sExpires);
    line("Request-Id", properties.m_sRequestId);
    line("Request-Id-2", properties.m_sRequestId2);
    if (properties.m_llContentLength != 0)
        dump += "Content-Length: " + std::to_string(properties.m_llContentLength) + "\n";
    line("Content-Range", properties.m_sContentRange);
    line("Server", properties.m_sServer);
    line("ETag", properties.m_sETag);
    if (properties.m_tLastModified != 0) {
        unsigned long long time = static_cast<unsigned long long>(properties.m_tLastModified);
        struct tm broken {};
        char text[64] = "";
        if (DZRF_gmtime(&time, &broken) != nullptr)
            strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
        dump += std::string("Last-Modified: ") + text + "\n";
    }
    for (const DZRFNameValue& entry : properties.m_vMetaData)
        masked("Meta Data - " + entry.m_sName, entry.m_sValue);
    if (!dump.empty())
        DZBaseRemoteFile::ActivityLogMessage(3, -1, dump);
}

}  // namespace

DZRFObjectPropertiesHandler DZRESTBaseRemoteFile::GetPropertiesCallback()
{
    return ResponsePropertiesCallback;
}

int32_t DZRESTBaseRemoteFile::ResponsePropertiesCallback(const DZRFResponseProperties* properties, void* callbackData)
{
    object_callback_header& header = *static_cast<RESTObjectCallbackData*>(callbackData);
    header.m_llContentLength = properties->m_llContentLength;
    if (!properties->m_sContentType.empty())
        header.m_sContentType = properties->m_sContentType;
    const struct {
        const char* key;
        const std::string& value;
    } standard[] = {
        {"Content-MD5", properties->m_sContentMD5},
        {"Content-Language", properties->m_sContentLanguage},
        {"Content-Disposition", properties->m_sContentDisposition},
        {"Content-Encoding", properties->m_sContentEncoding},
        {"Cache-Control", properties->m_sCacheControl},
        {"Expires", properties->m_sExpires},
    };
    for (const auto& entry : standard)
        if (!entry.value.empty())
            header.m_mapStandardHeaders[entry.key] = entry.value;
    if (!properties->m_sContentRange.empty())
        header.m_sContentRange = properties->m_sContentRange;
    if (!properties->m_sServer.empty())
        header.m_sServer = properties->m_sServer;
    if (!properties->m_sETag.empty()) {
        const std::string& etag = properties->m_sETag;
        header.m_sETag = etag.front() == '"' ? (etag.size() >= 2 ? etag.substr(1, etag.size() - 2) : std::string())
                                             : etag;
    }
    header.m_llLastModified = properties->m_tLastModified;
    for (const DZRFNameValue& entry : properties->m_vMetaData) {
        const std::string name = To_Lower(entry.m_sName);
        header.m_mapMetaData[name] = entry.m_sValue;
        ApplyNameRules(name, entry.m_sValue, header);
    }
    if (m_gbVerbose.load())
        DumpProperties(*properties);
    return 0;
}

void DZRESTBaseRemoteFile::SplitHeaderMap(const std::map<std::string, std::string>& headers,
                                          std::map<std::string, std::string>& properties,
                                          std::map<std::string, std::string>& metadata) const
{
    properties.clear();
    metadata.clear();
    const std::string general = To_Lower(GetGeneralPrefix());
    const std::string prefix = To_Lower(GetMetaPrefix());
    if (general == prefix) {
        metadata = headers;
        return;
    }
    for (const auto& [name, value] : headers) {
        const std::string full = general + name;
        if (full.rfind(prefix, 0) == 0)
            metadata[full.substr(prefix.size())] = value;
        else
            properties[name] = value;
    }
}
