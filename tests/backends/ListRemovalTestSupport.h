#pragma once
// Removals of lists of files among keys another tool wrote with a "." segment: the service lists
// them inside the folders a list removal walks, and no request ever names them, so they stay.
// Such a removal goes on with everything else and then fails with 44046, naming the folder
// walked, how many keys it left and one of them (never a folder of them), as a folder delete
// does; keys of that kind anywhere else (a
// sibling, a name that only begins like the file's, a folder the object listed before) are
// no matter of the removal.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dzrf_test {

struct LeftKeysCase {
    const char* name;
    // Stored below the root folder, under a top folder of the case's own.
    std::vector<std::string> keys;
    // Listed (GetRemoteFileList) by the object that removes, before the removal.
    std::vector<std::string> listed;
    // The list removed, below the root folder.
    std::vector<std::string> removed;
    // The folder whose walk left a key, below the root folder; empty: the removal succeeds.
    std::string walked;
    // The key the error names, and how many the walk left.
    std::string entry;
    int count;
    // The case's keys the removal leaves.
    std::set<std::string> left;
};

inline std::vector<LeftKeysCase> LeftKeysCases()
{
    return {
        {"a file in pieces, then another",
         {"t1/a.SIZE", "t1/a.FOLDER/0", "t1/a.FOLDER/1", "t1/a.FOLDER/2", "t1/a.FOLDER/./9", "t1/b.SIZE",
          "t1/b.FOLDER/0"},
         {},
         {"t1/a", "t1/b"},
         "t1/a.FOLDER",
         "t1/a.FOLDER/./9",
         1,
         {"t1/a.FOLDER/./9"}},
        {"a file in pieces with folders of such keys",
         {"t4/a.SIZE", "t4/a.FOLDER/0", "t4/a.FOLDER/./7", "t4/a.FOLDER/./8", "t4/a.FOLDER/../9"},
         {},
         {"t4/a"},
         "t4/a.FOLDER",
         "t4/a.FOLDER/../9",
         3,
         {"t4/a.FOLDER/./7", "t4/a.FOLDER/./8", "t4/a.FOLDER/../9"}},
        {"a name walked as a folder",
         {"d2", "d2/sub/y", "d2/sub/./x"},
         {},
         {"d2"},
         "d2",
         "d2/sub/./x",
         1,
         {"d2/sub/./x"}},
        {"such keys beside the folders walked only",
         {"t3/a.SIZE", "t3/a.FOLDER/0", "t3/a.FOLDER/1", "t3/ab/./x", "t3/a.FOLDERS/./y", "t3/u/./z"},
         {"t3/u"},
         {"t3/a"},
         "",
         "",
         0,
         {"t3/ab/./x", "t3/a.FOLDERS/./y", "t3/u/./z"}},
    };
}

// Runs every case with a fresh object from make() whose paths begin with root + "/": store puts
// a key into the service, stored gives the keys it holds (below the root folder; none: what is
// left is not checked). entryPrefix is what comes before a key where the object names it (a
// container of an account).
inline void CheckListRemovalsThatLeaveKeys(const std::string& root,
                                           const std::function<void(const std::string&)>& store,
                                           const std::function<std::set<std::string>()>& stored,
                                           const std::function<std::unique_ptr<DZBaseRemoteFile>()>& make,
                                           const std::string& entryPrefix = "")
{
    for (const LeftKeysCase& c : LeftKeysCases()) {
        SCOPED_TRACE(c.name);
        for (const std::string& key : c.keys)
            store(key);
        std::unique_ptr<DZBaseRemoteFile> object = make();
        ASSERT_TRUE(object);
        for (const std::string& folder : c.listed) {
            std::vector<DZRFInfo> files;
            std::vector<std::string> folders;
            EXPECT_TRUE(object->GetRemoteFileList(root + "/" + folder, files, folders, false, false))
                << object->GetLastErrorText();
        }
        std::vector<std::string> paths;
        for (const std::string& name : c.removed)
            paths.push_back(root + "/" + name);

        const bool removed = object->RemoveFileList(paths);
        const std::string text = object->GetLastErrorText();
        if (c.walked.empty()) {
            EXPECT_TRUE(removed) << text;
            EXPECT_EQ(object->GetLastErrorCode(), 0u) << text;
        } else {
            EXPECT_FALSE(removed);
            EXPECT_EQ(object->GetLastErrorCode(), 44046u) << text;
            const std::string entries = c.count == 1 ? "1 entry" : std::to_string(c.count) + " entries";
            const std::string named =
                "\"" + entryPrefix + c.entry + (c.count == 1 ? "\"): it is" : "\" among them): they are");
            EXPECT_TRUE(text.starts_with("RemoveFileList() - folder not empty - folder " + root + "/" + c.walked +
                                         " still has " + entries + " that the store will not act on (" + named +
                                         " left in place"))
                << text;
        }
        if (!stored)
            continue;
        std::set<std::string> left;
        for (const std::string& key : stored())
            if (std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end())
                left.insert(key);
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace dzrf_test
