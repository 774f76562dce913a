#pragma once
// libcurl refuses its global set-up while this lives, as in a fresh process where that set-up
// cannot be done: the engine's flag that says it was done is cleared for the scope and put back
// afterwards. Installed as the CurlWrapper while alive.

#include "DZRemoteFile/DZRFRequestAPI.h"
#include "platform/CurlWrapper.h"

namespace dzrf_test {

class RefusedCurlSetUp : public CurlWrapper {
public:
    RefusedCurlSetUp() : m_bWasDone(DZRFRequestAPI::m_gInit)
    {
        DZRFRequestAPI::m_gInit = false;
        CurlWrapper::setInstance(this);
    }
    ~RefusedCurlSetUp() override
    {
        CurlWrapper::setInstance(nullptr);
        DZRFRequestAPI::m_gInit = DZRFRequestAPI::m_gInit || m_bWasDone;
    }
    RefusedCurlSetUp(const RefusedCurlSetUp&) = delete;
    RefusedCurlSetUp& operator=(const RefusedCurlSetUp&) = delete;

    CURLcode Curl_global_init(long) override
    {
        ++m_iCalls;
        return CURLE_FAILED_INIT;
    }
    int m_iCalls = 0;

private:
    bool m_bWasDone;
};

}  // namespace dzrf_test
