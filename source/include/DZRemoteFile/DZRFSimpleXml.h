#pragma once
// Streaming XML reader over libxml2's push parser. It builds no tree: it reports, under the
// slash-joined path of the open elements ("ListBucketResult/Contents/Key"), each element's text,
// each element's end, and the attributes of each element when it ends.
//
// Text is reported whole: all character data between two tags (start or end tags)
// reaches the data callback in one call, however the bytes were split into chunks or however
// libxml2 split them at references and buffer borders. Text that follows a child element is a new
// run under the parent's path.
//
// One reader serves one document at a time on one thread; it takes no lock. Readers on different
// threads run concurrently. Entities: only the five predefined ones are resolved; no DTD or
// external entity is loaded and nothing is fetched from the network.

#include <cstdint>
#include <map>
#include <string>

struct _xmlParserCtxt;
struct _xmlEntity;

// Data callback: path (valid during the call), text (not NUL-terminated; none at an element end),
// text length (0 at an element end), callback data. Returns 0 to go on; any other value stops
// reporting for the document and becomes the reader's result.
typedef int (*DZRFSimpleXmlDataCallback)(const char* path, const char* data, int length, void* callbackData);

// Attribute callback: path, the ending element's attributes (valid during the call), callback data.
typedef int (*DZRFSimpleXmlAttrCallback)(const char* path, const std::map<std::string, std::string>& attributes,
                                         void* callbackData);

class DZRFSimpleXml {
public:
    DZRFSimpleXml();
    ~DZRFSimpleXml();
    DZRFSimpleXml(const DZRFSimpleXml&) = delete;
    DZRFSimpleXml& operator=(const DZRFSimpleXml&) = delete;

    // Starts a new document. A parser still held from an earlier document is released.
    void Initialize(DZRFSimpleXmlDataCallback dataCallback, void* callbackData,
                    DZRFSimpleXmlAttrCallback attributeCallback);

    // Feeds one chunk. Returns 0, the first non-zero callback status, 44023 when the text is not
    // well-formed XML, or 44110 when there is no data callback or no parser can be created.
    int32_t Add(const char* data, int length);

    // Tells the parser that the document is complete. Returns 44023 when it is not a whole
    // well-formed document (empty, cut short, or malformed), else the reader's status. A reply
    // whose content matters must pass this check; Add alone cannot see that input stopped early.
    int32_t Finish();

    // Releases the parser; a second call does nothing.
    void Deinitialize();

    // The name of the document's first element, as written; empty until it has begun.
    const std::string& RootElement() const { return m_sRoot; }

    friend _xmlEntity* saxGetEntity(void* reader, const unsigned char* name);
    friend void saxStartElement(void* reader, const unsigned char* name, const unsigned char** attributes);
    friend void saxEndElement(void* reader, const unsigned char* name);
    friend void saxCharacters(void* reader, const unsigned char* text, int length);
    friend void saxError(void* reader, const char* message, ...);

private:
    void FlushText();

    _xmlParserCtxt* m_pParser = nullptr;
    DZRFSimpleXmlDataCallback m_pDataCallback = nullptr;
    DZRFSimpleXmlAttrCallback m_pAttrCallback = nullptr;
    void* m_pCallbackData = nullptr;
    std::string m_sPath;
    std::map<std::string, std::string> m_AttributeMap;
    std::map<std::string, std::map<std::string, std::string>> m_PathAttributeMap;
    int32_t m_iStatus = 0;
    std::string m_sText;  // character data seen since the last start or end tag
    std::string m_sRoot;
};
