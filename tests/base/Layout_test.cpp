// The stored layout of a logical file: sub-object names, the 64-byte size record and its
// metadata copy, reading it back, rebuilding it, and removing every stored piece.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using dzrf_test::EngineTest;
using dzrf_test::InMemoryBackend;
using dzrf_test::InMemoryFault;
using dzrf_test::InMemoryObject;
using dzrf_test::kDelete;
using dzrf_test::kNative;
using dzrf_test::kRead;
using dzrf_test::kWrite;

class Layout : public EngineTest {};

TEST_F(Layout, SubObjectNamesOfAFileOfPiecesAndOfANativeFile)
{
    auto file = Make();
    ASSERT_TRUE(file->OpenFile("bucket/backup/data.bin", kWrite, 4));
    EXPECT_EQ(file->GetRemoteSubFileName(0), "backup/data.bin.FOLDER/0");
    EXPECT_EQ(file->GetRemoteSubFileName(17), "backup/data.bin.FOLDER/17");
    EXPECT_EQ(file->GetRemoteSubFileName(-1), "");
    EXPECT_TRUE(WasLogged(1, "GetRemoteSubFileName() - wrong index for file backup/data.bin"));
    EXPECT_EQ(file->store().Folders().count("backup/data.bin.FOLDER"), 1u);
    ASSERT_TRUE(file->CloseFile());

    file->SetMultipart(dzrf_test::InMemoryMultipart::Supported);
    ASSERT_TRUE(file->OpenFile("bucket/backup/data.bin", kWrite | kNative, 4));
    EXPECT_EQ(file->GetRemoteSubFileName(0), "backup/data.bin");
    EXPECT_EQ(file->GetRemoteSubFileName(3), "backup/data.bin");
}

// File size, and the size record's header the write leaves, in sub-objects of 4 KiB.
struct RecordCase {
    size_t size;
    const char* header;
};

TEST_F(Layout, TheSizeRecordIsSixtyFourBytesOfHeaderTextAndItsMetadataCopy)
{
    const RecordCase cases[] = {
        {0, "4096 0 0 0"},
        {1, "4096 1 1 0"},
        {4096, "4096 1 4096 0"},
        {3 * 4096 + 100, "4096 4 12388 0"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.size);
        auto file = Make();
        const std::string data = Pattern(c.size);
        ASSERT_TRUE(file->OpenFile("bucket/backup/data.bin", kWrite, 4));
        ASSERT_TRUE(WriteAll(*file, data, 1000));
        ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();

        InMemoryObject record;
        ASSERT_TRUE(file->store().Get("backup/data.bin.SIZE", record));
        EXPECT_EQ(record.data, RecordBytes(c.header));
        EXPECT_EQ(record.metadata.at("dzsizeinfo"), c.header);
        // The sub-objects, each under its index, and nothing else.
        std::vector<std::string> expected;
        std::string joined;
        for (size_t i = 0; i * 4096 < c.size; ++i) {
            const std::string name = "backup/data.bin.FOLDER/" + std::to_string(i);
            expected.push_back(name);
            joined += file->store().Data(name);
        }
        expected.push_back("backup/data.bin.SIZE");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(file->store().Names(), expected);
        EXPECT_TRUE(joined == data);
    }
}

TEST_F(Layout, SetFileSizeChecksTheNumbersItIsGiven)
{
    auto file = Make();
    ASSERT_TRUE(file->OpenFile("bucket/backup/data.bin", kWrite, 4));
    // A sub-object size of 0 is written as 32 MiB.
    ASSERT_TRUE(file->SetFileSize("backup/data.bin", 0, 0, 0));
    EXPECT_EQ(file->store().Data("backup/data.bin.SIZE"), RecordBytes("33554432 0 0 0"));
    // The check uses the size it was given, before 0 becomes 32 MiB.
    EXPECT_FALSE(file->SetFileSize("backup/data.bin", 100, 0, 3));
    EXPECT_EQ(file->GetLastErrorCode(), 44114u);
    EXPECT_FALSE(file->SetFileSize("backup/data.bin", 201, 100, 2));
    EXPECT_EQ(file->GetLastErrorString(),
              "the sub file size 100times the sub file count 2 is less than the file size 201 for file backup/data.bin");
    EXPECT_TRUE(WasLogged(1, "SetFileSize() - Error: " + file->GetLastErrorString()));
    // The failed calls left the record as it was and no metadata behind.
    EXPECT_EQ(file->store().Data("backup/data.bin.SIZE"), RecordBytes("33554432 0 0 0"));
    EXPECT_EQ(file->m_MetaDataMap.count("dzsizeinfo"), 0u);
}

TEST_F(Layout, AWrittenFileOpensForReadingWithItsLayout)
{
    auto writer = Make();
    ASSERT_TRUE(writer->OpenFile("bucket/backup/data.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*writer, Pattern(10000), 4096));
    ASSERT_TRUE(writer->CloseFile());

    auto reader = Make(1, 2, writer->sharedStore());
    reader->store().ClearCalls();
    ASSERT_TRUE(reader->OpenFile("bucket/backup/data.bin", kRead, 0)) << reader->GetLastErrorString();
    EXPECT_EQ(reader->GetFileSize(), 10000);
    EXPECT_EQ(reader->m_llSubFileSize, 4096);
    EXPECT_EQ(reader->m_llSubFileCount, 3);
    EXPECT_FALSE(reader->IsNative());
    // One HEAD of the record, whose metadata replaced reading it.
    EXPECT_EQ(reader->store().CountCalls("GetRemoteFileInfo backup/data.bin.SIZE"), 1u);
    EXPECT_EQ(reader->store().CountCalls("ReadRemoteFile"), 0u);
    EXPECT_TRUE(WasLogged(3, "GetFileSize() - backup/data.bin size info: 4096 3 10000 0"));
}

TEST_F(Layout, ARecordThatDoesNotCoverItsFileSizeIsRefused)
{
    auto file = Make();
    file->store().Put("backup/bad.bin.SIZE", RecordBytes("100 2 201 0"), {{"dzsizeinfo", "100 2 201 0"}});
    int64_t size = 0, subSize = 0, count = 0;
    EXPECT_FALSE(file->GetFileSize("backup/bad.bin", size, subSize, count));
    EXPECT_EQ(file->GetLastErrorCode(), 44114u);
    EXPECT_EQ(file->GetLastErrorString(),
              "the sub file size 100 times the sub file count 2 is less than the file size 201 for backup/bad.bin");
}

TEST_F(Layout, AStoreWithoutRecordMetadataStopsBeingAskedForItAfterSixHeads)
{
    auto file = Make();
    file->SetReturnMetadata(false);
    file->store().Put("backup/a.bin.SIZE", RecordBytes("4096 1 10 0"));
    DZBaseRemoteFile::m_giHEADInfoErrorCounter = 0;
    int64_t size, subSize, count;
    for (int i = 0; i < 5; ++i)
        file->GetFileSize("backup/a.bin", size, subSize, count);
    EXPECT_EQ(DZBaseRemoteFile::m_giSkipHeadSIZEFile, 0);
    file->GetFileSize("backup/a.bin", size, subSize, count);
    EXPECT_EQ(DZBaseRemoteFile::m_giSkipHeadSIZEFile, 1);
    EXPECT_EQ(DZBaseRemoteFile::m_giHEADInfoErrorCounter, 0);
    file->store().ClearCalls();
    file->GetFileSize("backup/a.bin", size, subSize, count);
    EXPECT_EQ(file->store().CountCalls("GetRemoteFileInfo"), 0u);
}

TEST_F(Layout, ANameWithoutRecordIsOneNativeObject)
{
    auto file = Make();
    file->store().Put("backup/whole.bin", std::string(10, 'w'));
    file->store().Put("backup/empty.bin", "");
    int64_t size, subSize, count;
    ASSERT_TRUE(file->GetFileSize("backup/whole.bin", size, subSize, count));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(subSize, 10);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(file->IsNative());
    file->m_bNative = false;
    ASSERT_TRUE(file->GetFileSize("backup/empty.bin", size, subSize, count));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(subSize, 33554432);
    // Neither record nor object: not found.
    file->m_bNative = false;
    EXPECT_FALSE(file->GetFileSize("backup/none.bin", size, subSize, count));
    EXPECT_TRUE(file->IsItemNotFound(file->GetLastErrorCode()));
}

TEST_F(Layout, AMissingRecordIsRebuiltFromTheSubObjectListing)
{
    auto file = Make();
    file->m_bReconstruct = true;
    auto& store = file->store();
    store.Put("backup/r.bin.FOLDER/0", std::string(10, 'a'));
    store.Put("backup/r.bin.FOLDER/1", std::string(10, 'b'));
    store.Put("backup/r.bin.FOLDER/2", std::string(4, 'c'));
    store.Put("backup/r.bin.FOLDER/07", std::string(50, 'x'));
    store.Put("backup/r.bin.FOLDER/3.tmp", std::string(50, 'y'));
    int64_t size, subSize, count;
    ASSERT_TRUE(file->GetFileSize("backup/r.bin", size, subSize, count)) << file->GetLastErrorString();
    EXPECT_EQ(size, 24);
    EXPECT_EQ(subSize, 10);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(WasLogged(1, "GetFileSize() - recreating SIZE file for backup/r.bin"));
    EXPECT_EQ(store.Data("backup/r.bin.SIZE"), RecordBytes("10 3 24 0"));

    EXPECT_FALSE(file->GetFileSize("backup/nothing.bin", size, subSize, count));
    EXPECT_EQ(size + subSize + count, 0);
    EXPECT_TRUE(WasLogged(1, "GetFileSize() - cannot open SIZE file for backup/nothing.bin"));
}

TEST_F(Layout, ARecordIsRebuiltAcrossHolesButNeverOverACutPiece)
{
    auto file = Make();
    file->m_bReconstruct = true;
    auto& store = file->store();
    // Holes (missing indexes) are a sparse file's: the record is rebuilt.
    store.Put("backup/h.bin.FOLDER/0", std::string(10, 'a'));
    store.Put("backup/h.bin.FOLDER/2", std::string(10, 'c'));
    store.Put("backup/h.bin.FOLDER/3", std::string(4, 'd'));
    int64_t size, subSize, count;
    ASSERT_TRUE(file->GetFileSize("backup/h.bin", size, subSize, count)) << file->GetLastErrorString();
    EXPECT_EQ(size, 34);
    EXPECT_EQ(count, 4);

    // A piece below the last one that holds less: the process writing it died.
    store.Put("backup/c.bin.FOLDER/0", std::string(10, 'a'));
    store.Put("backup/c.bin.FOLDER/1", std::string(6, 'b'));
    store.Put("backup/c.bin.FOLDER/2", std::string(10, 'c'));
    store.Put("backup/c.bin.FOLDER/3", std::string(4, 'd'));
    EXPECT_FALSE(file->GetFileSize("backup/c.bin", size, subSize, count));
    EXPECT_EQ(file->GetLastErrorCode(), 44114u);
    EXPECT_FALSE(file->IsItemNotFound(file->GetLastErrorCode()));
    EXPECT_NE(file->GetLastErrorString().find("damaged"), std::string::npos) << file->GetLastErrorString();
    EXPECT_FALSE(store.Has("backup/c.bin.SIZE")) << "no record makes the cut file look whole";
}

TEST_F(Layout, LocalCopiesAnswerTheSizeQueries)
{
    dzrf_test::TempDir readFolder;
    dzrf_test::TempDir cacheFolder;
    std::filesystem::create_directories(readFolder.file("bucket/backup"));
    std::filesystem::create_directories(cacheFolder.file("bucket/backup"));
    dzrf_test::WriteWholeFile(readFolder.file("bucket/backup/native.bin"), std::string(12, 'n'));
    dzrf_test::WriteWholeFile(cacheFolder.file("bucket/backup/cached.bin"), std::string(7, 'c'));
    dzrf_test::WriteWholeFile(cacheFolder.file("bucket/backup/empty.bin"), "");
    auto file = Make();
    file->SetUserReadFolder(readFolder.path());
    file->m_sCacheFolderInfo = cacheFolder.path();
    int64_t size, subSize, count;

    // A native file: the copy in the read folder, without asking the store.
    file->m_bNative = true;
    ASSERT_TRUE(file->GetFileSize("backup/native.bin", size, subSize, count)) << file->GetLastErrorString();
    EXPECT_EQ(size, 12);
    EXPECT_EQ(subSize, 12);
    EXPECT_EQ(file->store().CountCalls("GetRemoteFileInfo"), 0u);
    ASSERT_TRUE(file->GetFileSize("backup/cached.bin", size, subSize, count)) << file->GetLastErrorString();
    EXPECT_EQ(size, 7);

    // Without a record on the store, with the reconstruct flag: the copy in the cache folder.
    file->m_bNative = false;
    file->m_bReconstruct = true;
    ASSERT_TRUE(file->GetFileSize("backup/cached.bin", size, subSize, count)) << file->GetLastErrorString();
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(file->IsNative());
    file->m_bNative = false;
    ASSERT_TRUE(file->GetFileSize("backup/empty.bin", size, subSize, count)) << file->GetLastErrorString();
    EXPECT_EQ(size, 0);
    EXPECT_EQ(subSize, file->m_llMultipartSize);
}

TEST_F(Layout, DeleteSubFileRemovesThePiecesTheirFolderAndTheRecord)
{
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        auto file = Make(type);
        ASSERT_TRUE(file->OpenFile("bucket/backup/d.bin", kWrite, 4));
        ASSERT_TRUE(WriteAll(*file, Pattern(9000), 9000));
        ASSERT_TRUE(file->CloseFile());
        ASSERT_EQ(file->store().Size(), 4u);
        file->store().ClearCalls();

        file->SetDeleteMissingFails(true);
        ASSERT_TRUE(file->OpenFile("bucket/backup/d.bin", kDelete, 0));
        EXPECT_TRUE(file->DeleteSubFile()) << file->GetLastErrorString();
        EXPECT_EQ(file->store().Size(), 0u);
        // On S3 the name itself is tried too, and its absence is no failure.
        const auto calls = file->store().Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DeleteRemoteFile backup/d.bin"), type == 2 ? 1 : 0);
        EXPECT_EQ(file->GetLastErrorCode(), 0u);
    }
}

TEST_F(Layout, AFailedDeleteOfTheFolderIsAFailure)
{
    auto file = Make();
    ASSERT_TRUE(file->OpenFile("bucket/backup/d.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(5000), 5000));
    ASSERT_TRUE(file->CloseFile());
    file->store().InjectFault(InMemoryFault::DeleteFails, "backup/d.bin.FOLDER", 1, 996);
    ASSERT_TRUE(file->OpenFile("bucket/backup/d.bin", kDelete, 0));
    EXPECT_FALSE(file->DeleteSubFile());
    EXPECT_EQ(file->GetLastErrorCode(), 996u);
    EXPECT_FALSE(file->store().Has("backup/d.bin.SIZE")) << "the record goes before the pieces";
    EXPECT_TRUE(file->store().Has("backup/d.bin.FOLDER/0"));
}

TEST_F(Layout, ObjectIdStoresListThePieceIdsInTheRecord)
{
    auto file = Make(41);
    ASSERT_TRUE(file->OpenFile("bucket/backup/o.bin", kWrite, 4));
    const std::string data = Pattern(4096 * 2 + 1);
    ASSERT_TRUE(WriteAll(*file, data, 4096));
    ASSERT_TRUE(file->CloseFile()) << file->GetLastErrorString();
    // The handle of the file is the record object's id.
    const std::string handle = file->GetFileName();
    InMemoryObject record;
    ASSERT_TRUE(file->store().Get(handle, record));
    ASSERT_EQ(record.data.size(), 64u + 3 * 256);
    EXPECT_EQ(record.data.substr(0, 64), RecordBytes("4096 3 8193 0"));
    std::string pieces;
    for (int i = 0; i < 3; ++i) {
        const std::string slot = record.data.substr(64 + 256 * i, 256);
        const std::string id = slot.substr(0, slot.find('\0'));
        EXPECT_EQ(slot.find_first_not_of('\0', id.size()), std::string::npos);
        pieces += file->store().Data(id);
    }
    EXPECT_TRUE(pieces == data);
    EXPECT_EQ(record.metadata.count("dzsizeinfo"), 0u);
}

TEST_F(Layout, AnObjectIdThatCannotBeDeletedKeepsTheRecord)
{
    auto file = Make(41);
    ASSERT_TRUE(file->OpenFile("bucket/backup/o.bin", kWrite, 4));
    ASSERT_TRUE(WriteAll(*file, Pattern(4096 * 2), 4096));
    ASSERT_TRUE(file->CloseFile());
    const std::string handle = file->GetFileName();
    file->m_SubFileTagMap = {{0, "oid-1"}, {1, "oid-2"}};
    file->m_sFileName = handle;
    file->store().InjectFault(InMemoryFault::DeleteFails, "oid-2", 1, 996);
    EXPECT_FALSE(file->DeleteSubFile());
    EXPECT_TRUE(WasLogged(1, "DeleteSubFile() - failed to delete file oid-2"));
    EXPECT_FALSE(file->store().Has("oid-1"));
    EXPECT_TRUE(file->store().Has(handle));
}

}  // namespace
