// The token cache every token-carrying backend shares: keys that never hold the secret and never
// collide across fields, staleness 60 seconds before expiry, one fetch at a time, and the road of
// a request to its token (object, cache, fetch).

#include "DZRemoteFile/DZRESTTokenCache.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace dzrf_test;

namespace {

TokenInfo Token(const std::string& text, uint64_t expiry)
{
    TokenInfo info;
    info.m_sToken = text;
    info.m_ullExpiry = expiry;
    return info;
}

class RestTokenCache : public ::testing::Test {
protected:
    FakeClock m_clock{1700000000};
    DZRESTTokenCache m_cache;
    uint64_t Now() const { return static_cast<uint64_t>(DZClock::Now()); }
};

}  // namespace

TEST_F(RestTokenCache, KeysSeparateEveryFieldAndHoldNoSecret)
{
    const std::string key = DZRESTTokenCache::Key("host", "account", "scope", "the-secret");
    EXPECT_EQ(key.find("the-secret"), std::string::npos);
    EXPECT_EQ(key, DZRESTTokenCache::Key("host", "account", "scope", "the-secret"));
    const std::string others[] = {
        DZRESTTokenCache::Key("host", "account", "scope", "another-secret"),
        DZRESTTokenCache::Key("other", "account", "scope", "the-secret"),
        DZRESTTokenCache::Key("host", "other", "scope", "the-secret"),
        DZRESTTokenCache::Key("host", "account", "other", "the-secret"),
        // The same text split differently between the fields.
        DZRESTTokenCache::Key("hosta", "ccount", "scope", "the-secret"),
        DZRESTTokenCache::Key("host", "accounts", "cope", "the-secret"),
    };
    for (const std::string& other : others)
        EXPECT_NE(key, other);
}

TEST_F(RestTokenCache, EntriesGoStaleSixtySecondsBeforeTheyExpire)
{
    const struct {
        int64_t secondsLeft;
        bool served;
    } cases[] = {{61, true}, {60, true}, {59, false}, {0, false}, {-5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsLeft);
        m_cache.Store("k", Token("t", static_cast<uint64_t>(static_cast<int64_t>(Now()) + c.secondsLeft)));
        TokenInfo found;
        EXPECT_EQ(m_cache.Find("k", Now(), found), c.served);
        if (c.served) {
            EXPECT_EQ(found.m_sToken, "t");
        }
        EXPECT_EQ(m_cache.Size(), c.served ? 1u : 0u) << "a stale entry is erased by the lookup";
        m_cache.Clear();
    }
}

TEST_F(RestTokenCache, ATokenWithoutExpiryStaysUntilDropped)
{
    m_cache.Store("k", Token("delegation", 0));
    m_clock.advanceSeconds(30 * 86400);
    TokenInfo found;
    ASSERT_TRUE(m_cache.Find("k", Now(), found));
    EXPECT_EQ(found.m_sToken, "delegation");

    DZRESTObjectToken held;
    held.Set("k", found);
    EXPECT_EQ(held.Current("k", Now()), "delegation");
    held.Drop("another");
    EXPECT_EQ(held.Current("k", Now()), "delegation") << "only the refused token goes";
    held.Drop("delegation");
    EXPECT_EQ(held.Current("k", Now()), "");
}

TEST_F(RestTokenCache, DropLeavesANewerTokenAlone)
{
    m_cache.Store("k", Token("newer", Now() + 3600));
    m_cache.Drop("k", "older");
    EXPECT_EQ(m_cache.Size(), 1u);
    m_cache.Drop("k", "newer");
    EXPECT_EQ(m_cache.Size(), 0u);
}

TEST_F(RestTokenCache, ObjectTokensAreKeptUntilSixtySecondsBeforeExpiry)
{
    DZRESTObjectToken held;
    held.Set("k", Token("t", Now() + 61));
    EXPECT_EQ(held.Current("k", Now()), "t");
    EXPECT_EQ(held.Current("other", Now()), "") << "a token of another key is not used";
    m_clock.advanceSeconds(2);
    EXPECT_EQ(held.Current("k", Now()), "");
    EXPECT_EQ(held.Get().m_sToken, "") << "the stale token is dropped";

    held.Set("k", Token("no expiry", 0));
    m_clock.advanceSeconds(100000);
    EXPECT_EQ(held.Current("k", Now()), "no expiry") << "an unknown expiry keeps the token";
}

TEST_F(RestTokenCache, ObtainUsesTheObjectThenTheCacheThenOneFetch)
{
    int fetches = 0;
    auto fetch = [&](TokenInfo& info) {
        ++fetches;
        info = Token("fetched-" + std::to_string(fetches), Now() + 3600);
        return true;
    };
    DZRESTObjectToken first;
    EXPECT_EQ(ObtainToken(m_cache, first, "k", true, fetch), "fetched-1");
    EXPECT_EQ(ObtainToken(m_cache, first, "k", true, fetch), "fetched-1");
    EXPECT_EQ(fetches, 1);

    DZRESTObjectToken second;
    EXPECT_EQ(ObtainToken(m_cache, second, "k", true, fetch), "fetched-1") << "the cache serves a second object";
    EXPECT_EQ(fetches, 1);

    DZRESTObjectToken third;
    EXPECT_EQ(ObtainToken(m_cache, third, "k", false, fetch), "fetched-2") << "without the cache it fetches";
    TokenInfo cached;
    ASSERT_TRUE(m_cache.Find("k", Now(), cached));
    EXPECT_EQ(cached.m_sToken, "fetched-2") << "and the fetched token replaces the cached one";

    DZRESTObjectToken fourth;
    EXPECT_EQ(ObtainToken(m_cache, fourth, "other key", true, fetch), "fetched-3");

    m_clock.advanceSeconds(3600 - 59);
    EXPECT_EQ(ObtainToken(m_cache, first, "k", true, fetch), "fetched-4") << "a token 59 s from expiry is replaced";
}

TEST_F(RestTokenCache, AFailedFetchLeavesNothingBehind)
{
    DZRESTObjectToken held;
    auto failing = [](TokenInfo&) { return false; };
    EXPECT_EQ(ObtainToken(m_cache, held, "k", true, failing), "");
    auto empty = [](TokenInfo& info) {
        info.m_ullExpiry = 1;
        return true;
    };
    EXPECT_EQ(ObtainToken(m_cache, held, "k", true, empty), "") << "a fetch that brought no token failed";
    EXPECT_EQ(m_cache.Size(), 0u);
    EXPECT_EQ(held.Get().m_sToken, "");
}

TEST_F(RestTokenCache, ThreadsOfOneObjectShareOneFetch)
{
    std::atomic<int> fetches{0};
    std::promise<void> secondStarted;
    std::shared_future<void> started = secondStarted.get_future().share();
    auto fetch = [&](TokenInfo& info) {
        ++fetches;
        started.wait();  // the second thread asks while this fetch runs (or right after it)
        info = Token("shared", Now() + 3600);
        return true;
    };
    DZRESTObjectToken held;
    std::string firstToken;
    std::string secondToken;
    std::thread first([&] { firstToken = ObtainToken(m_cache, held, "k", false, fetch); });
    while (fetches.load() == 0)
        std::this_thread::yield();
    std::thread second([&] {
        secondStarted.set_value();
        secondToken = ObtainToken(m_cache, held, "k", false, fetch);
    });
    first.join();
    second.join();
    EXPECT_EQ(fetches.load(), 1);
    EXPECT_EQ(firstToken, "shared");
    EXPECT_EQ(secondToken, "shared");
}

TEST_F(RestTokenCache, ATokenWithoutExpiryStaysUntilItIsDroppedWhileUnchanged)
{
    TokenInfo login = Token("no expiry", 0);
    login.m_sServiceURL = "https://store.example/v1/acct";
    m_cache.Store("k", login);
    m_clock.advanceSeconds(400 * 86400);
    TokenInfo found;
    ASSERT_TRUE(m_cache.Find("k", Now(), found));
    EXPECT_EQ(found.m_sServiceURL, login.m_sServiceURL);

    // A fetch brings the token with its service URL, read together.
    DZRESTObjectToken held;
    const TokenInfo served = ObtainTokenInfo(m_cache, held, "k", true, [](TokenInfo&) { return false; });
    EXPECT_EQ(served.m_sToken, "no expiry");
    EXPECT_EQ(served.m_sServiceURL, login.m_sServiceURL);

    // A refusal drops only the token that was refused.
    held.Drop("another");
    EXPECT_EQ(held.Get().m_sToken, "no expiry");
    held.Drop("no expiry");
    EXPECT_EQ(held.Get().m_sToken, "");
    EXPECT_EQ(held.Get().m_sServiceURL, "");
}
