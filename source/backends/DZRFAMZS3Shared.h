#pragma once
// What more than one of the S3 backend's files uses: Amazon host names.

#include <string>

namespace dzrf_s3 {

// Ending of the host names of the AWS public endpoints.
inline constexpr const char* kAwsSuffix = ".amazonaws.com";
// The public S3 endpoint, whose region is us-east-1.
inline constexpr const char* kPublicS3Endpoint = "s3.amazonaws.com";

}  // namespace dzrf_s3
