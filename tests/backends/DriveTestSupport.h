/*
 * Each test starts and ends with the backend's process-wide state cleared, so tokens and drive ids
 * cached by one test cannot change which requests the next one sends. The fixture registers one
 * client, one user and two drives with the fake, and Make returns a backend already initialised
 * against them. Tests then act on that backend and look at what the fake recorded.
 */
#pragma once
// Support of the OneDrive backend tests: a subclass that opens the protected state, and a fixture
// with a fake clock and the loopback Graph and identity fake (every host on port 443 reaches it).

#include "DZRemoteFile/DZRFMSOneDrive.h"
#include "support/FakeOneDrive.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestOneDrive : public DZRFMSOneDrive {
public:
    using DZRFMSOneDrive::DZRFMSOneDrive;
    using DZRFMSOneDrive::m_llBatchDeleteCount;
    // Sets name, size and part size directly, so a part calculation can be tested without opening
    // a file.
    void SetFile(const std::string& name, int64_t size, int64_t partSize)
    {
        m_sFileName = name;
        m_llFileSize = size;
        m_llSubFileSize = partSize;
    }
    void SetMaxRetry(int retries) { m_iMaxRetry = retries; }
};

constexpr const char* kTenant = "contoso.onmicrosoft.com";
constexpr const char* kClientId = "11111111-2222-3333-4444-555555555555";
constexpr const char* kClientSecret = "s3cr+t/with~chars&more";
constexpr const char* kUser = "alice@contoso.onmicrosoft.com";
constexpr const char* kDriveId = "b!drive-1";
constexpr const char* kDriveName = "Backups";

// The process-wide state of the class back at load: no tokens, drive ids or user answers.
inline void ResetOneDriveState()
{
    DZRFMSOneDrive::m_gCachedTokenList.Clear();
    // The token list is cleared before this lock is taken; the lock covers the two containers
    // below.
    DzCriticalSectionLock lock(DZRFMSOneDrive::m_gCriticalSectionRemoteFile);
    DZRFMSOneDrive::m_gDriveIDMap.clear();
    DZRFMSOneDrive::m_gUserIDSet.clear();
}

class OneDriveTest : public ::testing::Test {
protected:
    OneDriveTest()
    {
        ResetOneDriveState();
        m_fake.addClient(kTenant, kClientId, kClientSecret);
        m_fake.addUser(kUser);
        // Registered ahead of the drive the tests use, so a lookup that took the first drive
        // instead of matching by name would pick the wrong one.
        m_fake.addDrive("b!other", "Archive");
        m_fake.addDrive(kDriveId, kDriveName);
    }
    ~OneDriveTest() override { ResetOneDriveState(); }

    static std::string Account(const std::string& site = "")
    {
        // Fields are joined by "|-|": client and tenant follow the server, and a site adds two
        // more, the login host and the site itself.
        return std::string(FakeOneDrive::kGraphServer) + "//" + kClientId + "|-|" + kTenant +
               (site.empty() ? "" : std::string("|-|https://") + FakeOneDrive::kLoginHost + "|-|" + site);
    }
    std::unique_ptr<TestOneDrive> Make(const std::string& root, const std::string& secret = kClientSecret,
                                       const std::string& account = Account())
    {
        auto object = std::make_unique<TestOneDrive>(33, account, secret, root, 7, 1);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; after a failed Init the caller still gets the object.
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        object->SetMaxRetry(0);
        return object;
    }
    static bool Put(DZRFMSOneDrive& object, const std::string& name, const std::string& data)
    {
        std::string objectName = name;
        std::string eTag;
        return object.SendRemoteFile(data.data(), "", 0, data.size(), objectName, "", 0, eTag);
    }
    // The requests the fake took whose decoded path contains the text.
    std::vector<RecordedRequest> Requests(const std::string& method, const std::string& pathPart) const
    {
        std::vector<RecordedRequest> found;
        // Pass pathPart in decoded form, with a space and not "%20". The cast is there because
        // this method is const and the fake is reached through a non-const reference.
        for (const RecordedRequest& request : const_cast<FakeOneDrive&>(m_fake).https().requests())
            if (request.method == method && PercentDecode(request.path).find(pathPart) != std::string::npos)
                found.push_back(request);
        return found;
    }

    // Declared before the fake, so it is built first and destroyed last.
    FakeClock m_clock{1700000000};
    FakeOneDrive m_fake;
    std::string m_sDrive = std::string("drives/") + kDriveId;
    std::string m_sUserDrive = std::string("users/") + kUser + "/drive";
};

}  // namespace dzrf_test
