// The provider seam of the host's cloud-authentication service, and the stand-in answer given
// while no provider is installed.

#include "platform/DZCloudAuthLib.h"

#include <mutex>

namespace {

std::mutex gProviderLock;
DZCloudAuthLib::Provider gProvider;

}  // namespace

CJbError DZCloudAuthLib::getDZCloudAuthLibInstance(int kind, int credentialId, bool flag, DZCloudAuthLib*& instance)
{
    instance = nullptr;
    Provider provider;
    {
        std::lock_guard<std::mutex> lock(gProviderLock);
        provider = gProvider;
    }
    if (provider)
        return provider(kind, credentialId, flag, instance);
    return FXErrorUtil::ErrorMM(FX_CODE_LOCATION, 81190,
                                "the cloud-authentication service is not available on this host (credential id %d)",
                                credentialId);
}

void DZCloudAuthLib::setProvider(Provider provider)
{
    std::lock_guard<std::mutex> lock(gProviderLock);
    gProvider = std::move(provider);
}

CJbError DZCloudAuthLib::setProxyServer(const std::string&)
{
    return CJbError::Success();
}
