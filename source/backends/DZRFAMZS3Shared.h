#pragma once
// What more than one of the S3 backend's files uses: Amazon host names, and the order of the
// tables that look a service's names up without regard to case.

#include <strings.h>

#include <string>

namespace dzrf_s3 {

// Ending of the host names of the AWS public endpoints.
inline constexpr const char* kAwsSuffix = ".amazonaws.com";
// The public S3 endpoint, whose region is us-east-1.
inline constexpr const char* kPublicS3Endpoint = "s3.amazonaws.com";

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace dzrf_s3
