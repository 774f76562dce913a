#pragma once
// The host product's cloud-authentication service: credentials kept under a numeric id, handed
// out as bearer tokens for a scope. The service itself belongs to the host and has no
// counterpart here: unless a provider is installed (the host's, or a test's double),
// getDZCloudAuthLibInstance answers with error 81190, "not available".
//
// Ownership: an instance from getDZCloudAuthLibInstance belongs to the caller, who deletes it.
// Threads: the provider is installed and read under a lock; instances are used by one thread.

#include "DZRemoteFile/CJbError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace DZCloudAuth {

struct GetAzureAuthTokenArgs {
    std::string m_sScope;
};

struct GetAuthTokenArgs {
    std::unique_ptr<GetAzureAuthTokenArgs> m_pAzureArgs;
};

struct GetAuthTokenRet {
    std::string m_sToken;
    std::string m_sTokenType;  // not read by this library
    int64_t m_tExpiry = 0;     // epoch seconds; 0 when unknown
};

}  // namespace DZCloudAuth

class DZCloudAuthLib {
public:
    // What getDZCloudAuthLibInstance delegates to: kind, credential id, flag, the instance out.
    using Provider = std::function<CJbError(int kind, int credentialId, bool flag, DZCloudAuthLib*& instance)>;

    virtual ~DZCloudAuthLib() = default;

    // An instance for the stored credential; without a provider, error 81190 and no instance.
    static CJbError getDZCloudAuthLibInstance(int kind, int credentialId, bool flag, DZCloudAuthLib*& instance);
    // Installs the service (an empty provider restores the stand-in).
    static void setProvider(Provider provider);

    virtual CJbError setProxyServer(const std::string& proxy);
    virtual CJbError getAuthToken(const DZCloudAuth::GetAuthTokenArgs& args, DZCloudAuth::GetAuthTokenRet& result) = 0;
};

// The service's instances for Azure credentials; they also know the credential's subscription.
class DZCloudAuthAzureLib : public DZCloudAuthLib {
public:
    virtual std::string getSubscriptionId() = 0;
};
