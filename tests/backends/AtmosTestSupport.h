#pragma once
// Support of the Atmos backend tests: a subclass that opens the protected state, and a fixture
// with a fake clock and the loopback stand-in of the service (its host reaches it through
// DZRF_CONNECT_TO), which checks the signature of every request.

#include "DZRemoteFile/DZRFEMCAtmos.h"
#include "support/FakeAtmos.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dzrf_test {

class TestAtmos : public DZRFEMCAtmos {
public:
    using DZRFEMCAtmos::DZRFEMCAtmos;
    using DZRFEMCAtmos::m_MetaDataMap;
    using DZRFEMCAtmos::m_sMetaHeaderCreator;
    std::vector<std::string> Servers() const { return m_vServerList; }
    DZRFRequestAPI* Engine() const { return m_pRequestAPI; }
    void SetListRootFolders(bool on) { m_bListRootFolders = on; }
};

// The process-wide user metadata for a scope.
class ScopedProcessMetadata {
public:
    explicit ScopedProcessMetadata(const std::map<std::string, std::string>& entries)
        : m_saved(DZBaseRemoteFile::GetSetting(DZBaseRemoteFile::m_gMetaDataMap))
    {
        Set(entries);
    }
    ScopedProcessMetadata(std::initializer_list<std::pair<const std::string, std::string>> entries)
        : ScopedProcessMetadata(std::map<std::string, std::string>(entries))
    {
    }
    ScopedProcessMetadata(const ScopedProcessMetadata&) = delete;
    ScopedProcessMetadata& operator=(const ScopedProcessMetadata&) = delete;
    ~ScopedProcessMetadata() { Set(m_saved); }

private:
    static void Set(const std::map<std::string, std::string>& entries)
    {
        DzCriticalSectionLock lock(DZBaseRemoteFile::m_CriticalSectionCount);
        DZBaseRemoteFile::m_gMetaDataMap = entries;
    }
    std::map<std::string, std::string> m_saved;
};

class AtmosTest : public ::testing::Test {
protected:
    AtmosTest() { m_fake.putDirectory("r"); }
    ~AtmosTest() override { EXPECT_EQ(m_fake.rejected(), std::vector<std::string>{}) << "signatures that did not hold"; }

    // An initialised object of root folder r on the stand-in.
    std::unique_ptr<TestAtmos> Make(const std::string& root = "r", int type = 9)
    {
        auto object = std::make_unique<TestAtmos>(type, FakeAtmos::Account(), FakeAtmos::kSecret, root, 7, 1);
        EXPECT_TRUE(object->Init()) << object->GetLastErrorText();
        return object;
    }
    // The requests of one method, in order.
    std::vector<RecordedRequest> Sent(const std::string& method) const
    {
        std::vector<RecordedRequest> chosen;
        for (const RecordedRequest& request : m_fake.requests())
            if (request.method == method)
                chosen.push_back(request);
        return chosen;
    }

    FakeClock m_clock{1700000000};
    FakeAtmos m_fake;
};

}  // namespace dzrf_test
