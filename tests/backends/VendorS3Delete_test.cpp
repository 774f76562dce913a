// KS3 and OSS removal of many objects on the fake service: multi-object deletes where the
// service refuses one size record inside a request and deletes the rest, on every road.

#include "backends/KeptRecordTestSupport.h"
#include "backends/VendorS3TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace dzrf_test;

namespace {

// The record goes in a request of its own on every road, so a record that stays keeps every
// piece, and the call fails naming it.
TEST(VendorS3Delete, ARecordTheServiceKeepsKeepsItsPieces)
{
    const struct {
        const char* name;
        FakeVendorS3::Dialect dialect;
        int type;
        const char* endpoint;
    } dialects[] = {
        {"KS3", FakeVendorS3::Dialect::Kingsoft, 32, kKs3Endpoint},
        {"OSS", FakeVendorS3::Dialect::AliCloud, 23, kOssEndpoint},
    };
    const std::string bucket = "kept";
    const KeptRecordFolder folder;
    const std::regex key("<Key>([^<]*)</Key>");
    for (const auto& dialect : dialects) {
        ScopedConfigStore config("");
        ResetRegionCache();
        FakeVendorS3 service(dialect.dialect, {dialect.endpoint}, kAccessKey, kSecret);
        service.addBucket(bucket, "");
        service.refuseDelete(bucket, KeptRecordFolder::kRecord);
        for (const DeleteRoad& road : KeptRecordRoads(folder)) {
            SCOPED_TRACE(std::string(dialect.name) + ", " + road.name);
            ScopedSetting<int32_t> bulk(DZBaseRemoteFile::m_giBulkDelete, road.bulk);
            for (const std::string& name : folder.Keys())
                service.putObject(bucket, name, FakeVendorS3::Object("1"));
            std::unique_ptr<DZBaseRemoteFile> object(DZBaseRemoteFile::GetRemoteFileInstance(
                dialect.type, std::string("https://") + dialect.endpoint + "//" + kAccessKey, kSecret, bucket, 1, 0));
            ASSERT_TRUE(object);
            ASSERT_TRUE(object->Init()) << object->GetLastErrorText();
            service.https().clearRequests();
            const bool removed = road.remove(*object);

            std::vector<std::vector<std::string>> requests;
            for (const RecordedRequest& request : service.https().requests()) {
                // The bucket is the first label of the host (virtual-host style) or of the path.
                const std::string path = PercentDecode(request.path);
                const bool virtualHost = request.header("Host").starts_with(bucket + ".");
                if (request.method == "DELETE")
                    requests.push_back({path.substr(virtualHost ? 1 : bucket.size() + 2)});
                if (request.method != "POST" || request.query.rfind("delete", 0) != 0)
                    continue;
                requests.emplace_back();
                for (auto it = std::sregex_iterator(request.body.begin(), request.body.end(), key);
                     it != std::sregex_iterator(); ++it)
                    requests.back().push_back((*it)[1]);
            }
            std::set<std::string> left;
            for (const auto& [name, stored] : service.bucket(bucket).objects)
                left.insert(name);
            ExpectRecordKeptWhole(folder, removed, *object, left, requests);
            EXPECT_EQ(service.signatureFailures(), 0) << service.lastStringToSign();
        }
    }
    ResetRegionCache();
}

}  // namespace
