// HCP's error answers: its error bodies name no code of their own, so the HTTP status decides,
// and a few codes are rewritten to what the library's callers expect of a namespace.

#include "DZRemoteFile/DZRFHDSHCP.h"

void DZRFHDSHCP::ErrorParseCallback(const char*, int32_t* status)
{
    if (status != nullptr)
        *status = 44103;
}

int DZRFHDSHCP::SetRESTErrorCode(int code, const std::string& text)
{
    // A failed precondition and 44083 tell that the object is not there.
    if (code == 44089 || code == 44083)
        code = 1005;
    // A reply HCP sends that cannot be read comes from a namespace the account does not reach.
    if (code == 44023) {
        code = 44041;
        LogEventMessage(1, "DZRFHDSHCP::SetRESTErrorCode() - override Error 44023 (unreadable reply) to 44041 (account problem)");
    }
    return DZRESTBaseRemoteFile::SetRESTErrorCode(code, text);
}
