#pragma once
// Bearer and session tokens of the token-carrying backends. Each backend class keeps one
// DZRESTTokenCache for the process and each object one DZRESTObjectToken; ObtainToken is the road
// every request takes to its token: the object's own while it is valid, else one from the class's
// cache, else one fetch, which the object keeps and the cache shares with the class's other
// objects. A token counts as stale 60 seconds before it expires; one whose expiry is unknown (0)
// is kept until the service refuses it.
//
// A cache key names the server, the account, the audience or scope the token was granted for, and
// a digest of the secret (never the secret itself): an object with a wrong or revoked secret never
// rides on a token another object fetched with a good one.
//
// Threads: every member is safe to call from any thread. The fetch lock serialises the fetches of
// one class; the cache's own lock is taken inside it, never the other way round, and no lock but
// the fetch lock is held while a fetch runs.

#include "DZRemoteFile/DzCriticalSection.h"
#include "DZRemoteFile/DZRFRequestAPI.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class DZRESTTokenCache {
public:
    // shareUnknownExpiry false: an entry without an expiry counts as stale, so a token whose
    // lifetime nobody knows serves only the object that fetched it.
    explicit DZRESTTokenCache(bool shareUnknownExpiry = true) : m_bShareUnknownExpiry(shareUnknownExpiry) {}

    // The key of one token. The fields are length-prefixed, so no two different field sets give
    // one key.
    static std::string Key(const std::string& server, const std::string& account, const std::string& audience,
                           const std::string& secret);

    // A token of key that is not stale at now, into info; a stale entry is erased. An entry
    // without an expiry is never stale, unless the cache does not share such entries.
    bool Find(const std::string& key, uint64_t now, TokenInfo& info);
    // Adds or replaces the entry of key.
    void Store(const std::string& key, const TokenInfo& info);
    // Erases the entry of key while it still holds token (another object may have stored a newer
    // one meanwhile).
    void Drop(const std::string& key, const std::string& token);
    void Clear();
    size_t Size() const;

    // Held across a whole fetch, HTTP request included.
    DzCriticalSection& FetchLock() { return m_FetchLock; }

private:
    const bool m_bShareUnknownExpiry;
    mutable std::mutex m_Mutex;
    std::map<std::string, TokenInfo> m_Entries;
    DzCriticalSection m_FetchLock;
};

// The token an object holds, with the key it was obtained for.
class DZRESTObjectToken {
public:
    // The token when it was obtained for key and is valid at now; a token whose known expiry
    // (not 0) lies less than 60 seconds ahead is dropped. Empty otherwise.
    std::string Current(const std::string& key, uint64_t now);
    TokenInfo CurrentInfo(const std::string& key, uint64_t now);
    // The token obtained for key, whatever its expiry; empty when there is none.
    std::string Held(const std::string& key) const;
    TokenInfo HeldInfo(const std::string& key) const;
    void Set(const std::string& key, const TokenInfo& info);
    void Clear();
    // Clears the token while it is still token (the service refused it; another thread may
    // have obtained a newer one meanwhile).
    void Drop(const std::string& token);
    // A copy of what the object holds now.
    TokenInfo Get() const;

private:
    mutable std::mutex m_Mutex;
    std::string m_sKey;
    TokenInfo m_oInfo;
};

// The token for one request: the object's own, else (when useCache) the cache's, else the result
// of fetch, run under the cache's fetch lock unless the object (or, when useCache, the cache) got
// a token while it waited. A
// fetched token is kept by the object and stored in the cache. Empty when fetch failed; fetch has
// then recorded why. fetch fills the token text and the expiry (epoch seconds).
std::string ObtainToken(DZRESTTokenCache& cache, DZRESTObjectToken& held, const std::string& key, bool useCache,
                        const std::function<bool(TokenInfo& info)>& fetch);
// The same, with the whole entry the token came with (its expiry and service URL), read at once
// with it: a token and its service URL never come from two different logins.
TokenInfo ObtainTokenInfo(DZRESTTokenCache& cache, DZRESTObjectToken& held, const std::string& key, bool useCache,
                          const std::function<bool(TokenInfo& info)>& fetch);
