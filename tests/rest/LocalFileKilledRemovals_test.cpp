// A host killed part way through a removal of files in pieces, on the local store and on both
// tier emulations: a fresh process then finds each file whole or finds no file of that name,
// never a name that opens with some of its pieces gone. The host is killed at a state of the
// store the test sees (a piece or a record gone), not after a time.

#include "LocalStoreFixture.h"
#include "StoreChild.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the file shares a unity batch with the other local-disk tests.
namespace local_file_killed_removals {

using dzrf_test::kLocalPiece;
using dzrf_test::kLocalPieceKB;
using dzrf_test::kRead;
using dzrf_test::LetterPattern;
using dzrf_test::Present;
using dzrf_test::StoreChild;

namespace fs = std::filesystem;
using Variant = dzrf_test::LocalStoreVariant;

// The entries removed from the folders watched, as inotify reports them the moment they go:
// reading them costs a test nothing while the host removes thousands.
class Removals {
public:
    Removals() : m_iFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~Removals()
    {
        if (m_iFd >= 0)
            ::close(m_iFd);
    }
    Removals(const Removals&) = delete;
    Removals& operator=(const Removals&) = delete;

    // Removals from folder are named label + "/" + entry.
    bool Watch(const std::string& folder, const std::string& label)
    {
        const int watch = ::inotify_add_watch(m_iFd, folder.c_str(), IN_DELETE);
        if (watch < 0)
            return false;
        m_oLabels[watch] = label;
        return true;
    }

    // The removals reported since the last call.
    std::vector<std::string> Read()
    {
        std::vector<std::string> removed;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t got; (got = ::read(m_iFd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_DELETE) != 0)
                    removed.push_back(m_oLabels[event->wd] + "/" + event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return removed;
    }

private:
    int m_iFd;
    std::map<int, std::string> m_oLabels;
};

class LocalFileKilledRemovals : public dzrf_test::LocalStoreTest {
protected:
    LocalFileKilledRemovals() { OpenStore(); }

    void Write(const std::string& name, const std::string& data) { WriteWith(name, data, false, kLocalPieceKB); }

    // The entries of the folder of name's pieces (side files included); 0 once it is gone.
    size_t PieceEntries(const std::string& name) const
    {
        std::error_code error;
        size_t count = 0;
        for (fs::directory_iterator entry(Stored(name + ".FOLDER"), error), end; !error && entry != end;
             entry.increment(error))
            ++count;
        return count;
    }

    // The child that runs operation on the path below the root folder, started and ready.
    std::unique_ptr<StoreChild> Started(const std::string& operation, const std::string& path) const
    {
        auto child = std::make_unique<StoreChild>(
            std::vector<std::string>{std::to_string(GetParam().type), Server(), "R", operation, "R/" + path});
        EXPECT_TRUE(child->Started());
        EXPECT_TRUE(child->WaitForLine("ready"));
        return child;
    }

    // A fresh store finds name whole (its bytes are data) or not at all (a not-found code).
    void ExpectWholeOrGone(const std::string& name, const std::string& data) const
    {
        auto fresh = Fresh();
        ASSERT_TRUE(fresh);
        if (!fresh->OpenFile("R/" + name, kRead, 0)) {
            EXPECT_TRUE(fresh->IsItemNotFound(fresh->GetLastErrorCode()))
                << name << ": " << fresh->GetLastErrorCode() << " " << fresh->GetLastErrorText();
            fresh->CloseFile();
            return;
        }
        std::string back(data.size() + 1, '\0');
        long long got = 0;
        EXPECT_TRUE(fresh->ReadFile(back.data(), static_cast<long long>(back.size()), got))
            << name << ": " << fresh->GetLastErrorText();
        back.resize(static_cast<size_t>(got));
        EXPECT_TRUE(back == data) << name << " opens but is not whole: " << got << " bytes read";
        fresh->CloseFile();
    }

    dzrf_test::ScopedSetting<int32_t> m_oPieceSize{DZBaseRemoteFile::m_giSubFileSizeKB, kLocalPieceKB};
};

// Killed as soon as its record or one of its pieces is gone, the removal of a file of many pieces
// has taken the record: the name no longer opens. Another removal then takes the rest.
TEST_P(LocalFileKilledRemovals, ARemovalCutShortLeavesANameThatDoesNotOpen)
{
    const std::string data = LetterPattern(1024 * kLocalPiece);
    Write("big", data);
    const size_t pieces = PieceEntries("big");
    ASSERT_GE(pieces, 1024u);
    ASSERT_TRUE(Present(Stored("big.SIZE")));
    Removals removals;
    ASSERT_TRUE(removals.Watch(Stored(""), "R"));
    ASSERT_TRUE(removals.Watch(Stored("big.FOLDER"), "R/big.FOLDER"));

    auto child = Started("remove", "big");
    ASSERT_TRUE(child->KillWhen([&] {
        for (const std::string& removed : removals.Read())
            if (removed == "R/big.SIZE" || removed.starts_with("R/big.FOLDER/"))
                return true;
        return false;
    })) << "the removal ended without removing anything";
    EXPECT_FALSE(Present(Stored("big.SIZE"))) << "a piece went before the record: " << PieceEntries("big")
                                              << " of " << pieces << " entries left";
    ExpectWholeOrGone("big", data);

    auto fresh = Fresh();
    EXPECT_TRUE(fresh->RemoveFile("R/big")) << fresh->GetLastErrorText();
    EXPECT_FALSE(Present(Stored("big.FOLDER")));
}

// A recursive delete killed once a quarter of the pieces in the folder are gone has taken the
// record of every file whose pieces went: each file is whole or does not open.
TEST_P(LocalFileKilledRemovals, ARecursiveDeleteCutShortLeavesNoRecordWhosePiecesWent)
{
    constexpr int kFiles = 40;
    std::vector<std::string> data;
    std::vector<size_t> pieces;
    size_t total = 0;
    for (int i = 0; i < kFiles; ++i) {
        data.push_back(LetterPattern(32 * kLocalPiece, static_cast<unsigned>(i)));
        Write("d/f" + std::to_string(i), data.back());
        pieces.push_back(PieceEntries("d/f" + std::to_string(i)));
        total += pieces.back();
    }
    ASSERT_GE(total, kFiles * 32u);
    Removals removals;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(removals.Watch(Stored("d/f" + std::to_string(i) + ".FOLDER"), "f" + std::to_string(i)));

    auto child = Started("delete-folder", "d");
    size_t piecesGone = 0;
    ASSERT_TRUE(child->KillWhen([&] {
        piecesGone += removals.Read().size();
        return piecesGone >= total / 4;
    })) << "the delete ended before a quarter of the pieces went";

    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d/f" + std::to_string(i);
        if (PieceEntries(name) < pieces[i]) {
            EXPECT_FALSE(Present(Stored(name + ".SIZE"))) << name << " keeps its record, its pieces went";
        }
        ExpectWholeOrGone(name, data[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalFileKilledRemovals,
                         ::testing::Values(Variant{"Local", 63, ""}, Variant{"S3Tiers", 25, "*"},
                                           Variant{"AzureTiers", 3, "*"}),
                         dzrf_test::VariantName);

}  // namespace local_file_killed_removals
