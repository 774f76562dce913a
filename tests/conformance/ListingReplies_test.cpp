// Every folder listing road of every backend, on its fake, against replies that arrive and are
// not what a listing may take as they are:
// - a page reset or cut short part-way, which the send loop asks for again: what the failed
//   attempt delivered is dropped, so each entry is listed once and the folder totals are right,
//   also for a page larger than one batch of the list handler (its first entries reach the
//   caller's list before the reply is cut);
// - names that a listing hands back which have a "." or ".." segment or lie outside the folder
//   listed ("dir/../victim", "dir/sub/../../victim3", "victim2"): they are left out of the
//   listing, the walks and the deletes, with a log line, and the rest of the folder is listed and
//   deleted as usual. A folder delete that leaves such entries of the folder behind fails with
//   44046 and says how many and which, counting each once also where every page is cut short
//   and asked for again.
// - a 2xx page that is a well-formed document but not the listing's own (a proxy's XHTML login
//   page, an empty JSON object): the road fails with 44023 and a folder delete deletes nothing;
//   the listing's own document with nothing in it is an empty folder.

#include "conformance/ListingFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace dzrf_test;
using namespace dzrf_test::listing_fakes;

namespace {

// Sorted names of a road's objects, folder names after them.
std::vector<std::string> ListedNames(const RoadResult& result)
{
    std::vector<std::string> names;
    for (const DZRFInfo& info : result.objects)
        names.push_back(info.m_sName);
    std::sort(names.begin(), names.end());
    std::vector<std::string> folders = result.names;
    std::sort(folders.begin(), folders.end());
    names.insert(names.end(), folders.begin(), folders.end());
    return names;
}

size_t PageRequests(const FakeHttpServer& server, PageFilter isPage)
{
    const std::vector<RecordedRequest> requests = server.requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), isPage));
}

// ---- A page reset part-way ----

struct RetryCase {
    const Row* row;
    size_t objects;   // files directly in "dir", besides "dir/sub/x"
    size_t pageSize;  // 0: the fake's own page, which holds them all
};

std::vector<RetryCase> RetryCases()
{
    std::vector<RetryCase> cases;
    for (const Row& row : FolderRows()) {
        if (row.paged)
            cases.push_back({&row, 6, 2});
        cases.push_back({&row, 40, 0});
    }
    return cases;
}

std::string RetryCaseName(const ::testing::TestParamInfo<RetryCase>& info)
{
    return std::string(info.param.row->name) + (info.param.pageSize != 0 ? "_pages_of_two" : "_one_page_of_41");
}

void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.row->name << ", " << c.objects << " files, page size " << c.pageSize;
}

class ListingRetries : public ::testing::TestWithParam<RetryCase> {
protected:
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{1700000000};
};

TEST_P(ListingRetries, ARetriedPageListsEachEntryOnce)
{
    const RetryCase& c = GetParam();
    Seed seed;
    for (size_t i = 0; i < c.objects; ++i)
        seed.objects.push_back("f" + std::to_string(100 + i));
    seed.objects.push_back("sub/x");
    seed.pageSize = c.pageSize;
    Listed listed = c.row->make(seed);
    ASSERT_TRUE(listed.store);
    listed.store->SetMaxRetry(3);

    // Delete last: the other roads list what it removes.
    for (Road road : c.row->roads) {
        SCOPED_TRACE(RoadName(road));
        const RoadResult clean = road == Road::Delete ? RoadResult{} : RunRoad(road, *listed.store, listed.folder);
        listed.server->clearRequests();
        listed.server->resetListingPages(c.row->isPage);
        const RoadResult retried = RunRoad(road, *listed.store, listed.folder);
        listed.server->resetListingPages({});
        EXPECT_TRUE(retried.ok) << listed.store->GetLastErrorText();
        // Every page was cut once and asked for again.
        EXPECT_GE(PageRequests(*listed.server, c.row->isPage), 2u);

        switch (road) {
        case Road::Plain:
        case Road::Recursive:
        case Road::Cloud: {
            const std::vector<std::string> names = ListedNames(retried);
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name listed twice";
            EXPECT_EQ(names, ListedNames(clean));
            EXPECT_EQ(retried.objects.size(), road == Road::Recursive ? c.objects + 1 : c.objects);
            break;
        }
        case Road::FolderInfo:
            EXPECT_EQ(retried.count, c.objects + 1);
            EXPECT_EQ(retried.count, clean.count);
            EXPECT_EQ(retried.size, clean.size);
            break;
        case Road::Delete: {
            const RoadResult left = RunRoad(Road::Recursive, *listed.store, listed.folder);
            EXPECT_TRUE(left.objects.empty()) << left.objects.size() << " objects left, the first " << left.objects[0].m_sName;
            break;
        }
        default: break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fakes, ListingRetries, ::testing::ValuesIn(RetryCases()), RetryCaseName);

// ---- Names that leave the folder ----

// Objects of "dir" whose names the listing replies turn into names with dot segments or names
// outside the folder. Each sorts inside its page, never last, so that no marker is taken from it.
const std::vector<std::string> kHonestObjects = {"a", "b", "c", "e", "f", "sub/x"};
const std::vector<std::string> kTurnedObjects = {"dotA", "dotC", "sub/dotB"};
const FakeHttpServer::Replacements kTurnedNames = {
    // Where the service names keys from the root folder: outside the folder. A service that names
    // entries within the folder listed has no such name; its entry stays "dotC".
    {"dir/dotC", "victim2"},
    {"dotA", "../victim"},
    {"dotB", "../../victim3"},
};

bool NamesVictim(const RecordedRequest& request)
{
    return request.path.find("victim") != std::string::npos || request.query.find("victim") != std::string::npos ||
           request.body.find("victim") != std::string::npos;
}

class ListedNamesInside : public ::testing::TestWithParam<const Row*> {
protected:
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{1700000000};
};

TEST_P(ListedNamesInside, NamesOutsideTheFolderAreLeftOut)
{
    const Row& row = *GetParam();
    Seed seed{kHonestObjects, 0};
    seed.objects.insert(seed.objects.end(), kTurnedObjects.begin(), kTurnedObjects.end());
    Listed listed = row.make(seed);
    ASSERT_TRUE(listed.store);
    listed.store->SetMaxRetry(3);
    LogCapture log;

    RoadResult recursive;
    for (Road road : row.roads) {
        SCOPED_TRACE(RoadName(road));
        listed.server->clearRequests();
        log.clear();
        listed.server->rewriteListingPages(row.isPage, kTurnedNames);
        if (road == Road::Delete)
            listed.server->resetListingPages(row.isPage);
        const RoadResult result = RunRoad(road, *listed.store, listed.folder);
        listed.server->rewriteListingPages({}, {});
        listed.server->resetListingPages({});
        if (road != Road::Delete) {
            EXPECT_TRUE(result.ok) << listed.store->GetLastErrorText();
        }
        EXPECT_FALSE(log.matching("which does not lie inside the folder listed").empty());
        for (const RecordedRequest& request : listed.server->requests())
            EXPECT_FALSE(NamesVictim(request)) << request.method << " " << request.path << "?" << request.query;

        for (const std::string& name : ListedNames(result))
            EXPECT_EQ(name.find("victim"), std::string::npos) << name;
        switch (road) {
        case Road::Plain:
        case Road::Recursive:
        case Road::Cloud: {
            std::set<std::string> listedNames;
            for (const std::string& name : ListedNames(result)) {
                const size_t inside = name.find("/dir/");
                listedNames.insert(inside != std::string::npos ? name.substr(inside + 5) : name);
            }
            for (const char* name : {"a", "b", "c", "e", "f", "sub"})
                EXPECT_TRUE(listedNames.count(name)) << name << " is not listed";
            if (road == Road::Recursive) {
                EXPECT_TRUE(listedNames.count("sub/x")) << "sub/x is not listed";
                recursive = result;
            }
            break;
        }
        case Road::FolderInfo:
            EXPECT_EQ(result.count, recursive.objects.size());
            break;
        case Road::Delete: {
            const uint64_t code = listed.store->GetLastErrorCode();
            const std::string text = listed.store->GetLastErrorText();
            // What is left is what the listing left out.
            const RoadResult left = RunRoad(Road::Recursive, *listed.store, listed.folder);
            // A delete that leaves entries says so; a directory whose removal took them may
            // report the folder gone.
            if (result.ok) {
                EXPECT_TRUE(left.objects.empty()) << left.objects[0].m_sName << " stays after a delete that succeeded";
            } else {
                EXPECT_EQ(code, 44046u) << text;
                // "dir/../victim" and "dir/sub/../../victim3" (within the folder: "../victim" and
                // "../../victim3"); "victim2" is not the folder's.
                const std::string counted = "still has 2 entries that the store will not act on (\"";
                const size_t at = text.find(counted);
                ASSERT_NE(at, std::string::npos) << text;
                const std::string first = text.substr(at + counted.size(), text.find('"', at + counted.size()) -
                                                                               at - counted.size());
                EXPECT_TRUE(first.find("../") != std::string::npos && first.find("victim2") == std::string::npos)
                    << first;
            }
            for (const DZRFInfo& info : left.objects) {
                const bool turned = std::any_of(kTurnedObjects.begin(), kTurnedObjects.end(), [&](const std::string& name) {
                    // OneFS names a flat listing's entries within the folder listed.
                    return info.m_sName == name || info.m_sName.ends_with("/dir/" + name);
                });
                EXPECT_TRUE(turned) << info.m_sName << " was not deleted";
            }
            break;
        }
        default: break;
        }
    }
}

// A list removal walks the pieces of a file, and a name of the list as a folder where the store
// removes lists by their listings: entries a listing turns into names with ".." segments are
// never sent, and a removal that walked past them fails with 44046 naming one, whatever the
// road. A store that removes a list one file at a time walks no name as a folder: its delete of
// a folder's name succeeds or fails as the service answers, and leaves the folder's entries.
TEST_P(ListedNamesInside, AListRemovalThatLeavesTurnedNamesSaysSo)
{
    const Row& row = *GetParam();
    const struct {
        const char* name;
        std::vector<std::string> honest;  // the last of each folder: no marker is taken from a turned name
        std::vector<std::string> turned;
        const char* removed;  // within "dir"
    } cases[] = {
        {"a file in pieces", {"f.SIZE", "f.FOLDER/0", "f.FOLDER/1", "f.FOLDER/s/z"},
         {"f.FOLDER/dotA", "f.FOLDER/s/dotB"}, "f"},
        {"a name walked as a folder", {"g/x", "g/s/y"}, {"g/s/dotB"}, "g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed seed{c.honest, 0};
        seed.objects.insert(seed.objects.end(), c.turned.begin(), c.turned.end());
        Listed listed = row.make(seed);
        ASSERT_TRUE(listed.store);
        listed.server->rewriteListingPages(row.isPage, kTurnedNames);
        const bool removed = listed.store->RemoveFileList({listed.folder + "/" + c.removed});
        const uint64_t code = listed.store->GetLastErrorCode();
        const std::string text = listed.store->GetLastErrorText();
        listed.server->rewriteListingPages({}, {});
        for (const RecordedRequest& request : listed.server->requests())
            EXPECT_FALSE(NamesVictim(request)) << request.method << " " << request.path << "?" << request.query;
        const RoadResult left = RunRoad(Road::Recursive, *listed.store, listed.folder);
        std::set<std::string> names;
        for (const DZRFInfo& info : left.objects) {
            const size_t inside = info.m_sName.find("dir/");
            names.insert(inside != std::string::npos ? info.m_sName.substr(inside + 4) : info.m_sName);
        }
        const bool turnedLeft = std::any_of(c.turned.begin(), c.turned.end(),
                                            [&](const std::string& name) { return names.count(name) != 0; });
        const bool walked = std::none_of(c.honest.begin(), c.honest.end(), [&](const std::string& name) {
            return name != "f.SIZE" && names.count(name) != 0;
        });
        if (!walked) {
            EXPECT_TRUE(removed || code != 0) << text;
            continue;
        }
        if (removed) {
            EXPECT_FALSE(turnedLeft) << "a removal that left keys succeeded";
            EXPECT_EQ(code, 0u) << text;
        } else {
            EXPECT_EQ(code, 44046u) << text;
            EXPECT_NE(text.find("folder not empty"), std::string::npos) << text;
            EXPECT_NE(text.find("../"), std::string::npos) << text;
        }
    }
}

std::vector<const Row*> NameRows()
{
    std::vector<const Row*> rows;
    for (const Row& row : FolderRows())
        rows.push_back(&row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Fakes, ListedNamesInside, ::testing::ValuesIn(NameRows()),
                         [](const ::testing::TestParamInfo<const Row*>& info) { return std::string(info.param->name); });

// ---- Pages that are another document ----

// Well-formed, and no listing: what a proxy that wants a login, or a service's front that
// answers with an empty object, sends with 200.
const FakeResponse kLoginPage{200,
                              {{"Content-Type", "text/html"}},
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML "
                              "1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html "
                              "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Sign in</title></head><body><form "
                              "action=\"/login\" method=\"post\"><input name=\"user\"/></form></body></html>"};
const FakeResponse kEmptyObject{200, {{"Content-Type", "application/json"}}, "{}"};

// Each backend's own listing document with no entry in it.
FakeResponse EmptyListing(const std::string& row)
{
    static const std::map<std::string, std::pair<const char*, const char*>> documents = {
        {"s3_marker", {"application/xml", "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                                          "<IsTruncated>false</IsTruncated></ListBucketResult>"}},
        {"s3_v2", {"application/xml", "<ListBucketResult><KeyCount>0</KeyCount><IsTruncated>false</IsTruncated>"
                                      "</ListBucketResult>"}},
        {"azure_blob", {"application/xml", "<EnumerationResults><Blobs/><NextMarker/></EnumerationResults>"}},
        {"datalake", {"application/json", "{\"paths\":[]}"}},
        {"gcs", {"application/xml", "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"}},
        {"onedrive", {"application/json", "{\"value\":[]}"}},
        {"oracle", {"application/json", "{\"objects\":[]}"}},
        {"swift", {"application/xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><container name=\"c\"></container>"}},
        {"onefs", {"application/json", "{\"children\":[]}"}},
        {"onest", {"application/xml", "<ListObjectsResult><IsTruncated>false</IsTruncated></ListObjectsResult>"}},
        {"atmos", {"text/xml", "<ListDirectoryResponse><DirectoryList/></ListDirectoryResponse>"}},
        {"hcp", {"application/xml", "<directory path=\"/rest/dir\" type=\"directory\"/>"}},
        {"webhdfs", {"application/json", "{\"FileStatuses\":{\"FileStatus\":[]}}"}},
    };
    const auto& [type, body] = documents.at(row);
    return FakeResponse{200, {{"Content-Type", type}}, body};
}

class ListingDocuments : public ::testing::TestWithParam<const Row*> {
protected:
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{1700000000};
};

TEST_P(ListingDocuments, APageThatIsAnotherDocumentFailsTheListing)
{
    const Row& row = *GetParam();
    Listed listed = row.make(Seed{{"a", "b", "sub/x"}, 0});
    ASSERT_TRUE(listed.store);
    const RoadResult before = RunRoad(Road::Recursive, *listed.store, listed.folder);
    ASSERT_TRUE(before.ok) << listed.store->GetLastErrorText();
    ASSERT_EQ(before.objects.size(), 3u);
    const auto answerPages = [&](const FakeResponse& reply) {
        listed.server->intercept([isPage = row.isPage, reply](const RecordedRequest& request) -> std::optional<FakeResponse> {
            if (!isPage(request))
                return std::nullopt;
            return reply;
        });
    };

    // HCP reports a reply it cannot read as a problem of the account.
    const uint64_t unreadable = std::string(row.name) == "hcp" ? 44041 : 44023;
    for (const FakeResponse* other : {&kLoginPage, &kEmptyObject}) {
        SCOPED_TRACE(other->body.substr(0, 12));
        for (Road road : row.roads) {
            SCOPED_TRACE(RoadName(road));
            listed.server->clearRequests();
            answerPages(*other);
            const RoadResult result = RunRoad(road, *listed.store, listed.folder);
            listed.server->intercept({});
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(listed.store->GetLastErrorCode(), unreadable) << listed.store->GetLastErrorText();
            EXPECT_TRUE(result.objects.empty());
            EXPECT_EQ(result.count, 0u);
            for (const RecordedRequest& request : listed.server->requests())
                EXPECT_FALSE(IsDelete(request)) << request.method << " " << request.path << "?" << request.query;
        }
        const RoadResult after = RunRoad(Road::Recursive, *listed.store, listed.folder);
        EXPECT_TRUE(after.ok) << listed.store->GetLastErrorText();
        EXPECT_EQ(ListedNames(after), ListedNames(before)) << "the folder keeps its files";
    }

    // The listing's own document with nothing in it is an empty folder.
    for (Road road : {Road::Plain, Road::FolderInfo, Road::Cloud}) {
        SCOPED_TRACE(std::string("empty listing, ") + RoadName(road));
        answerPages(EmptyListing(row.name));
        const RoadResult result = RunRoad(road, *listed.store, listed.folder);
        listed.server->intercept({});
        EXPECT_TRUE(result.ok) << listed.store->GetLastErrorText();
        EXPECT_TRUE(result.objects.empty());
        EXPECT_TRUE(result.names.empty());
        EXPECT_EQ(result.count, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fakes, ListingDocuments, ::testing::ValuesIn(NameRows()),
                         [](const ::testing::TestParamInfo<const Row*>& info) { return std::string(info.param->name); });

}  // namespace
