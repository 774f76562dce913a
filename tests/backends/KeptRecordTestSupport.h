#pragma once
// A folder "d" whose service refuses to delete one size record, and the roads by which a list of
// names or a folder goes, for the tests of the backends that delete many keys in one request.
// "d/x" lies in pieces under its record "d/x.SIZE", which the service keeps; "d/y" lies in pieces
// beside it, and "d/p" is a plain object. The service takes each key of a request on its own, so
// whatever the road, the call must fail naming the record and keep every piece of "d/x": no
// request carries the record together with other keys, and none carries a piece of "d/x".

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

struct KeptRecordFolder {
    static constexpr const char* kRecord = "d/x.SIZE";

    // The pieces of a file: "<file>.FOLDER/0", "<file>.FOLDER/1", ...
    static std::vector<std::string> Pieces(const std::string& file, int count)
    {
        std::vector<std::string> pieces;
        for (int i = 0; i < count; ++i)
            pieces.push_back(file + ".FOLDER/" + std::to_string(i));
        return pieces;
    }

    // Every key of the folder.
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys = xPieces;
        keys.insert(keys.end(), yPieces.begin(), yPieces.end());
        keys.insert(keys.end(), {kRecord, "d/y.SIZE", "d/p"});
        return keys;
    }

    std::vector<std::string> xPieces = Pieces("d/x", 7);
    std::vector<std::string> yPieces = Pieces("d/y", 3);
};

struct DeleteRoad {
    const char* name;
    // DZBaseRemoteFile::m_giBulkDelete while the road runs: 1 (built in) deletes a folder page by
    // page, 0 by a tree walk (and, on Azure Blob, one blob a request).
    int32_t bulk;
    std::function<bool(DZBaseRemoteFile&)> remove;
};

// A list removal (the pieces first, as a listing in name order has them), a folder removal on
// both of its roads, and a tree walk followed by the removal of the names it left, in batches
// larger than the folder and in batches of two, which cut between a record and its pieces.
inline std::vector<DeleteRoad> KeptRecordRoads(const KeptRecordFolder& folder)
{
    const auto walk = [](unsigned long batch) {
        return [batch](DZBaseRemoteFile& store) {
            std::vector<std::string> rest;
            return store.GetRemoteFileListAndDelete("d", batch, rest) && store.DeleteRemoteFileList(rest);
        };
    };
    std::vector<std::string> list = folder.xPieces;
    list.insert(list.end(), {KeptRecordFolder::kRecord, "d/y.SIZE"});
    list.insert(list.end(), folder.yPieces.begin(), folder.yPieces.end());
    return {
        {"list delete", 1, [list](DZBaseRemoteFile& store) { return store.DeleteRemoteFileList(list); }},
        {"folder delete page by page", 1, [](DZBaseRemoteFile& store) { return store.DeleteRemoteFolder("d"); }},
        {"folder delete by tree walk", 0, [](DZBaseRemoteFile& store) { return store.DeleteRemoteFolder("d"); }},
        {"tree walk and its rest", 1, walk(100)},
        {"tree walk in batches of two", 1, walk(2)},
    };
}

// What a road left: removed is its result, left the keys still stored, requests the keys of each
// delete request it sent, in order (one key for a single delete).
inline void ExpectRecordKeptWhole(const KeptRecordFolder& folder, bool removed, const DZBaseRemoteFile& store,
                                  const std::set<std::string>& left,
                                  const std::vector<std::vector<std::string>>& requests)
{
    EXPECT_FALSE(removed);
    EXPECT_NE(store.GetLastErrorCode(), 0u);
    EXPECT_NE(store.GetLastErrorText().find(KeptRecordFolder::kRecord), std::string::npos) << store.GetLastErrorText();
    EXPECT_EQ(left.count(KeptRecordFolder::kRecord), 1u);
    for (const std::string& piece : folder.xPieces)
        EXPECT_EQ(left.count(piece), 1u) << piece << " went while its record stayed";
    for (const std::vector<std::string>& keys : requests) {
        const auto records = std::count_if(keys.begin(), keys.end(), [](const std::string& key) {
            return key.ends_with(".SIZE");
        });
        EXPECT_TRUE(records == 0 || records == static_cast<long>(keys.size()))
            << "a record shares a request with other keys: " << ::testing::PrintToString(keys);
        for (const std::string& key : keys)
            EXPECT_FALSE(key.starts_with("d/x.FOLDER/")) << "a piece of the kept record was sent: " << key;
    }
}

}  // namespace dzrf_test
