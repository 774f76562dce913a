// Tokens the service refuses, over every backend that carries one: a token refused once is
// dropped and fetched afresh within the call, which goes on; a token endpoint that keeps failing
// ends the call with the login's failure after the retries, never with a code that reads as a
// missing object. Every wait goes through the fake clock.

#include "CredentialsTestSupport.h"

#include <gtest/gtest.h>

using namespace dzrf_test;

namespace {

class CredentialsRefused : public ::testing::Test {
protected:
    void SetUp() override { ResetTokenBackends(); }
    void TearDown() override { ResetTokenBackends(); }

    ScopedConfigStore m_config{""};
    FakeClock m_clock;
};

TEST_F(CredentialsRefused, ARefusedTokenIsFetchedAfreshAndTheCallGoesOn)
{
    for (const TokenBackendCase& backendCase : TokenBackendCases()) {
        SCOPED_TRACE(backendCase.name);
        ResetTokenBackends();
        const auto backend = backendCase.make();
        const auto object = backend->Make();
        DZRFInfo info;
        ASSERT_TRUE(object->GetRemoteFileInfo(kProbeName, info)) << object->GetLastErrorText();
        const size_t issued = backend->TokensIssued();
        EXPECT_GE(issued, 1u);

        // Revoked while the object and the class cache still hold it, long before it expires.
        backend->RefuseTokens();
        EXPECT_TRUE(object->GetRemoteFileInfo(kProbeName, info)) << object->GetLastErrorText();
        EXPECT_EQ(backend->TokensIssued(), issued + 1);
        // The fresh token serves the next calls, of this object and of a new one.
        EXPECT_TRUE(object->GetRemoteFileInfo(kProbeName, info)) << object->GetLastErrorText();
        EXPECT_TRUE(backend->Make()->GetRemoteFileInfo(kProbeName, info));
        EXPECT_EQ(backend->TokensIssued(), issued + 1);
        EXPECT_EQ(m_clock.totalSleptMs(), 0) << "a refused token is no retry to wait for";
    }
}

TEST_F(CredentialsRefused, ATokenEndpointThatKeepsFailingEndsTheCallWithTheLoginsFailure)
{
    for (const TokenBackendCase& backendCase : TokenBackendCases()) {
        SCOPED_TRACE(backendCase.name);
        ResetTokenBackends();
        const auto backend = backendCase.make();
        for (const int httpStatus : {500, 404}) {
            SCOPED_TRACE(httpStatus);
            backend->FailTokenEndpoint(httpStatus);
            const auto object = backend->Make();
            const size_t before = backend->TokenRequests();
            DZRFInfo info;
            EXPECT_FALSE(object->GetRemoteFileInfo(kProbeName, info));
            EXPECT_NE(object->GetLastErrorCode(), 0u);
            // Each fetch of the operation's requests asked as often as the retry rules allow a
            // failure of its kind (a 404 not again), and no more.
            const size_t tries = backend->TokenRequests() - before;
            EXPECT_GE(tries, 1u);
            EXPECT_EQ(tries % (httpStatus == 500 ? backendCase.triesOfAFailingFetch : 1), 0u) << tries;
            EXPECT_LE(tries, 2 * backendCase.triesOfAFailingFetch) << tries;
            // Nothing was deleted: a login that found nothing is no missing object.
            EXPECT_FALSE(object->DeleteRemoteFile(kProbeName));
            EXPECT_FALSE(object->IsItemNotFound(object->GetLastErrorCode())) << object->GetLastErrorText();
        }
        EXPECT_EQ(backend->TokensIssued(), 0u);
    }
}

}  // namespace
