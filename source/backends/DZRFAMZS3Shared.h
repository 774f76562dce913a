#pragma once
// What more than one of the S3 backend's files uses: Amazon host names.

#include "DZRemoteFile/DZRFStringUtils.h"

#include <string>

namespace dzrf_s3 {

// Ending of the host names of the AWS public endpoints.
inline constexpr const char* kAwsSuffix = ".amazonaws.com";
// Ending of the host names of the China partition's endpoints.
inline constexpr const char* kAwsChinaSuffix = ".amazonaws.com.cn";
// The public S3 endpoint, whose region is us-east-1.
inline constexpr const char* kPublicS3Endpoint = "s3.amazonaws.com";
// The instance metadata service answers on its link-local address over plain HTTP only.
inline constexpr const char* kMetadataService = "http://169.254.169.254";
// The identity service of each partition: global, US government, China.
inline constexpr const char* kIamGlobalHost = "iam.amazonaws.com";
inline constexpr const char* kIamGovCloudHost = "iam.us-gov.amazonaws.com";
inline constexpr const char* kIamChinaHost = "iam.cn-north-1.amazonaws.com.cn";

// The documents of the listings: a bucket's objects, the account's buckets.
inline constexpr const char* kObjectListing = "ListBucketResult";
inline constexpr const char* kBucketListing = "ListAllMyBucketsResult";

// The ending of the host names in the partition of a server: the China partition's when the
// server lies in it, else the standard one.
inline std::string PartitionSuffix(const std::string& server)
{
    return To_Lower(server).find(kAwsChinaSuffix) != std::string::npos ? kAwsChinaSuffix : kAwsSuffix;
}

}  // namespace dzrf_s3
