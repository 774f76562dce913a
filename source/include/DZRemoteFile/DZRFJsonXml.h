#pragma once
// JSON-to-XML writer: turns a parsed JSON reply into the XML text the streaming XML
// reader's path callbacks match. Stateless; safe to call from any number of threads.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Element formats of the writer. JSONx names each element by its escaped key;
// TaggedXML adds type and name attributes. JXML and JXMLex write every value as an
// element "j" whose attributes carry its kind and key (JXMLex also its value).
enum DZRFJsonXmlFormat : int {
    DZRF_JSONx = 1,
    DZRF_JXML = 2,
    DZRF_JXMLex = 3,
    DZRF_TaggedXML = 4,
};

// XML text of a JSON object (or array): the header, or the default XML declaration
// line of the format when the header is empty, then the members as top-level elements.
// Returns an empty text when the format is not 1 to 4, when the value is neither an
// object nor an array, or when it nests deeper than DZRF_JSON_XML_MAX_DEPTH levels.
std::string DZRFJsonToXml(const nlohmann::json& value, int format,
                          const std::string& header = std::string());

// Parses a JSON text and writes it as DZRFJsonToXml does with an empty header. Leading
// bytes up to 0x20 are skipped; text after the first complete value is ignored. A text
// that does not start with "{" or "[", or that does not parse, gives the format's
// default header alone. Empty text when the format is not 1 to 4.
std::string DZRFJsonTextToXml(std::string_view text, int format);

// Deepest nesting the writer accepts; deeper values are refused rather than risking
// the stack and an output that grows with the square of the depth.
inline constexpr int DZRF_JSON_XML_MAX_DEPTH = 128;
