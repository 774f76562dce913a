// The WebHDFS token road: whether a server is secured, learned once per server from its answer
// to an unauthenticated probe; the Kerberos ticket (libkrb5, loaded at run time) and the
// delegation token fetched with it under one lock, and their renewal; the bearer tokens of Data
// Lake Gen1. Tokens are cached for the process under keys that hold a digest of the secret.

#include "DZRemoteFile/DZRFWebHDFS.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "backends/DZRFWebHDFSShared.h"
#include "platform/CJbLibrary.h"

#include <krb5.h>

#include <cstring>

namespace {

// The resource the token of a Data Lake Gen1 account is granted for.
constexpr const char* kAzureResource = "https://management.core.windows.net/";

// A function of the loaded Kerberos library with the type its header gives it; null when the
// library does not have it.
template <typename Function>
Function* KerberosFunction(const char* name)
{
    return reinterpret_cast<Function*>(DZRFWebHDFS::mJbLibrary.GetAddress(name));
}

bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

std::string FormValue(const std::string& text)
{
    return urlEncodeUseSafeChar(text, "-_.~");
}

}  // namespace

std::string DZRFWebHDFS::DelegationTokenKey()
{
    return DZRESTTokenCache::Key(GetCurrentServer(), m_sAccountName, m_sRootFolder, m_sAccountPassword);
}

std::string DZRFWebHDFS::BearerTokenKey()
{
    return DZRESTTokenCache::Key(GetCurrentServer(), m_sClientId, m_sTokenURL, m_sAccountPassword);
}

bool DZRFWebHDFS::GetSessionToken(bool useCache, std::string& token)
{
    token.clear();
    if (m_iVendorType == 31) {
        token = ObtainToken(m_gAzureCachedTokenList, m_oSessionToken, BearerTokenKey(), useCache,
                            [this](TokenInfo& info) { return GetAzureSessionTokenAzure(info); });
        if (!token.empty())
            return true;
        SetErrorCode(44207, "Failed to get the session token.");
        LogEventMessage(1, "DZRFWebHDFS::GetSessionToken() - Error: " + GetLastErrorText());
        return false;
    }

    std::string server = GetCurrentServer();
    bool secured = false;
    {
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        if (m_gNoAuthServerList.count(server) != 0)
            return true;
        secured = m_gAuthServerList.count(server) != 0;
    }
    if (!secured) {
        bool answered = false;
        secured = IsHadoopSecurityOn(answered);
        if (!answered) {
            // Nothing is learned from a server that did not answer: the request fails, and a later
            // one asks again.
            LogEventMessage(1, "DZRFWebHDFS::GetSessionToken() - the server " + server +
                                   " did not tell whether it is secured: " + GetLastErrorText());
            return false;
        }
        // The probe may have moved on to the next server, which is the one that answered.
        server = GetCurrentServer();
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        (secured ? m_gAuthServerList : m_gNoAuthServerList).insert(server);
        if (!secured)
            return true;
    }
    return GetDelegationToken(useCache, token);
}

bool DZRFWebHDFS::GetDelegationToken(bool useCache, std::string& token)
{
    // A cluster may hand out no token: its requests then go without one.
    bool answeredWithout = false;
    token = ObtainToken(m_gCachedTokenList, m_oSessionToken, DelegationTokenKey(), useCache, [&](TokenInfo& info) {
        // Held under the fetch lock: the ticket obtained here is the one the token request uses.
        if (!InitKerberos()) {
            SetErrorCode(44207, "Failed to get the session token: the Kerberos library could not be loaded.");
            LogEventMessage(1, "DZRFWebHDFS::GetSessionToken() - Loading krb5 library failed: " + GetLastErrorText());
            return false;
        }
        if (!RenewKerberosCreds()) {
            SetErrorCode(44207, "Failed to get the session token: no Kerberos ticket for " + m_sAccountName + "@" +
                                    m_sKerberosRealm + ".");
            LogEventMessage(1, "DZRFWebHDFS::GetSessionToken() - Kerberos credentials renewal failed: " +
                                   GetLastErrorText());
            return false;
        }
        RequestInfo request;
        request.m_iRequestType = DZRF_HTTP_GET;
        request.m_sKey = dzrf_webhdfs::kFileSystemRoot;
        request.m_sSubResource = "op=GETDELEGATIONTOKEN";
        request.m_sQuery = "renewer=host";  // a query: the engine negotiates SPNEGO
        request.m_bSendCredentials = false;
        request.m_bReplyIsSecret = true;
        request.m_bJsonReply = true;
        request.m_bJsonInCallerBuffer = true;
        dzrf_webhdfs::SmallReply reply;
        if (!SendRequest(request, &reply.record)) {
            LogEventMessage(3, "DZRFWebHDFS:GetSessionToken() - Error: " + GetLastErrorText());
            return false;
        }
        info.m_sToken = reply.record.m_asResult[1];
        info.m_ullExpiry = 0;  // kept until the service refuses it
        answeredWithout = info.m_sToken.empty();
        return !info.m_sToken.empty();
    });
    return !token.empty() || answeredWithout;
}

bool DZRFWebHDFS::IsHadoopSecurityOn(bool& answered)
{
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = dzrf_webhdfs::kFileSystemRoot;
    request.m_sSubResource = "op=GETCONTENTSUMMARY";
    request.m_bSendCredentials = false;  // and no query: no SPNEGO
    // The reply goes to a buffer unread: only its status counts.
    dzrf_webhdfs::SmallReply reply;
    const RESTObjectCallbackData& record = reply.record;
    if (SendRequest(request, &reply.record)) {
        answered = true;
        return false;
    }
    const int httpStatus = record.m_iHttpStatus;
    // A server error or no answer at all says nothing of the server's security.
    answered = httpStatus >= 200 && httpStatus < 500;
    return httpStatus == 401 || httpStatus == 403;
}

bool DZRFWebHDFS::InitKerberos()
{
    if (m_bKinit)
        return true;
    for (const std::string& name : m_gKerberosLibraryNames) {
        const CJbError error = mJbLibrary.Load(name, false);
        if (!error.IsError()) {
            m_bKinit = true;
            return true;
        }
        LogEventMessage(3, "DZRFWebHDFS::InitKerberos() - " + error.GetDetail());
    }
    return false;
}

bool DZRFWebHDFS::RenewKerberosCreds()
{
    auto initContext = KerberosFunction<decltype(krb5_init_context)>("krb5_init_context");
    auto freeContext = KerberosFunction<decltype(krb5_free_context)>("krb5_free_context");
    auto allocOptions = KerberosFunction<decltype(krb5_get_init_creds_opt_alloc)>("krb5_get_init_creds_opt_alloc");
    auto freeOptions = KerberosFunction<decltype(krb5_get_init_creds_opt_free)>("krb5_get_init_creds_opt_free");
    auto parseName = KerberosFunction<decltype(krb5_parse_name)>("krb5_parse_name");
    auto freePrincipal = KerberosFunction<decltype(krb5_free_principal)>("krb5_free_principal");
    auto setRealm = KerberosFunction<decltype(krb5_set_principal_realm)>("krb5_set_principal_realm");
    auto defaultCache = KerberosFunction<decltype(krb5_cc_default)>("krb5_cc_default");
    auto closeCache = KerberosFunction<decltype(krb5_cc_close)>("krb5_cc_close");
    auto setOutCache =
        KerberosFunction<decltype(krb5_get_init_creds_opt_set_out_ccache)>("krb5_get_init_creds_opt_set_out_ccache");
    auto getCredentials = KerberosFunction<decltype(krb5_get_init_creds_password)>("krb5_get_init_creds_password");
    auto verifyCredentials = KerberosFunction<decltype(krb5_verify_init_creds)>("krb5_verify_init_creds");
    auto freeCredentials = KerberosFunction<decltype(krb5_free_cred_contents)>("krb5_free_cred_contents");
    auto errorMessage = KerberosFunction<decltype(krb5_get_error_message)>("krb5_get_error_message");
    auto freeErrorMessage = KerberosFunction<decltype(krb5_free_error_message)>("krb5_free_error_message");

    std::string password = m_sAccountPassword;
    krb5_context context = nullptr;
    krb5_get_init_creds_opt* options = nullptr;
    krb5_principal principal = nullptr;
    krb5_ccache cache = nullptr;
    krb5_creds credentials;
    memset(&credentials, 0, sizeof credentials);
    bool haveCredentials = false;
    krb5_error_code code = 0;
    const char* failed = nullptr;

    // In the order the library needs them; the first step that is missing or fails ends it.
    if (initContext == nullptr || (code = initContext(&context)) != 0) {
        failed = "krb5_init_context";
        context = nullptr;
    } else if (allocOptions == nullptr || (code = allocOptions(context, &options)) != 0) {
        failed = "krb5_get_init_creds_opt_alloc";
    } else if (parseName == nullptr || (code = parseName(context, m_sAccountName.c_str(), &principal)) != 0) {
        failed = "krb5_parse_name";
    } else if (!m_sKerberosRealm.empty() &&  // else the default realm stays
               (setRealm == nullptr || (code = setRealm(context, principal, m_sKerberosRealm.c_str())) != 0)) {
        failed = "krb5_set_principal_realm";
    } else if (defaultCache == nullptr || (code = defaultCache(context, &cache)) != 0) {
        failed = "krb5_cc_default";
    } else if (setOutCache == nullptr || (code = setOutCache(context, options, cache)) != 0) {
        failed = "krb5_get_init_creds_opt_set_out_ccache";
    } else if (getCredentials == nullptr ||
               (code = getCredentials(context, &credentials, principal, password.data(), nullptr, nullptr, 0, nullptr,
                                      options)) != 0) {
        failed = "krb5_get_init_creds_password";
    } else if ((haveCredentials = true, verifyCredentials == nullptr) ||
               (code = verifyCredentials(context, &credentials, nullptr, nullptr, nullptr, nullptr)) != 0) {
        failed = "krb5_verify_init_creds";
    }
    std::fill(password.begin(), password.end(), '\0');

    if (failed != nullptr) {
        std::string reason = code != 0 ? "error " + std::to_string(code) : std::string("not found in the library");
        if (context != nullptr && code != 0 && errorMessage != nullptr) {
            const char* message = errorMessage(context, code);
            if (message != nullptr) {
                reason = message;
                if (freeErrorMessage != nullptr)
                    freeErrorMessage(context, message);
            }
        }
        LogEventMessage(1, "DZRFWebHDFS::RenewKerberosCreds() - " + std::string(failed) + ": " + reason);
    }
    // The ticket stays in the credentials cache; what led to it goes.
    if (haveCredentials && freeCredentials != nullptr)
        freeCredentials(context, &credentials);
    if (cache != nullptr && closeCache != nullptr)
        closeCache(context, cache);
    if (principal != nullptr && freePrincipal != nullptr)
        freePrincipal(context, principal);
    if (options != nullptr && freeOptions != nullptr)
        freeOptions(context, options);
    if (context != nullptr && freeContext != nullptr)
        freeContext(context);
    return failed == nullptr;
}

bool DZRFWebHDFS::RenewSessionToken(const std::string& token)
{
    // SPNEGO uses the ticket in the shared credentials cache, which no fetch may change meanwhile.
    DzCriticalSectionLock kerberos(m_gCachedTokenList.FetchLock());
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_PUT;
    request.m_sKey = dzrf_webhdfs::kFileSystemRoot;
    request.m_sSubResource = "op=RENEWDELEGATIONTOKEN";
    request.m_sQuery = "token=" + urlEncodeUseSafeChar(token, "-_.~");
    request.m_bSendCredentials = false;
    request.m_bJsonReply = true;
    RESTObjectCallbackData record;
    return SendRequest(request, &record);
}

bool DZRFWebHDFS::GetAzureSessionTokenAzure(TokenInfo& token)
{
    // The client secret goes to the token endpoint over HTTPS only.
    RequestInfo request;
    request.m_sHost = "https://" + RemoveURLHeader(m_sTokenURL);
    request.m_iRequestType = DZRF_HTTP_POST;
    request.m_sContentType = "application/x-www-form-urlencoded";
    request.m_bSendCredentials = false;
    request.m_bReplyIsSecret = true;
    request.m_bJsonReply = true;
    request.m_bJsonInCallerBuffer = true;
    request.m_bReplyNeeded = true;
    const std::string body = "grant_type=client_credentials&client_id=" + FormValue(m_sClientId) +
                             "&client_secret=" + FormValue(m_sAccountPassword) +
                             "&resource=" + FormValue(kAzureResource);
    dzrf_webhdfs::SmallReply reply;
    RESTObjectCallbackData& record = reply.record;
    record.SetUploadText(body);
    if (!SendRequest(request, &record)) {
        LogEventMessage(3, "DZRFWebHDFS::GetAzureSessionTokenAzure() - Error: " + GetLastErrorText());
        return false;
    }
    const auto found = record.m_mapMetaData.find("sessiontoken");
    const std::string value = found != record.m_mapMetaData.end() ? found->second : std::string();
    // The token becomes a header line: one that would break the line is refused.
    if (value.empty() || HoldsLineBreak(value)) {
        SetErrorCode(44207, "Failed to get the session token.");
        return false;
    }
    const auto expiration = record.m_mapMetaData.find("expiration");
    token.m_sToken = value;
    token.m_ullExpiry =
        static_cast<uint64_t>(my_atoi64(expiration != record.m_mapMetaData.end() ? expiration->second : ""));
    return true;
}
