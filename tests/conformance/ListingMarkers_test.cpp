// Every listing road of every backend, on its fake, against a service (or a caching proxy) that
// hands back a marker the listing has already used: a page that names the marker it was asked
// with, and two pages that name each other's. Each road ends with 44023 after a few pages, and a
// road that deletes deletes nothing once a page came back that the listing had seen before.
// Each fake pages two entries at a time over a folder "dir" of six objects and a sub-folder
// "dir/sub" holding one more, so that every listing of it has four pages. (The HCP and WebHDFS
// walks take no markers: their tests hold what ends them.)

#include "conformance/ListingFakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dzrf_test;
using namespace dzrf_test::listing_fakes;

namespace {

const std::vector<std::string> kDirObjects = {"a", "b", "c", "d", "e", "f", "sub/x"};

const std::vector<Row>& Rows()
{
    const std::vector<Road> withRootFolders = {Road::Plain,  Road::Recursive,   Road::FolderInfo,
                                               Road::Cloud,  Road::RootFolders, Road::Delete};
    static const std::vector<Row> rows = [&] {
        std::vector<Row> table;
        for (const Row& row : FolderRows()) {
            if (!row.paged)
                continue;
            table.push_back(row);
            // Oracle and OneFS list their buckets and shares page by page too.
            if (row.name == std::string("oracle") || row.name == std::string("onefs"))
                table.back().roads = withRootFolders;
            if (row.name == std::string("s3_v2"))
                table.push_back({"glacier", Glacier, IsGlacierPage, {Road::RootFolders, Road::Jobs}});
        }
        return table;
    }();
    return rows;
}

struct Case {
    const Row* row;
    size_t cycle;  // 1: a page names the marker it was asked with; 2: two pages name each other's
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Row& row : Rows())
        for (size_t cycle : {1, 2})
            cases.push_back({&row, cycle});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.row->name) + (info.param.cycle == 1 ? "_same_marker" : "_two_pages");
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.row->name << ", cycle " << c.cycle;
}

class ListingMarkers : public ::testing::TestWithParam<Case> {
protected:
    ScopedConfigStore m_oConfig{""};
    FakeClock m_oClock{1700000000};
};

TEST_P(ListingMarkers, EveryRoadEndsWhereAMarkerComesBack)
{
    const Case& c = GetParam();
    Listed listed = c.row->make({kDirObjects, 2});
    ASSERT_TRUE(listed.store);
    // The road into the folder (sub-folders included) and a fallback's listing after it.
    const size_t bound = 3 * (c.cycle + 1);
    // Delete last: the other roads list what it would remove.
    for (Road road : c.row->roads) {
        SCOPED_TRACE(RoadName(road));
        listed.server->repeatListingPages(c.row->isPage, c.cycle);
        listed.server->clearRequests();
        EXPECT_FALSE(RunRoad(road, *listed.store, listed.folder).ok);
        EXPECT_EQ(listed.store->GetLastErrorCode(), 44023u) << listed.store->GetLastErrorText();

        size_t pages = 0;
        bool repeated = false;
        for (const RecordedRequest& request : listed.server->requests()) {
            if (c.row->isPage(request))
                repeated = ++pages > c.cycle;
            else
                EXPECT_FALSE(repeated && IsDelete(request))
                    << request.method << " " << request.path << "?" << request.query << " after a repeated page";
        }
        EXPECT_GT(pages, c.cycle);
        EXPECT_LE(pages, bound);
    }
    listed.server->repeatListingPages({}, 0);
}

INSTANTIATE_TEST_SUITE_P(Fakes, ListingMarkers, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
