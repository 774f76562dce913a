// Transfer traces and the masking of credentials in everything they write.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZRFRequestAPI.h"
#include "request/DZRFRequestInternal.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

using namespace dzrf_engine;

namespace {

// Keys whose value runs to the end of the line (or, in a block of lines, to its last line break).
const char* const kCredentialKeys[] = {
    "password=",       "X-Auth-Key:",    "X-Auth-Token:",    "X-Storage-Token:",
    "Authorization:",  "x-amz-security-token:", "x-amz-server-side-encryption-customer-key:",
    "X-Subject-Token:", "&sig=",          "x-aws-ec2-metadata-token:", "hcp-ns-auth=",
    "x-emc-signature:", "delegation=",    "token=",
    // Session cookies (Set-Cookie of SPNEGO and appliance logins), and the reply headers of the
    // token services as a response dump names them, their vendor prefix ("X-") taken off.
    "Cookie:",         "Auth-Token:",    "Storage-Token:",   "Subject-Token:",
};

// Query and form parameters that carry credentials; each value ends at the next separator.
const char* const kCredentialParameters[] = {
    "sig",           "signature",        "x-amz-signature", "x-amz-credential", "x-amz-security-token",
    "x-goog-signature", "x-goog-credential", "token",        "access_token",    "refresh_token",
    "id_token",      "code",             "client_secret",   "client_assertion", "assertion",
    "password",      "delegation",       "tempauth",
    // A Cloud Storage resumable session address lets whoever holds it write the object.
    "upload_id",
};

// Reply fields (JSON members, XML elements) that carry credentials, for dumps of reply bodies.
const char* const kCredentialFields[] = {
    "access_token", "refresh_token", "id_token",   "token",      "client_secret", "client_assertion",
    "password",     "secret",        "SecretAccessKey", "SessionToken", "AccessKeyId", "private_key",
    "urlString",    "Value",
};

// Replies that hand out credentials are never dumped: those of the requests that say so (a token
// endpoint's, a login's, a key listing's) and every reply of the engines that fetch credentials
// (session tokens, OAuth tokens, Swift authentication). A dump goes piece by piece as the reply
// arrives, and a value cut between two pieces would escape the masking of both.
bool MayDumpReplyBody(const DZRFRequest* request)
{
    return request == nullptr || (!request->m_bReplyIsSecret && request->m_iRequestKind != 12 &&
                                  request->m_iRequestKind != 999);
}

size_t FindNoCase(const std::string& text, const std::string& key, size_t from)
{
    if (key.empty() || text.size() < key.size())
        return std::string::npos;
    for (size_t i = from; i + key.size() <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, key.c_str(), key.size()) == 0)
            return i;
    return std::string::npos;
}

void MaskRange(std::string& text, size_t begin, size_t end)
{
    for (size_t i = begin; i < end && i < text.size(); ++i)
        text[i] = 'X';
}

bool EndsParameter(char c)
{
    return c == '&' || c == ';' || c == '#' || c == '"' || c == '\'' || c == '<' || isspace(static_cast<unsigned char>(c));
}

void MaskParameters(std::string& text)
{
    for (const char* name : kCredentialParameters) {
        const std::string key = std::string(name) + "=";
        size_t pos = FindNoCase(text, key, 0);
        while (pos != std::string::npos) {
            const char before = pos == 0 ? ' ' : text[pos - 1];
            size_t end = pos + key.size();
            // Only a parameter of its own, not the tail of a longer name ("encode=").
            if (before == '?' || before == '&' || before == ';' || before == '"' || before == '\'' ||
                isspace(static_cast<unsigned char>(before))) {
                while (end < text.size() && !EndsParameter(text[end]))
                    ++end;
                MaskRange(text, pos + key.size(), end);
            }
            pos = FindNoCase(text, key, end);
        }
    }
}

void MaskFields(std::string& text)
{
    for (const char* name : kCredentialFields) {
        const std::string json = std::string("\"") + name + "\"";
        for (size_t pos = FindNoCase(text, json, 0); pos != std::string::npos; pos = FindNoCase(text, json, pos + 1)) {
            size_t i = pos + json.size();
            while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
                ++i;
            if (i >= text.size() || text[i] != ':')
                continue;
            ++i;
            while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
                ++i;
            if (i >= text.size() || text[i] != '"')
                continue;
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            MaskRange(text, i + 1, end);
        }
        const std::string xml = std::string("<") + name + ">";
        for (size_t pos = FindNoCase(text, xml, 0); pos != std::string::npos; pos = FindNoCase(text, xml, pos + 1)) {
            const size_t begin = pos + xml.size();
            const size_t end = text.find('<', begin);
            MaskRange(text, begin, end == std::string::npos ? text.size() : end);
        }
    }
}

std::string WithoutTrailingNewline(const char* data, size_t size)
{
    std::string text(data, size);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

char Printable(unsigned char c)
{
    return (c >= 0x20 && c <= 0x7F) ? static_cast<char>(c) : '.';
}

void WriteSizeLine(const char* name, size_t size)
{
    char line[128];
    snprintf(line, sizeof line, "%s, %d bytes (0x%x)", name, static_cast<int>(size), static_cast<unsigned>(size));
    DZBaseRemoteFile::LogMessage(1, -1, line);
}

// A received piece for a hex dump, its credential fields and URL parameters masked while whole:
// the dump cuts it into lines of 16 bytes, across which no value would be recognised.
std::string MaskedReplyPiece(const char* data, size_t size)
{
    std::string piece(data, size);
    MaskFields(piece);
    MaskParameters(piece);
    return piece;
}

int TraceHeadersAndText(curl_infotype type, char* data, size_t size)
{
    switch (type) {
    case CURLINFO_TEXT:
        DZBaseRemoteFile::LogMessage(1, -1, "== cURL Info: " + Masked(WithoutTrailingNewline(data, size)));
        break;
    case CURLINFO_HEADER_OUT:
    case CURLINFO_HEADER_IN:
        WriteSizeLine(type == CURLINFO_HEADER_OUT ? "=> Send header" : "<= Recv header", size);
        dump(reinterpret_cast<unsigned char*>(data), size, true, DZBaseRemoteFile::LogMessage);
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace

namespace dzrf_engine {

std::string Masked(std::string text)
{
    MaskMessage(text);
    return text;
}

}  // namespace dzrf_engine

void MaskMessageByKey(std::string& text, const std::string& key)
{
    size_t pos = FindNoCase(text, key, 0);
    while (pos != std::string::npos) {
        const size_t start = pos + key.size();
        size_t end = text.rfind("\r\n");
        if (end == std::string::npos)
            end = text.rfind('\n');
        if (end == std::string::npos || end < pos)
            end = text.size();
        MaskRange(text, start, end);
        pos = FindNoCase(text, key, std::max(start, end));
    }
}

void MaskMessage(std::string& text)
{
    for (const char* key : kCredentialKeys)
        MaskMessageByKey(text, key);
    MaskParameters(text);
}

void dump(const unsigned char* data, unsigned long size, bool textMode, DZRFLogFunction log)
{
    char prefix[32];
    if (!textMode) {
        for (unsigned long offset = 0; offset < size; offset += 16) {
            snprintf(prefix, sizeof prefix, "%04lx: ", offset);
            std::string line = prefix;
            for (unsigned long i = 0; i < 16; ++i) {
                if (offset + i < size) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "%02x ", data[offset + i]);
                    line += hex;
                } else {
                    line += "   ";
                }
            }
            for (unsigned long i = 0; i < 16 && offset + i < size; ++i)
                line += Printable(data[offset + i]);
            MaskMessage(line);
            log(1, -1, line);
        }
        return;
    }
    unsigned long offset = 0;
    while (offset < size) {
        std::string line;
        unsigned long next = offset;
        while (next < size && !(data[next] == '\r' && next + 1 < size && data[next + 1] == '\n')) {
            line += Printable(data[next]);
            ++next;
        }
        MaskMessage(line);
        if (line.empty()) {
            snprintf(prefix, sizeof prefix, "%04lx: ", offset);
            log(1, -1, prefix);
        }
        for (size_t piece = 0; piece < line.size(); piece += 256) {
            snprintf(prefix, sizeof prefix, "%04lx: ", offset + piece);
            log(1, -1, prefix + line.substr(piece, 256));
        }
        offset = next + 2;  // past the CR LF
    }
}

int my_trace(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    return TraceHeadersAndText(type, data, size);
}

int my_trace_detail(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    switch (type) {
    case CURLINFO_DATA_OUT:
        WriteSizeLine("=> Send data", size);
        break;
    case CURLINFO_DATA_IN:
        WriteSizeLine("<= Recv data", size);
        if (size <= 4096 && MayDumpReplyBody(static_cast<DZRFRequest*>(user))) {
            const std::string piece = MaskedReplyPiece(data, std::min<size_t>(size, 512));
            dump(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), false, DZBaseRemoteFile::LogMessage);
        }
        break;
    default:
        return TraceHeadersAndText(type, data, size);
    }
    return 0;
}

int my_activity_trace(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    const DZRFRequest* request = static_cast<DZRFRequest*>(user);
    const int64_t jobId = (request != nullptr && request->m_pOwner != nullptr) ? request->m_pOwner->GetJobID() : -1;
    switch (type) {
    case CURLINFO_TEXT:
        DZBaseRemoteFile::ActivityLogMessage(3, jobId, "== cURL Info: " + Masked(WithoutTrailingNewline(data, size)));
        break;
    case CURLINFO_HEADER_OUT: {
        std::string text(data, size);
        std::erase(text, '\r');
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        MaskMessage(text);
        DZBaseRemoteFile::ActivityLogMessage(3, jobId, "=> " + text);
        break;
    }
    case CURLINFO_HEADER_IN: {
        std::string text(data, size);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        MaskMessage(text);
        DZBaseRemoteFile::ActivityLogMessage(3, jobId, "<= " + text);
        break;
    }
    case CURLINFO_DATA_OUT:
        DZBaseRemoteFile::ActivityLogMessage(6, jobId, "=> " + std::to_string(size) + " bytes");
        break;
    case CURLINFO_DATA_IN: {
        DZBaseRemoteFile::ActivityLogMessage(6, jobId, "<= " + std::to_string(size) + " bytes");
        const int level = DZBaseRemoteFile::ActivityLogGetDebugLevel();
        if (level > 5 && MayDumpReplyBody(request)) {
            size_t limit = size;
            if (level < 10)
                limit = 512;
            else if (level < 20)
                limit = 1024;
            else if (level < 30)
                limit = 4096;
            else if (level < 100)
                limit = 8192;
            const std::string piece = MaskedReplyPiece(data, std::min(size, limit));
            dump(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), false,
                 DZBaseRemoteFile::ActivityLogMessage);
        }
        break;
    }
    default:
        break;
    }
    return 0;
}
