// The JSON reply bridge every send loop of a JSON-speaking service shares: the reply buffer a
// send owns for the call, and the reading of a JSON reply as XML through the backend's one XML
// callback, so that the same path rules serve both kinds of reply.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include "DZRemoteFile/DZRFJsonXml.h"
#include "DZRemoteFile/DZRFObjectData.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <nlohmann/json.hpp>

#include <new>

DZRESTBaseRemoteFile::LentReplyBuffer::~LentReplyBuffer()
{
    if (m_pRecord != nullptr) {
        m_pRecord->m_pReadBuffer = nullptr;
        m_pRecord->m_llBufferSize = 0;
    }
}

bool DZRESTBaseRemoteFile::LentReplyBuffer::Lend(RESTObjectCallbackData& record, int64_t size, int32_t bodyMode)
{
    // Not filled: a reply is read by the count of bytes stored, and touching every page of an 8 MiB
    // buffer would cost each request more than its reply.
    m_pBuffer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (m_pBuffer == nullptr)
        return false;
    m_pRecord = &record;
    record.m_pReadBuffer = m_pBuffer.get();
    record.m_llBufferSize = size;
    record.m_iBodyMode = bodyMode;
    return true;
}

DZRESTBaseRemoteFile::JsonReplyBuffer::JsonReplyBuffer(const RequestInfo& request, RESTObjectCallbackData& record,
                                                       int64_t size)
{
    // A reply the caller has written into a file of its own is its data, never JSON to read.
    if (!request.m_bJsonReply || size <= 0 || record.m_pDownloadFile != nullptr)
        return;
    if (record.m_pReadBuffer != nullptr) {
        m_bHoldsJson = request.m_bJsonInCallerBuffer;
        return;
    }
    m_bOutOfMemory = !m_oBuffer.Lend(record, size, 0);
    m_bHoldsJson = !m_bOutOfMemory;
}

int DZRESTBaseRemoteFile::ReadJsonReply(RESTObjectCallbackData& record, const std::string& root, int format,
                                        const char* arrayMember)
{
    // By the count of bytes stored: a reply that fills the buffer leaves no terminator.
    const char* text = record.m_pReadBuffer;
    const int64_t length = text != nullptr ? record.m_llBytesStored : 0;
    return ReadJsonText(record, std::string_view(text != nullptr ? text : "", static_cast<size_t>(length)), root,
                        format, arrayMember);
}

int DZRESTBaseRemoteFile::ReadJsonText(RESTObjectCallbackData& record, std::string_view text, const std::string& root,
                                       int format, const char* arrayMember)
{
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (arrayMember != nullptr && parsed.is_array()) {
        nlohmann::json list = nlohmann::json::object();
        list[arrayMember] = std::move(parsed);
        parsed = std::move(list);
    }
    if (parsed.is_discarded() || !parsed.is_object())
        return SetRESTErrorCode(44023, text.empty() ? "The JSON reply is empty." : "The reply is not a JSON object.");
    if (!record.m_sDocument.empty() && !parsed.contains(record.m_sDocument))
        return SetRESTErrorCode(44023, "The JSON reply is not the document asked for: it has no \"" +
                                           record.m_sDocument + "\" member.");

    std::string xml;
    if (root.empty()) {
        xml = DZRFJsonToXml(parsed, format);
    } else {
        nlohmann::json wrapped = nlohmann::json::object();
        wrapped[root] = std::move(parsed);
        xml = DZRFJsonToXml(wrapped, format);
    }

    DZRFObjectData* reader = new (std::nothrow) DZRFObjectData();
    if (reader == nullptr)
        return SetRESTErrorCode(124, "Failed to create object data");
    reader->m_pfnListHandler = RESTObjectCallback;
    reader->m_pfnCompleteHandler = ResponseCompleteCallback;
    reader->m_pCallbackData = &record;
    DZRFRequestAPI::InitializeDZRFObjectData(reader);
    reader->m_oXml.Initialize(GetXmlCallback(), reader, GetXmlAttrCallback());
    int status = reader->m_oXml.Add(xml.data(), static_cast<int>(xml.size()));
    if (status == 0)
        status = reader->m_oXml.Finish();
    if (status == 0)
        status = DZRFRequestAPI::ObjectDataCallBack(reader);
    reader->m_oXml.Deinitialize();
    delete reader;
    return status == 0 ? 0 : SetRESTErrorCode(status, "Failed to read the JSON reply.");
}
