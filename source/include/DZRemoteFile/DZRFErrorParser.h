#pragma once
// Reader of the error body of a failed request: collects the service's error code text, message,
// resource, further details and every other field under the error element. One parser per pooled
// request, used by the thread that runs the transfer; no lock.

#include <cstdint>
#include <string>
#include <vector>

#include "DZRemoteFile/DZRFSimpleXml.h"

struct DZRFNameValue {
    std::string m_sName;
    std::string m_sValue;

    DZRFNameValue(const std::string& name, const std::string& value) : m_sName(name), m_sValue(value) {}
};

struct DZRFErrorDetails {
    std::string m_sMessage;
    std::string m_sResource;
    std::string m_sFurtherDetails;
    std::vector<DZRFNameValue> m_vExtraDetails;  // document order
    // The absolute address a redirect named; the engine follows none, the send loop decides.
    std::string m_sRedirectLocation;
};

struct DZRFErrorParser {
    DZRFErrorDetails m_oErrorDetails;
    DZRFSimpleXml m_oXml;
    int32_t m_iXmlStarted = 0;  // 1 once the reader is set up for the current body
    std::string m_sErrorCode;
};

// Empties the collected fields for a new body; the reader must have been deinitialised.
void DZRF_error_parser_initialize(DZRFErrorParser* parser);

// Feeds one body chunk. Returns 0, 44023 when the body is not well-formed XML, or 44110 when the
// reader's parser cannot be created.
int32_t DZRF_error_parser_add(DZRFErrorParser* parser, char* data, int length);

// Releases the reader's parser; the collected fields stay readable.
void DZRF_error_parser_deinitialize(DZRFErrorParser* parser);

// The reader's data callback: appends each text to the field its path selects. Always 0.
int32_t errorXmlCallback(const char* path, const char* data, int length, void* parser);
