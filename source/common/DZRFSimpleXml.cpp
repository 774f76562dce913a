#include "DZRemoteFile/DZRFSimpleXml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <string_view>

xmlEntityPtr saxGetEntity(void* reader, const xmlChar* name);
void saxStartElement(void* reader, const xmlChar* name, const xmlChar** attributes);
void saxEndElement(void* reader, const xmlChar* name);
void saxCharacters(void* reader, const xmlChar* text, int length);
void saxError(void* reader, const char* message, ...);

namespace {

constexpr int32_t kStatusUnparsable = 44023;
constexpr int32_t kStatusNoHandler = 44110;

// Version-1 handler (initialised marker 0): names keep their prefixes and namespace
// declarations arrive as plain attributes. No entity declaration or external-subset entry,
// so nothing beyond the predefined entities can ever be expanded or loaded.
xmlSAXHandler MakeSaxHandler()
{
    xmlSAXHandler handler{};
    handler.getEntity = saxGetEntity;
    handler.startElement = saxStartElement;
    handler.endElement = saxEndElement;
    handler.characters = saxCharacters;
    handler.cdataBlock = saxCharacters;
    handler.error = saxError;
    handler.fatalError = saxError;
    return handler;
}

// libxml2 copies the table into each parser context, so this one is never written after start-up.
xmlSAXHandler DZRFsaxHandlerG = MakeSaxHandler();

// libxml2's global set-up is not safe to run from two threads at once.
void InitLibxmlOnce()
{
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
}

// Without entity substitution libxml2 hands every "&" of an attribute value over as "&#38;"
// (a literal "&" cannot occur there), so turning each one back restores the value exactly.
std::string AttributeValue(const xmlChar* raw)
{
    std::string value = raw != nullptr ? reinterpret_cast<const char*>(raw) : "";
    static constexpr std::string_view kEscapedAmpersand = "&#38;";
    std::string::size_type pos = 0;
    while ((pos = value.find(kEscapedAmpersand, pos)) != std::string::npos) {
        value.replace(pos, kEscapedAmpersand.size(), 1, '&');
        ++pos;
    }
    return value;
}

DZRFSimpleXml* Reader(void* userData)
{
    return static_cast<DZRFSimpleXml*>(userData);
}

}  // namespace

DZRFSimpleXml::DZRFSimpleXml()
{
    Initialize(nullptr, nullptr, nullptr);
}

DZRFSimpleXml::~DZRFSimpleXml()
{
    Deinitialize();
}

void DZRFSimpleXml::Initialize(DZRFSimpleXmlDataCallback dataCallback, void* callbackData,
                               DZRFSimpleXmlAttrCallback attributeCallback)
{
    Deinitialize();
    m_pDataCallback = dataCallback;
    m_pCallbackData = callbackData;
    m_pAttrCallback = attributeCallback;
    m_sPath.clear();
    m_AttributeMap.clear();
    m_sText.clear();
    m_sRoot.clear();
    m_iStatus = 0;
}

int32_t DZRFSimpleXml::Add(const char* data, int length)
{
    if (m_pDataCallback == nullptr) {
        return kStatusNoHandler;
    }
    if (m_pParser == nullptr) {
        InitLibxmlOnce();
        m_pParser = xmlCreatePushParserCtxt(&DZRFsaxHandlerG, this, nullptr, 0, nullptr);
        if (m_pParser == nullptr) {
            return kStatusNoHandler;
        }
        // No DTD loading, no entity substitution, no network: only predefined entities resolve.
        xmlCtxtUseOptions(m_pParser, XML_PARSE_NONET);
    }
    if (data == nullptr || length <= 0) {
        return m_iStatus;
    }
    if (xmlParseChunk(m_pParser, data, length, 0) != 0) {
        return kStatusUnparsable;
    }
    return m_iStatus;
}

int32_t DZRFSimpleXml::Finish()
{
    if (m_pParser == nullptr) {
        return m_iStatus != 0 ? m_iStatus : kStatusUnparsable;
    }
    if (xmlParseChunk(m_pParser, nullptr, 0, 1) != 0) {
        return kStatusUnparsable;
    }
    return m_iStatus;
}

void DZRFSimpleXml::Deinitialize()
{
    if (m_pParser != nullptr) {
        // libxml2 keeps internal-subset entity declarations in a stand-in document even for
        // SAX parsing, and leaves freeing it to the caller.
        if (m_pParser->myDoc != nullptr) {
            xmlFreeDoc(m_pParser->myDoc);
            m_pParser->myDoc = nullptr;
        }
        xmlFreeParserCtxt(m_pParser);
        m_pParser = nullptr;
    }
}

void DZRFSimpleXml::FlushText()
{
    if (m_sText.empty() || m_iStatus != 0) {
        return;
    }
    m_iStatus = m_pDataCallback(m_sPath.c_str(), m_sText.data(), static_cast<int>(m_sText.size()), m_pCallbackData);
    m_sText.clear();
}

xmlEntityPtr saxGetEntity(void* /*reader*/, const xmlChar* name)
{
    return xmlGetPredefinedEntity(name);
}

void saxStartElement(void* userData, const xmlChar* name, const xmlChar** attributes)
{
    DZRFSimpleXml* reader = Reader(userData);
    reader->FlushText();
    if (reader->m_iStatus != 0) {
        return;
    }
    if (!reader->m_sPath.empty()) {
        reader->m_sPath += '/';
    } else if (reader->m_sRoot.empty()) {
        reader->m_sRoot = reinterpret_cast<const char*>(name);
    }
    reader->m_AttributeMap.clear();
    for (const xmlChar** pair = attributes; pair != nullptr && pair[0] != nullptr; pair += 2) {
        reader->m_AttributeMap[reinterpret_cast<const char*>(pair[0])] = AttributeValue(pair[1]);
    }
    reader->m_sPath += reinterpret_cast<const char*>(name);
    reader->m_PathAttributeMap[reader->m_sPath] = reader->m_AttributeMap;
}

void saxEndElement(void* userData, const xmlChar* /*name*/)
{
    DZRFSimpleXml* reader = Reader(userData);
    reader->FlushText();
    if (reader->m_iStatus != 0) {
        return;
    }
    auto stored = reader->m_PathAttributeMap.find(reader->m_sPath);
    if (stored != reader->m_PathAttributeMap.end()) {
        reader->m_AttributeMap = stored->second;
    } else {
        reader->m_AttributeMap.clear();
    }
    reader->m_iStatus = reader->m_pDataCallback(reader->m_sPath.c_str(), nullptr, 0, reader->m_pCallbackData);
    if (reader->m_iStatus != 0) {
        return;
    }
    if (reader->m_pAttrCallback != nullptr) {
        reader->m_iStatus =
            reader->m_pAttrCallback(reader->m_sPath.c_str(), reader->m_AttributeMap, reader->m_pCallbackData);
    }
    if (stored != reader->m_PathAttributeMap.end()) {
        reader->m_PathAttributeMap.erase(stored);
    }
    const std::string::size_type slash = reader->m_sPath.rfind('/');
    reader->m_sPath.erase(slash == std::string::npos ? 0 : slash);
}

void saxCharacters(void* userData, const xmlChar* text, int length)
{
    DZRFSimpleXml* reader = Reader(userData);
    if (reader->m_iStatus != 0 || length <= 0) {
        return;
    }
    // libxml2's own ceiling for one text node; it also keeps the reported length inside an int.
    if (reader->m_sText.size() + static_cast<size_t>(length) > XML_MAX_TEXT_LENGTH) {
        reader->m_sText.clear();
        reader->m_iStatus = kStatusUnparsable;
        return;
    }
    reader->m_sText.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

void saxError(void* userData, const char* /*message*/, ...)
{
    DZRFSimpleXml* reader = Reader(userData);
    if (reader->m_iStatus == 0) {
        reader->m_iStatus = kStatusUnparsable;
    }
}
