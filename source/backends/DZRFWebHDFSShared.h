#pragma once
// What more than one of the WebHDFS backend's files uses: the file-system root of every
// resource, the small reply record of the file-system operations.

#include "DZRemoteFile/DZRESTRecords.h"

#include <cstdint>
#include <string>

namespace dzrf_webhdfs {

// The resource of the file-system root; every path hangs below it.
inline constexpr const char* kFileSystemRoot = "webhdfs/v1/";
// Replies known to be small are read from a buffer of this size; a longer one fails (44039).
inline constexpr int64_t kSmallReplySize = 4096;

// A callback record whose reply goes to a buffer of its own of kSmallReplySize bytes.
struct SmallReply {
    SmallReply()
    {
        record.m_pReadBuffer = buffer;
        record.m_llBufferSize = kSmallReplySize;
    }
    SmallReply(const SmallReply&) = delete;
    SmallReply& operator=(const SmallReply&) = delete;

    char buffer[kSmallReplySize] = {};
    RESTObjectCallbackData record;
};

}  // namespace dzrf_webhdfs
