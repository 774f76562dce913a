// Swift identity: the login of the account by identity v1.0 (at "auth" under the server or at the
// server URL itself), v2.0 (password, or the Rackspace API key) and v3; the version each server
// speaks, learned once per process; the class's cache of logins; and the choice of the storage
// URL from a service catalogue by region and interface.

#include "DZRemoteFile/DZRFRSCloudFiles.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "DZRemoteFile/DZRFStringUtils.h"
#include "DZRemoteFile/DZRFTime.h"
#include "DZRemoteFile/DzcHash.h"
#include "platform/DZClock.h"

namespace {

// Turns the account name and password into a token and a storage URL. CurrentLogin works out
// server, region and cache key, then gives ObtainTokenInfo a callback that sets m_sLoginServer and
// m_sLoginRegion before it runs Login; the steps below read both, so that order must stay. Login
// picks or probes the identity version, and the method for that version sends its request through
// SendLogin and fills m_oPendingLogin. ParseURLMap reduces a v2.0 or v3 catalogue to one URL. Only
// a pending login with both token and URL is copied out to the caller.
constexpr const char* kApiKeyNamespace = "http://docs.rackspace.com/identity/api/ext/RAX-KSKEY/v1.0";

std::string Md5Base64(const std::string& body)
{
    const DzcBucket digest = DzcHash::digest(DzcHash::MD5, body.data(), body.size());
    return Base64Encode(digest.getData(), static_cast<int>(digest.getSize()));
}

// Epoch seconds of an ISO 8601 expiry; 0 (no known expiry) when it does not read.
uint64_t IsoExpiry(const std::string& text)
{
    const int64_t seconds = parseIso8601Time(text.c_str());
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// Escapes before it adds the quotes, so a quote or backslash in a name or password stays inside
// its JSON string.
std::string Quoted(const std::string& text)
{
    return "\"" + EscapeJsonText(text) + "\"";
}

// tenantKey is the JSON member name for the tenant, because servers differ in it: GetSessionToken2
// passes "tenantName" for OpenStack and "tenantId" otherwise.
std::string PasswordBodyV2(const std::string& user, const std::string& password, const std::string& tenantKey,
                           const std::string& tenant)
{
    return "{\"auth\": { \"passwordCredentials\":{ \"username\":" + Quoted(user) + ",\"password\":" + Quoted(password) +
           " }, " + Quoted(tenantKey) + ":" + Quoted(tenant) + " } }";
}

std::string ApiKeyBodyV2(const std::string& user, const std::string& key)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<auth>\n<apiKeyCredentials xmlns=\"" + std::string(kApiKeyNamespace) +
           "\" username=\"" + EscapeXmlText(user) + "\" apiKey=\"" + EscapeXmlText(key) + "\"/>\n</auth>";
}

// The v3 password body: a user id alone, a user of a domain, or a user of a domain scoped to a
// project of the same domain.
std::string PasswordBodyV3(const std::string& account, const std::string& password)
{
    const std::string identity = "{\"auth\":{\"identity\": {\"methods\": [\"password\"], \"password\":{ \"user\": ";
    // The account is split from the right. "ann" is a user id; "corp:ann" is user ann of domain
    // corp; "corp:web:ann" is user ann, project web, domain corp. Further colons stay in the
    // domain: "a:b:web:ann" gives domain "a:b".
    const size_t userAt = account.rfind(':');
    if (userAt == std::string::npos)
        return identity + "{ \"id\":" + Quoted(account) + ",\"password\":" + Quoted(password) + " } } } } }";
    const std::string user = account.substr(userAt + 1);
    const std::string scope = account.substr(0, userAt);
    const size_t projectAt = scope.rfind(':');
    const std::string domain = projectAt == std::string::npos ? scope : scope.substr(0, projectAt);
    // This text closes the user, password and identity objects but leaves "auth" and the outer
    // object open, so that "scope" can follow as a sibling of "identity". Each return below adds
    // the braces that are still missing.
    const std::string named = identity + "{\"domain\": {\"name\":" + Quoted(domain) + "}, \"name\":" + Quoted(user) +
                              ",\"password\":" + Quoted(password) + " } } }";
    if (projectAt == std::string::npos)
        return named + " } }";
    return named + ", \"scope\":{\"project\": { \"domain\":{\"name\":" + Quoted(domain) +
           "}, \"name\":" + Quoted(scope.substr(projectAt + 1)) + " } } } }";
}

}  // namespace

// The region is part of the key because the cached login holds a storage URL chosen for that
// region. The password is part of it too, so a changed password does not find the login of the old
// one.
std::string DZRFRSCloudFiles::LoginKey(const std::string& server, const std::string& region) const
{
    return DZRESTTokenCache::Key(server, m_sAccountName, region, m_sAccountPassword);
}

std::string DZRFRSCloudFiles::GetSessionToken(bool useCache)
{
    std::string key;
    return CurrentLogin(useCache, key).m_sToken;
}

// The key is handed back so that the caller can later name the same cache entry to
// DropRefusedToken. It is set before the login is attempted, so it is filled in even when that
// fails.
TokenInfo DZRFRSCloudFiles::CurrentLogin(bool useCache, std::string& key)
{
    const auto [server, region] = IdentityServer();
    key = LoginKey(server, region);
    return ObtainTokenInfo(m_gTokenCache, m_oLogin, key, useCache, [&](TokenInfo& login) {
        m_sLoginServer = server;
        m_sLoginRegion = region;
        return Login(login);
    });
}

// The login is held in two places, the class's cache and this object's m_oLogin. Both must let go
// of the token, or the next request could pick up the refused one again.
void DZRFRSCloudFiles::DropRefusedToken(const std::string& key, const std::string& token)
{
    m_gTokenCache.Drop(key, token);
    m_oLogin.Drop(token);
}

bool DZRFRSCloudFiles::Login(TokenInfo& login)
{
    // Starts from an empty login, since haveToken below judges each attempt by this member and
    // must not see the token of an earlier login.
    m_oPendingLogin = TokenInfo();
    const std::string server = To_Lower(m_sLoginServer);
    int version = m_iIdentityVersion.load();
    if (version == IdentityUnknown) {
        // The lists are shared by the class, hence the lock, which ends with this block and is not
        // held during the requests below. They are keyed by the server text as given, not by the
        // lower-case copy, which serves only the substring tests.
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        if (m_gIdentifyServerList.count(m_sLoginServer) != 0)
            version = IdentityV2;
        else if (m_gCloudServerList.count(m_sLoginServer) != 0)
            version = IdentityV1Auth;
        else if (m_gNoAuthCloudServerList.count(m_sLoginServer) != 0)
            version = IdentityV1ServerURL;
        else if (m_gIdentifyServerV3List.count(m_sLoginServer) != 0)
            version = IdentityV3;
        m_iIdentityVersion = version;
    }

    bool result = false;
    // The probe asks for a token instead of trusting the result: the GetSessionToken methods also
    // return true for a reply that was received but carried no token.
    auto haveToken = [this]() { return !m_oPendingLogin.m_sToken.empty(); };
    if (version == IdentityV2) {
        result = GetSessionToken2();
    } else if (version == IdentityV3) {
        result = GetSessionToken3();
    } else if (version != IdentityUnknown) {
        result = GetSessionToken1();
    } else {
        // Probe: the server's address names its version, or v1.0 is tried before v2.0.
        const std::string serverURLLogin = To_Lower(GetSetting(m_gsOpenStackServerURLLogin));
        const std::string rackspaceIdentity = To_Lower(GetSetting(m_gsOpenStackRackspaceIdentityHost));
        // The test for an empty setting is needed because find() of an empty string succeeds at 0,
        // which would make every server match. The version is set before any request, since
        // GetSessionToken1 reads it to choose its path.
        if (!serverURLLogin.empty() && server.find(serverURLLogin) != std::string::npos)
            m_iIdentityVersion = IdentityV1ServerURL;
        bool triedV2 = false;
        if ((!rackspaceIdentity.empty() && server.find(rackspaceIdentity) != std::string::npos) ||
            server.find("/v2.0") != std::string::npos) {
            result = GetSessionToken2();
            triedV2 = true;
        } else if (server.find("/v3") != std::string::npos) {
            result = GetSessionToken3();
            if (haveToken())
                m_iIdentityVersion = IdentityV3;
        }
        // A v3 login that got its token but failed to read the catalogue also lands here: the
        // version is learned, result stays false and v1.0 is not tried. Without a token, an
        // address with "/v3" goes on to v1.0 like an unmarked one.
        if (haveToken()) {
            if (m_iIdentityVersion != IdentityV3)
                m_iIdentityVersion = IdentityV2;
        } else {
            result = GetSessionToken1();
            if (haveToken()) {
                // GetSessionToken1 may already have set IdentityV1ServerURL when only the server
                // URL itself gave a token; that finding must not be overwritten.
                if (m_iIdentityVersion == IdentityUnknown)
                    m_iIdentityVersion = IdentityV1Auth;
            } else if (!triedV2 && (GetLastErrorCode() == 44107 || GetLastErrorCode() == 44105)) {
                result = GetSessionToken2();
                if (haveToken())
                    m_iIdentityVersion = IdentityV2;
            }
        }
        // Locked only now that the requests are over, so other threads do not wait on the network.
        // A version still unknown is not stored, and the next login probes again.
        DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
        switch (m_iIdentityVersion.load()) {
        case IdentityV1Auth: m_gCloudServerList.insert(m_sLoginServer); break;
        case IdentityV2: m_gIdentifyServerList.insert(m_sLoginServer); break;
        case IdentityV1ServerURL: m_gNoAuthCloudServerList.insert(m_sLoginServer); break;
        case IdentityV3: m_gIdentifyServerV3List.insert(m_sLoginServer); break;
        default: break;
        }
    }
    if (!result)
        return false;

    // A login is usable only with both, and neither may start a header line of its own.
    if (HasLineBreak(m_oPendingLogin.m_sToken))
        m_oPendingLogin.m_sToken.clear();
    if (HasLineBreak(m_oPendingLogin.m_sServiceURL))
        m_oPendingLogin.m_sServiceURL.clear();
    // The URL is tested first, so a reply with neither part reports 44070. Clearing the token here
    // lets the single test below refuse both cases.
    if (m_oPendingLogin.m_sServiceURL.empty()) {
        SetErrorCode(44070, "Failed to get the storage URL.");
        m_oPendingLogin.m_sToken.clear();
    } else if (m_oPendingLogin.m_sToken.empty()) {
        SetErrorCode(44207, "Failed to get the session token.");
    }
    if (m_oPendingLogin.m_sToken.empty()) {
        LogEventMessage(1, "DZRFRSCloudFiles::GetSessionToken() - Error: " + GetLastErrorText());
        return false;
    }
    login = m_oPendingLogin;
    return true;
}

// The mark is only ever set, never taken back: a later reply without the header leaves it as it
// is. The server is noted under m_sLoginServer, the same key the version lists use.
void DZRFRSCloudFiles::NoteDellECS(bool fromDellECS)
{
    if (!fromDellECS)
        return;
    m_bDellECS = true;
    DzCriticalSectionLock lock(m_gCriticalSectionRemoteFile);
    m_gDellECSCloudServerList.insert(m_sLoginServer);
}

// Common to all logins. A body makes the request a POST with its MD5 as content hash; with an
// empty body the request type set by the caller stays, which is how the v1.0 login and the v3
// catalogue request remain GETs. The account's usual credentials are left off, as a login has to
// work before there is a token.
bool DZRFRSCloudFiles::SendLogin(RequestInfo& request, RESTObjectCallbackData& reply, const std::string& body)
{
    request.m_bSendCredentials = false;
    request.m_bReplyIsSecret = true;
    if (!body.empty()) {
        request.m_iRequestType = DZRF_HTTP_POST;
        request.m_sContentHash = Md5Base64(body);
        reply.SetUploadText(body);
    }
    return SendRequest(request, &reply);
}

bool DZRFRSCloudFiles::GetSessionToken1()
{
    // Name and key are sent as header lines separated by "\n", so a line break in either would
    // begin another header.
    if (HasLineBreak(m_sAccountName) || HasLineBreak(m_sAccountPassword)) {
        SetErrorCode(44058, "The account name or the key holds a line break.");
        LogEventMessage(3, "DZRFRSCloudFiles::GetSessionToken1() - Error: " + GetLastErrorText());
        return false;
    }
    RequestInfo request;
    request.m_iRequestType = DZRF_HTTP_GET;
    request.m_sKey = m_iIdentityVersion == IdentityV1ServerURL ? "" : "auth";
    request.m_sExtraHeaders = "X-Auth-User: " + m_sAccountName + "\nX-Auth-Key: " + m_sAccountPassword;
    RESTObjectCallbackData reply;
    bool sent = SendLogin(request, reply, "");
    // A reply without a token counts as a miss just like a failed request, and the server URL
    // itself is tried next. The reply object is replaced so that nothing from the first answer is
    // read as part of the second.
    if ((!sent || reply.MetaDataValue("auth-token").empty()) && m_iIdentityVersion != IdentityV1ServerURL) {
        request.m_sKey.clear();
        reply = RESTObjectCallbackData();
        sent = SendLogin(request, reply, "");
        if (!reply.MetaDataValue("auth-token").empty())
            m_iIdentityVersion = IdentityV1ServerURL;
    }
    if (!sent) {
        LogEventMessage(3, "DZRFRSCloudFiles::GetSessionToken1() - Error: " + GetLastErrorText());
        return false;
    }
    m_oPendingLogin.m_sToken = reply.MetaDataValue("auth-token");
    const std::string lifetime = reply.MetaDataValue("auth-token-expires");
    // v1.0 gives a lifetime, not a date, so it is added to the current time: 3600 received at
    // 1700000000 expires at 1700003600. No header means 0, no known expiry.
    m_oPendingLogin.m_ullExpiry =
        lifetime.empty() ? 0 : static_cast<uint64_t>(DZClock::Now()) + parseUnsignedInt(lifetime.c_str(), false);
    m_oPendingLogin.m_sServiceURL = reply.MetaDataValue("storage-url");
    NoteDellECS(reply.m_mapMetaData.count("emc-request-id") != 0);
    return true;
}

bool DZRFRSCloudFiles::GetSessionToken2()
{
    std::string tenant;
    std::string user;
    if (!SplitString(m_sAccountName, ":", tenant, user, false)) {
        user = m_sAccountName;
        tenant.clear();
    }
    RequestInfo request;
    request.m_sKey = "tokens";
    RESTObjectCallbackData reply;
    std::vector<DZRFInfo> listing;  // the XML reply's entries go nowhere, but it is read as a listing
    std::string body;
    // Without a tenant the password is sent as an API key, a form not used for OpenStack accounts,
    // so the login ends here before any request is made.
    if (tenant.empty() && m_bOpenStack) {
        SetErrorCode(44058, "Bad username format, either use API key or tenantName:userName");
        LogEventMessage(3, "DZRFRSCloudFiles::GetSessionToken2() - Bad username format, either use API key or "
                           "tenantName:userName");
        return false;
    }
    if (tenant.empty()) {
        body = ApiKeyBodyV2(user, m_sAccountPassword);
        request.m_sContentType = "application/xml";
        request.m_sExtraHeaders = "Accept: application/xml";
    } else {
        // Body, content type, Accept header and m_bJsonReply must agree: the password login is
        // JSON throughout, the API key login XML throughout.
        body = PasswordBodyV2(user, m_sAccountPassword, m_bOpenStack ? "tenantName" : "tenantId", tenant);
        request.m_sContentType = "application/json";
        request.m_sExtraHeaders = "Accept: application/json";
        request.m_bJsonReply = true;
    }
    reply.m_pFileList = &listing;
    if (!SendLogin(request, reply, body)) {
        LogEventMessage(3, "DZRFRSCloudFiles::GetSessionToken2() - Error: " + GetLastErrorText());
        return false;
    }
    m_oPendingLogin.m_sToken = reply.m_asResult[1];
    m_oPendingLogin.m_ullExpiry = IsoExpiry(reply.MetaDataValue("expires"));
    m_oPendingLogin.m_sServiceURL =
        ParseURLMap(reply.MetaDataValue("storage-url"), m_sLoginRegion, reply.MetaDataValue("defaultRegion"));
    NoteDellECS(reply.m_mapMetaData.count("emc-request-id") != 0);
    return true;
}

bool DZRFRSCloudFiles::GetSessionToken3()
{
    RequestInfo request;
    request.m_sKey = "auth/tokens";
    request.m_sContentType = "application/json";
    request.m_sExtraHeaders = "Accept: application/json";
    request.m_bJsonReply = true;
    RESTObjectCallbackData reply;
    std::vector<DZRFInfo> listing;
    reply.m_pFileList = &listing;
    if (!SendLogin(request, reply, PasswordBodyV3(m_sAccountName, m_sAccountPassword))) {
        LogEventMessage(3, "DZRFRSCloudFiles::GetSessionToken3() - Error: " + GetLastErrorText());
        return false;
    }
    NoteDellECS(reply.m_mapMetaData.count("emc-request-id") != 0);
    m_oPendingLogin.m_sToken = reply.MetaDataValue("subject-token");
    m_oPendingLogin.m_ullExpiry = IsoExpiry(reply.MetaDataValue("expires"));
    m_oPendingLogin.m_sServiceURL = ParseURLMap(reply.MetaDataValue("storage-url"), m_sLoginRegion, "");
    // Done if the URL is known. Without a usable token there is nothing to ask with, and one with
    // a line break must not reach the header lines below; Login turns both cases into an error.
    if (!m_oPendingLogin.m_sServiceURL.empty() || m_oPendingLogin.m_sToken.empty() ||
        HasLineBreak(m_oPendingLogin.m_sToken))
        return true;

    // The token came without a catalogue: the identity server shows the token's catalogue to
    // the token itself.
    RequestInfo catalogue;
    catalogue.m_iRequestType = DZRF_HTTP_GET;
    catalogue.m_sKey = "auth/tokens";
    catalogue.m_sExtraHeaders =
        "X-Auth-Token: " + m_oPendingLogin.m_sToken + "\nX-Subject-Token: " + m_oPendingLogin.m_sToken;
    catalogue.m_bJsonReply = true;
    RESTObjectCallbackData catalogueReply;
    std::vector<DZRFInfo> catalogueListing;
    catalogueReply.m_pFileList = &catalogueListing;
    // Only the URL comes from this second reply; token and expiry stay those of the first. If the
    // request fails, the whole login fails, although a token was obtained.
    const bool read = SendLogin(catalogue, catalogueReply, "");
    m_oPendingLogin.m_sServiceURL = ParseURLMap(catalogueReply.MetaDataValue("storage-url"), m_sLoginRegion, "");
    if (!read)
        LogEventMessage(3, "DZRFRSCloudFiles::GetSessionToken3() - Error: " + GetLastErrorText());
    return read;
}

std::string DZRFRSCloudFiles::ParseURLMap(const std::string& catalogue, const std::string& regionText,
                                          const std::string& defaultRegion)
{
    m_RegionCatalogue.clear();
    constexpr const char* kEntrySeparator = "$$$";
    constexpr const char* kRegionSeparator = "@@@";
    size_t from = 0;
    while (from < catalogue.size()) {
        if (catalogue.compare(from, 3, kEntrySeparator) == 0) {
            from += 3;
            continue;
        }
        const size_t end = catalogue.find(kEntrySeparator, from);
        const std::string entry = catalogue.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? catalogue.size() : end + 3;

        const size_t at = entry.find(kRegionSeparator);
        const std::string endpoint = entry.substr(0, at);
        // An entry without a region gets a name from the number of regions so far, "Region0" for
        // the first. Keys are lower case, so the lookups below must lower theirs too.
        const std::string region =
            at != std::string::npos ? entry.substr(at + 3) : "Region" + std::to_string(m_RegionCatalogue.size());
        const auto [slot, added] = m_RegionCatalogue.emplace(To_Lower(region), endpoint);
        if (added)
            continue;
        const std::string value = slot->second;
        const size_t paren = value.find(')');
        const bool opensInternal = value.starts_with("(");
        const bool closesAtEnd = paren != std::string::npos && paren + 1 == value.size();
        // v2.0: the first complete endpoint of a region stays; v3: every interface is kept.
        if ((opensInternal && closesAtEnd) || (!opensInternal && !closesAtEnd)) {
            if (endpoint != value && (endpoint.starts_with("(") || opensInternal))
                slot->second += endpoint;
        }
        if (value.starts_with("[") && value.find(endpoint) == std::string::npos)
            slot->second += endpoint;
    }
    if (m_RegionCatalogue.empty())
        return std::string();

    // A "+" at either end of the region asks for the internal endpoint: "ORD+" and "+ORD" both
    // mean region ORD, internal. A lone "+" leaves no region and takes the internal endpoint of
    // the default one.
    std::string wanted = regionText;
    bool internal = false;
    if (!wanted.empty() && wanted.back() == '+') {
        wanted.pop_back();
        internal = true;
    }
    if (!wanted.empty() && wanted.front() == '+') {
        wanted.erase(0, 1);
        internal = true;
    }
    auto chosen = m_RegionCatalogue.end();
    if (!wanted.empty()) {
        // A region named by the user must exist; falling back to another would send the files
        // elsewhere. Only when none is named do the server's default region and then the first
        // entry of the map apply.
        chosen = m_RegionCatalogue.find(To_Lower(wanted));
        if (chosen == m_RegionCatalogue.end()) {
            LogEventMessage(1, "Failed to find the specified region [" + wanted + "] from the server.");
            return std::string();
        }
    } else {
        if (!defaultRegion.empty())
            chosen = m_RegionCatalogue.find(To_Lower(defaultRegion));
        if (chosen == m_RegionCatalogue.end())
            chosen = m_RegionCatalogue.begin();
    }

    const std::string& value = chosen->second;
    const size_t paren = value.find(')');
    // No ")" means a v3 value or a plain v2.0 URL. The wanted interface runs from its tag to the
    // next "[" or the end; a plain URL has no tag and is returned whole.
    if (paren == std::string::npos) {
        const std::string tag = internal ? "[internal]" : "[public]";
        const size_t tagged = value.find(tag);
        if (tagged == std::string::npos)
            return value;
        const size_t start = tagged + tag.size();
        const size_t next = value.find('[', start);
        return value.substr(start, next == std::string::npos ? std::string::npos : next - start);
    }
    // For "(ab)cd" the ")" is at 3: internal takes 2 characters from 1, "ab", and public takes the
    // rest from 4, "cd". With "(ab)" alone the public URL is empty.
    return internal ? value.substr(1, paren - 1) : value.substr(paren + 1);
}
