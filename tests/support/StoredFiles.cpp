/*
 * Writes and reads whole files through a store's open, transfer and close calls, and uses both to
 * check what a copy between two spellings of a name does. Each check writes the stored file, takes
 * a snapshot, copies, compares the outcome with the one expected, and reads the stored file back.
 * The check for names outside ASCII only builds its cases from a table and hands each group to the
 * general check. The helpers return assertion results that carry the store's error code and text,
 * so a failed step explains itself in the test's output.
 */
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
    // Empty data makes no WriteFile call, so an empty file is just an open and a close.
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
    // Cleared only once the file is open: when the open fails, data keeps what the caller had in
    // it.
    data.clear();
    std::string buffer(64 * 1024, '\0');
    // A read may give less than the buffer holds, so only the got bytes are appended, and the loop
    // ends at a read that succeeds with zero bytes.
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
    // Two full pieces and a short third: with pieceKB 1 this is 2 * 1024 + 300 = 2348 bytes. A
    // copy that lost a piece or the tail would not compare equal.
    const std::string data = Pattern(static_cast<size_t>(2 * pieceKB * 1024 + 300), 61);
    for (bool native : {false, true}) {
        for (const SpellingCase& spelling : cases) {
            // A store that copies nothing on its side copies pieces through the client: that road
            // is the copy's own tests' matter, not the names'.
            if (spelling.outcome == SpellingCopy::Copied && !native && !store.IsSupportRemoteCopy())
                continue;
            SCOPED_TRACE((native ? "native: " : "in pieces: ") + spelling.source + " onto " + spelling.destination);
            // Written again for each case, so that one case cannot spoil the next. A failed write
            // ends the whole check, as the assertion returns from this function.
            ASSERT_TRUE(WriteStoredFile(store, stored, data, native, pieceKB));
            // Taken after the write, so the comparisons below see only what the copy changed.
            // Destinations of earlier copies are not removed and are part of it too.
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
                // Read through the destination's own spelling, which shows that the name resolves
                // and that the content arrived.
                EXPECT_TRUE(ReadStoredFile(store, spelling.destination, back));
                EXPECT_TRUE(back == data) << spelling.destination << " does not read as the file copied";
                break;
            }
            // Checked for each outcome: a copy of a file onto itself must not have emptied or cut
            // it.
            EXPECT_TRUE(ReadStoredFile(store, stored, back));
            EXPECT_TRUE(back == data) << stored << " is not whole";
        }
    }
}

void CheckCopiesBetweenSpellingsOutsideAscii(DZBaseRemoteFile& store, const std::string& folder,
                                             const std::function<std::string()>& snapshot, long long pieceKB)
{
    const std::string unsettled = "letters that the service may or may not take for one letter in two cases";
    // The refused pairs differ in which mapping joins them. The Kelvin sign has "k" as its lower
    // case but is its own upper case. The long s and the final sigma have the upper case of "s"
    // and of the ordinary sigma, but stay themselves in lower case.
    const struct {
        const char* stored;
        std::vector<std::pair<const char*, SpellingCopy>> others;  // the stored name copied onto each
    } groups[] = {
        {"\xC3\xA4", {{"\xC3\x84", SpellingCopy::NothingToDo}, {"\xC3\xB6", SpellingCopy::Copied}}},  // ä: Ä, ö
        {"\xC3\xA9t\xC3\xA9", {{"\xC3\x89T\xC3\x89", SpellingCopy::NothingToDo}}},                // été: ÉTÉ
        {"\xE4\xBC\x9A\xE8\xAE\xAE.txt", {{"\xE9\xA1\xB9\xE7\x9B\xAE.txt", SpellingCopy::Copied}}},  // 会议: 项目
        // Отчёт: ОТЧЁТ, Смета
        {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82",
         {{"\xD0\x9E\xD0\xA2\xD0\xA7\xD0\x81\xD0\xA2", SpellingCopy::NothingToDo},
          {"\xD0\xA1\xD0\xBC\xD0\xB5\xD1\x82\xD0\xB0", SpellingCopy::Copied}}},
        // Σχέδιο: ΣΧΈΔΙΟ
        {"\xCE\xA3\xCF\x87\xCE\xAD\xCE\xB4\xCE\xB9\xCE\xBF",
         {{"\xCE\xA3\xCE\xA7\xCE\x88\xCE\x94\xCE\x99\xCE\x9F", SpellingCopy::NothingToDo}}},
        // λόγος: ΛΌΓΟΣ, whose capital sigma is the upper case of the final sigma, not its lower case
        {"\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",
         {{"\xCE\x9B\xCE\x8C\xCE\x93\xCE\x9F\xCE\xA3", SpellingCopy::Refused}}},
        {"5k", {{"5\xE2\x84\xAA", SpellingCopy::Refused}, {"5K", SpellingCopy::NothingToDo}}},  // the Kelvin sign
        {"s", {{"\xC5\xBF", SpellingCopy::Refused}, {"t", SpellingCopy::Copied}}},                    // the long s
    };
    for (const auto& group : groups) {
        const std::string stored = folder + "/" + group.stored;
        std::vector<SpellingCase> cases;
        // The stored name is the source of each case, and only a refusal carries the text expected
        // in the error.
        for (const auto& [other, outcome] : group.others)
            cases.push_back({stored, folder + "/" + other, outcome, outcome == SpellingCopy::Refused ? unsettled : ""});
        CheckCopiesBetweenSpellings(store, stored, cases, snapshot, pieceKB);
    }
}

}  // namespace dzrf_test
