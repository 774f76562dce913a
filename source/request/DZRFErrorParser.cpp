/*
 * Collects the code, message and other details of an XML error reply while it arrives in pieces.
 * DZRF_error_parser_add feeds each piece to the XML parser, which calls errorXmlCallback with an
 * element's path and text, and the callback appends the text to the field chosen by that path. The
 * order is initialize, any number of adds, then deinitialize; a new initialize must not come
 * before deinitialize, since it resets the started flag without closing the XML parser.
 */
#include "DZRemoteFile/DZRFErrorParser.h"

#include <strings.h>

#include <string_view>

namespace {

// Different error layouts lead to the same field. A path listed here no longer reaches the extra
// details.
const char* const kCodePaths[] = {
    "Error/Code",       "DeleteResult/Error/Code", "Error/ErrorCode",         "Error/errors/code",
    "Error/error/code", "Error/error",             "ErrorResponse/Error/Code",
};
const char* const kMessagePaths[] = {
    "Error/Message",       "DeleteResult/Error/Message", "Error/ErrorMessage",           "Error/errors/message",
    "Error/error/message", "Error/error_description",    "ErrorResponse/Error/Message",
};
const char* const kResourcePaths[] = {"Error/Resource", "DeleteResult/Error/Key"};
const char* const kFurtherDetailsPaths[] = {"Error/FurtherDetails", "Error/error_codes/JsonItem"};

// N is deduced from the table, so entries can be added without updating a count. Case is ignored.
template <size_t N>
bool MatchesAny(const char* path, const char* const (&paths)[N])
{
    for (const char* candidate : paths) {
        if (strcasecmp(path, candidate) == 0) {
            return true;
        }
    }
    return false;
}

std::string* FieldForPath(DZRFErrorParser* parser, const char* path)
{
    if (MatchesAny(path, kCodePaths)) {
        return &parser->m_sErrorCode;
    }
    if (MatchesAny(path, kMessagePaths)) {
        return &parser->m_oErrorDetails.m_sMessage;
    }
    if (MatchesAny(path, kResourcePaths)) {
        return &parser->m_oErrorDetails.m_sResource;
    }
    if (MatchesAny(path, kFurtherDetailsPaths)) {
        return &parser->m_oErrorDetails.m_sFurtherDetails;
    }
    return nullptr;
}

}  // namespace

void DZRF_error_parser_initialize(DZRFErrorParser* parser)
{
    parser->m_oErrorDetails.m_sMessage.clear();
    parser->m_oErrorDetails.m_sResource.clear();
    parser->m_oErrorDetails.m_sFurtherDetails.clear();
    parser->m_oErrorDetails.m_vExtraDetails.clear();
    parser->m_oErrorDetails.m_sRedirectLocation.clear();
    parser->m_sErrorCode.clear();
    parser->m_iXmlStarted = 0;
}

int32_t DZRF_error_parser_add(DZRFErrorParser* parser, char* data, int length)
{
    // The XML parser is started by the first piece of data, so a reply without an error body never
    // opens it.
    if (parser->m_iXmlStarted == 0) {
        parser->m_oXml.Initialize(errorXmlCallback, parser, nullptr);
        parser->m_iXmlStarted = 1;
    }
    return parser->m_oXml.Add(data, length);
}

void DZRF_error_parser_deinitialize(DZRFErrorParser* parser)
{
    if (parser->m_iXmlStarted != 0) {
        parser->m_oXml.Deinitialize();
    }
}

int32_t errorXmlCallback(const char* path, const char* data, int length, void* parserData)
{
    if (data == nullptr || length <= 0) {
        return 0;
    }
    auto* parser = static_cast<DZRFErrorParser*>(parserData);
    // Text directly inside the root element, such as line breaks between its children, is no
    // detail.
    if (strcasecmp(path, "Error") == 0) {
        return 0;
    }
    const std::string_view text(data, static_cast<size_t>(length));
    if (std::string* field = FieldForPath(parser, path)) {
        // Appended, as one element's text may arrive in several calls: "Access" and then "Denied"
        // give "AccessDenied".
        field->append(text);
        return 0;
    }
    constexpr size_t kPrefixLength = 6;  // "Error/"
    // Any other element below the root is kept by name: "Error/RequestId" is stored as
    // "RequestId".
    if (strncasecmp(path, "Error/", kPrefixLength) == 0) {
        const char* name = path + kPrefixLength;
        std::vector<DZRFNameValue>& extra = parser->m_oErrorDetails.m_vExtraDetails;
        // The same name as the last entry is taken as more text of that element and extends its
        // value.
        if (!extra.empty() && strcasecmp(extra.back().m_sName.c_str(), name) == 0) {
            extra.back().m_sValue.append(text);
        } else {
            extra.emplace_back(name, std::string(text));
        }
    }
    return 0;
}
