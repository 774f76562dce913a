#include "support/StoredFiles.h"

#include "support/TestSupport.h"

namespace dzrf_test {

namespace {

constexpr int kReadMode = 1;
constexpr int kWriteMode = 2;
constexpr int kNativeFlag = 0x400;

::testing::AssertionResult Failed(DZBaseRemoteFile& store, const std::string& step)
{
    return ::testing::AssertionFailure() << step << ": " << store.GetLastErrorCode() << " "
                                         << store.GetLastErrorText();
}

}  // namespace

::testing::AssertionResult WriteStoredFile(DZBaseRemoteFile& store, const std::string& path, const std::string& data,
                                           bool native, long long pieceKB)
{
    if (!store.OpenFile(path, native ? kNativeFlag | kWriteMode : kWriteMode, pieceKB))
        return Failed(store, "open " + path + " for writing");
    if (!data.empty() && !store.WriteFile(const_cast<char*>(data.data()), static_cast<long long>(data.size()))) {
        store.CloseFile();
        return Failed(store, "write " + path);
    }
    if (!store.CloseFile())
        return Failed(store, "close " + path);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadStoredFile(DZBaseRemoteFile& store, const std::string& path, std::string& data)
{
    if (!store.OpenFile(path, kReadMode, 0))
        return Failed(store, "open " + path + " for reading");
    data.clear();
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        long long got = 0;
        if (!store.ReadFile(buffer.data(), static_cast<long long>(buffer.size()), got)) {
            store.CloseFile();
            return Failed(store, "read " + path);
        }
        if (got == 0)
            break;
        data.append(buffer.data(), static_cast<size_t>(got));
    }
    if (!store.CloseFile())
        return Failed(store, "close " + path);
    return ::testing::AssertionSuccess();
}

void CheckCopiesBetweenSpellings(DZBaseRemoteFile& store, const std::string& stored,
                                 const std::vector<SpellingCase>& cases, const std::function<std::string()>& snapshot,
                                 long long pieceKB)
{
    const std::string data = Pattern(static_cast<size_t>(2 * pieceKB * 1024 + 300), 61);
    for (bool native : {false, true}) {
        for (const SpellingCase& spelling : cases) {
            // A store that copies nothing on its side copies pieces through the client: that road
            // is the copy's own tests' matter, not the names'.
            if (spelling.outcome == SpellingCopy::Copied && !native && !store.IsSupportRemoteCopy())
                continue;
            SCOPED_TRACE((native ? "native: " : "in pieces: ") + spelling.source + " onto " + spelling.destination);
            ASSERT_TRUE(WriteStoredFile(store, stored, data, native, pieceKB));
            const std::string before = snapshot();
            const bool copied = store.RemoteCopyFile(spelling.source, spelling.destination, false);
            std::string back;
            switch (spelling.outcome) {
            case SpellingCopy::NothingToDo:
                EXPECT_TRUE(copied) << store.GetLastErrorText();
                EXPECT_EQ(snapshot(), before);
                break;
            case SpellingCopy::Refused:
                EXPECT_FALSE(copied);
                EXPECT_EQ(store.GetLastErrorCode(), 976u) << store.GetLastErrorText();
                EXPECT_NE(store.GetLastErrorText().find("may name one file: they differ only in " + spelling.reason),
                          std::string::npos)
                    << store.GetLastErrorText();
                EXPECT_EQ(snapshot(), before);
                break;
            case SpellingCopy::Copied:
                EXPECT_TRUE(copied) << store.GetLastErrorText();
                EXPECT_TRUE(ReadStoredFile(store, spelling.destination, back));
                EXPECT_TRUE(back == data) << spelling.destination << " does not read as the file copied";
                break;
            }
            EXPECT_TRUE(ReadStoredFile(store, stored, back));
            EXPECT_TRUE(back == data) << stored << " is not whole";
        }
    }
}

}  // namespace dzrf_test
