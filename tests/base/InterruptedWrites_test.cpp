// Writes that stop before their close, as when the writer's process dies, on the in-memory store
// and on the local disk: whatever point the writer reached, a fresh object's size query, logical
// listing and read find no file, never one that reads as whole with other bytes than were
// written. A completed rewrite keeps none of the old file's pieces past its own, and a file whose
// size record alone was lost is rebuilt from its pieces where the host asked for that.

#include "DZRemoteFile/DZBaseRemoteFile.h"
#include "DZRemoteFile/DZMyFile.h"
#include "DZRemoteFile/DZRFLocalFile.h"
#include "base/EngineFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace dzrf_test;

constexpr long long kStopPieceKB = 4;
constexpr size_t kStopPiece = 4096;

// A store object whose writer can die mid-file: what it handed to the upload pool reaches the
// store, and the close that would complete the file, or remove it, never runs.
template <class Store>
class DyingWriter : public Store {
public:
    using Store::Store;

    void Die(bool sendStagedPiece)
    {
        if (sendStagedPiece) {
            EXPECT_TRUE(this->CloseAndSendTempFile());
        }
        this->WaitforUpload();
        delete this->m_pTempFile;
        this->m_pTempFile = nullptr;
        this->m_pMemBuffer = nullptr;
        this->m_iIOMode = 0;
    }
};

// One store with the writer's and the readers' objects on it, and direct access to what it keeps.
class StopSite {
public:
    virtual ~StopSite() = default;
    virtual std::string Name() const = 0;
    virtual std::string Root() const = 0;
    // A writer for one file; the previous one goes.
    virtual DZBaseRemoteFile& NewWriter() = 0;
    virtual void WriterDies(bool sendStagedPiece) = 0;
    // A fresh object, as another process would make.
    virtual std::unique_ptr<DZBaseRemoteFile> Reader() = 0;
    // The stored objects below a folder (object names), and a stored piece cut to its first bytes.
    virtual std::vector<std::string> Stored(const std::string& folder) = 0;
    virtual void Cut(const std::string& object, size_t keep) = 0;
    virtual void Remove(const std::string& object) = 0;
};

class MemorySite : public StopSite {
public:
    explicit MemorySite(const std::string& work) : m_sWork(work) {}
    std::string Name() const override { return "memory"; }
    std::string Root() const override { return "bucket"; }
    DZBaseRemoteFile& NewWriter() override
    {
        m_pWriter.reset();
        m_pWriter = std::make_unique<DyingWriter<InMemoryBackend>>(1, "bucket", 2, m_pStore);
        m_pWriter->SetUserWriteFolder(m_sWork);
        return *m_pWriter;
    }
    void WriterDies(bool sendStagedPiece) override { m_pWriter->Die(sendStagedPiece); }
    std::unique_ptr<DZBaseRemoteFile> Reader() override
    {
        auto reader = std::make_unique<InMemoryBackend>(1, "bucket", 2, m_pStore);
        reader->SetUserWriteFolder(m_sWork);
        reader->SetFullNames(true);
        return reader;
    }
    std::vector<std::string> Stored(const std::string& folder) override
    {
        std::vector<std::string> names;
        for (const std::string& name : m_pStore->Names())
            if (name.rfind(folder + "/", 0) == 0)
                names.push_back(name);
        return names;
    }
    void Cut(const std::string& object, size_t keep) override { m_pStore->Put(object, m_pStore->Data(object).substr(0, keep)); }
    void Remove(const std::string& object) override
    {
        ASSERT_TRUE(Reader()->DeleteRemoteFile(object));
    }

private:
    std::string m_sWork;
    std::shared_ptr<InMemoryStore> m_pStore = std::make_shared<InMemoryStore>();
    std::unique_ptr<DyingWriter<InMemoryBackend>> m_pWriter;
};

class DiskSite : public StopSite {
public:
    DiskSite() { std::filesystem::create_directories(m_oDisk.file("R")); }
    std::string Name() const override { return "local disk"; }
    std::string Root() const override { return "R"; }
    DZBaseRemoteFile& NewWriter() override
    {
        m_pWriter.reset();
        m_pWriter = std::make_unique<DyingWriter<DZRFLocalFile>>(63, m_oDisk.path() + "//acct", "pw", "R", 1, 2);
        EXPECT_TRUE(m_pWriter->Init()) << m_pWriter->GetLastErrorText();
        return *m_pWriter;
    }
    void WriterDies(bool sendStagedPiece) override { m_pWriter->Die(sendStagedPiece); }
    std::unique_ptr<DZBaseRemoteFile> Reader() override
    {
        return std::unique_ptr<DZBaseRemoteFile>(
            DZBaseRemoteFile::GetRemoteFileInstance(63, m_oDisk.path() + "//acct", "pw", "R", 1, 2));
    }
    std::vector<std::string> Stored(const std::string& folder) override
    {
        std::vector<std::string> names;
        const std::filesystem::path root = m_oDisk.file("R");
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder, error))
            if (entry.is_regular_file())
                names.push_back(std::filesystem::relative(entry.path(), root).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void Cut(const std::string& object, size_t keep) override
    {
        std::filesystem::resize_file(m_oDisk.file("R/" + object), keep);
    }
    void Remove(const std::string& object) override { std::filesystem::remove(m_oDisk.file("R/" + object)); }

private:
    TempDir m_oDisk;
    std::unique_ptr<DyingWriter<DZRFLocalFile>> m_pWriter;
};

class InterruptedWrites : public EngineTest {
protected:
    std::vector<std::unique_ptr<StopSite>> Sites()
    {
        std::vector<std::unique_ptr<StopSite>> sites;
        sites.push_back(std::make_unique<MemorySite>(m_oWork.path()));
        sites.push_back(std::make_unique<DiskSite>());
        return sites;
    }

    static void WriteWhole(StopSite& site, const std::string& path, const std::string& data)
    {
        DZBaseRemoteFile& writer = site.NewWriter();
        ASSERT_TRUE(writer.OpenFile(path, kWrite, kStopPieceKB)) << writer.GetLastErrorText();
        ASSERT_TRUE(WriteAll(writer, data, 3000));
        ASSERT_TRUE(writer.CloseFile()) << writer.GetLastErrorText();
    }

    // The names of the logical listing of the folder, without the root folder.
    static std::vector<std::string> Listed(StopSite& site, const std::string& folder)
    {
        std::unique_ptr<DZBaseRemoteFile> reader = site.Reader();
        std::vector<DZRFInfo> files;
        std::vector<std::string> folders;
        EXPECT_TRUE(reader->GetLogicalFileList(site.Root() + "/" + folder, files, folders, false, 0))
            << reader->GetLastErrorText();
        std::vector<std::string> lines;
        for (const DZRFInfo& file : files)
            lines.push_back(file.m_sName.substr(site.Root().size() + 1));
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The whole file as a fresh object reads it; false when it cannot be opened.
    static bool ReadBack(StopSite& site, const std::string& path, std::string& data)
    {
        std::unique_ptr<DZBaseRemoteFile> reader = site.Reader();
        data.clear();
        if (!reader->OpenFile(path, kRead, 0))
            return false;
        std::vector<char> buffer(5000);
        for (;;) {
            long long got = 0;
            EXPECT_TRUE(reader->ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got))
                << reader->GetLastErrorText();
            if (got <= 0)
                break;
            data.append(buffer.data(), static_cast<size_t>(got));
        }
        EXPECT_TRUE(reader->CloseFile());
        return true;
    }
};

// Where the writer stops.
enum class Stop { AfterOpen, AfterSomePieces, AllPiecesBeforeClose, CutLastPiece, Never };

TEST_F(InterruptedWrites, NoStopPointLeavesAFileThatReadsAsWholeWithOtherBytes)
{
    struct Case {
        const char* what;
        Stop stop;
        bool rewrite;
    };
    const Case cases[] = {
        {"new file, after the open", Stop::AfterOpen, false},
        {"new file, after some pieces", Stop::AfterSomePieces, false},
        {"new file, all pieces but no close", Stop::AllPiecesBeforeClose, false},
        {"new file, its last piece cut", Stop::CutLastPiece, false},
        {"new file, closed", Stop::Never, false},
        {"rewrite, after the open", Stop::AfterOpen, true},
        {"rewrite, after some pieces", Stop::AfterSomePieces, true},
        {"rewrite, all pieces but no close", Stop::AllPiecesBeforeClose, true},
        {"rewrite, its last piece cut", Stop::CutLastPiece, true},
        {"rewrite, closed", Stop::Never, true},
    };
    // The old file has more pieces than the new one: 4 whole pieces and 100 bytes; the new one 2
    // whole pieces and 1000 bytes.
    const std::string before = Pattern(4 * kStopPiece + 100, 1);
    const std::string after = Pattern(2 * kStopPiece + 1000, 2);
    for (const std::unique_ptr<StopSite>& site : Sites()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(site->Name() + ": " + c.what);
            const std::string folder = std::string("d") + std::to_string(&c - cases);
            const std::string file = folder + "/f";
            const std::string path = site->Root() + "/" + file;
            WriteWhole(*site, site->Root() + "/" + folder + "/other", "other");
            if (c.rewrite)
                WriteWhole(*site, path, before);

            DZBaseRemoteFile& writer = site->NewWriter();
            ASSERT_TRUE(writer.OpenFile(path, kWrite, kStopPieceKB)) << writer.GetLastErrorText();
            switch (c.stop) {
            case Stop::AfterOpen:
                site->WriterDies(false);
                break;
            case Stop::AfterSomePieces:
                ASSERT_TRUE(WriteAll(writer, after.substr(0, kStopPiece + 10), 3000));
                site->WriterDies(false);
                break;
            case Stop::AllPiecesBeforeClose:
            case Stop::CutLastPiece:
                ASSERT_TRUE(WriteAll(writer, after, 3000));
                site->WriterDies(true);
                if (c.stop == Stop::CutLastPiece)
                    site->Cut(file + ".FOLDER/2", 500);
                break;
            case Stop::Never:
                ASSERT_TRUE(WriteAll(writer, after, 3000));
                ASSERT_TRUE(writer.CloseFile()) << writer.GetLastErrorText();
                break;
            }

            std::unique_ptr<DZBaseRemoteFile> reader = site->Reader();
            std::string read;
            if (c.stop == Stop::Never) {
                EXPECT_EQ(reader->GetFileSize(path), static_cast<long long>(after.size()));
                EXPECT_EQ(Listed(*site, folder), (std::vector<std::string>{file, folder + "/other"}));
                ASSERT_TRUE(ReadBack(*site, path, read));
                EXPECT_TRUE(read == after);
                // Nothing of the old file outlives the rewrite.
                EXPECT_EQ(site->Stored(file + ".FOLDER"),
                          (std::vector<std::string>{file + ".FOLDER/0", file + ".FOLDER/1", file + ".FOLDER/2"}));
                continue;
            }
            EXPECT_EQ(reader->GetFileSize(path), 0);
            EXPECT_NE(reader->GetLastErrorCode(), 0u) << "the size query fails";
            EXPECT_EQ(Listed(*site, folder), (std::vector<std::string>{folder + "/other"}));
            EXPECT_FALSE(ReadBack(*site, path, read)) << read.size() << " bytes read back";
        }
    }
}

TEST_F(InterruptedWrites, AFileWhoseRecordAloneWasLostIsRebuiltOnlyWhereAsked)
{
    struct Case {
        const char* what;
        int reconstruct;  // "nCloudReconstruct" when the objects are made
        bool flag;        // SetReconstructFlag(true) on the readers
        bool sizeQueryRebuilds;
        bool listingRebuilds;
    };
    const Case cases[] = {
        {"default settings", 0, false, false, false},
        {"setting 1", 1, false, true, true},
        {"the object's flag", 0, true, true, true},
        {"setting 4", 4, false, true, true},
        {"setting 2 with the flag: the listing stays off", 2, true, true, false},
    };
    const std::string data = Pattern(3 * kStopPiece + 700, 3);
    for (const std::unique_ptr<StopSite>& site : Sites()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(site->Name() + ": " + c.what);
            ScopedSetting<int32_t> reconstruct(DZBaseRemoteFile::m_giReconstruct, c.reconstruct);
            const std::string folder = std::string("r") + std::to_string(&c - cases);
            const std::string file = folder + "/lost";
            const std::string path = site->Root() + "/" + file;
            WriteWhole(*site, path, data);
            site->Remove(file + ".SIZE");

            // The listing first: it is the road that rebuilt records unasked.
            std::unique_ptr<DZBaseRemoteFile> lister = site->Reader();
            if (c.flag)
                lister->SetReconstructFlag(true);
            std::vector<DZRFInfo> files;
            std::vector<std::string> folders;
            ASSERT_TRUE(lister->GetLogicalFileList(site->Root() + "/" + folder, files, folders, false, 0))
                << lister->GetLastErrorText();
            ASSERT_EQ(files.size(), c.listingRebuilds ? 1u : 0u);
            if (c.listingRebuilds) {
                EXPECT_EQ(files[0].m_sName, path);
                EXPECT_EQ(files[0].m_llSize, static_cast<long long>(data.size()));
            }
            EXPECT_TRUE(folders.empty());

            std::unique_ptr<DZBaseRemoteFile> reader = site->Reader();
            if (c.flag)
                reader->SetReconstructFlag(true);
            EXPECT_EQ(reader->GetFileSize(path), c.sizeQueryRebuilds ? static_cast<long long>(data.size()) : 0);
            std::string read;
            ASSERT_EQ(ReadBack(*site, path, read), c.sizeQueryRebuilds || c.listingRebuilds);
            EXPECT_TRUE(read == (c.sizeQueryRebuilds || c.listingRebuilds ? data : std::string()));
            EXPECT_EQ(Listed(*site, folder), c.sizeQueryRebuilds || c.listingRebuilds ? std::vector<std::string>{file}
                                                                                        : std::vector<std::string>{});
        }
    }
}

}  // namespace
