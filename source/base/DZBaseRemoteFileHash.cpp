// Content digests of staged pieces and local file ranges, and the leaves of the Glacier tree
// hash. Hashers are used by one thread at a time: the writer's, or a hasher made for one call.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include "DZRemoteFile/DZRFEncoding.h"
#include "base/DZBaseRemoteFileEngine.h"
#include "DZRemoteFile/DZFile.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// Upper limit of one read, in bytes, so memory use does not grow with the range. A range of 300000
// bytes takes a read of 262144 and one of 37856, if no read comes back short.
constexpr uint64_t kFileHashBlock = 256 * 1024;

// DzcHash starts over after every finish.
void Restart(DzcHash* hasher)
{
    (void)hasher->finish();
}

}  // namespace

// Feeds data to the running hasher and closes a leaf at each chunk boundary. Calls must follow one
// another without gaps, since an unfinished chunk lives only in the hasher, and chunkSize must not
// be 0. With chunkSize 1000, position 900 and length 1250 the steps are 100 (leaf 0), 1000 (leaf
// 1) and 150, which stay in the hasher for the next call or FinishHashTree().
bool DZBaseRemoteFile::PrepareHashTree(DzcHash* hasher, int64_t position, const void* data, uint64_t length,
                                       uint64_t chunkSize, std::map<unsigned long, DzcBucket>& leaves)
{
    if (hasher == nullptr) {
        SetErrorCode(44058, "PrepareHashTree - no hash object created. ");
        return false;
    }
    uint64_t at = static_cast<uint64_t>(position);
    uint64_t done = 0;
    uint64_t left = length;
    do {
        const uint64_t step = std::min(chunkSize - at % chunkSize, left);
        hasher->update(static_cast<const char*>(data) + done, step);
        at += step;
        done += step;
        left -= step;
        if (at % chunkSize == 0)
            FinishHashTree(hasher, static_cast<int64_t>(at), chunkSize, leaves);
    } while (left > 0);
    return true;
}

bool DZBaseRemoteFile::FinishHashTree(DzcHash* hasher, int64_t position, uint64_t chunkSize,
                                      std::map<unsigned long, DzcBucket>& leaves)
{
    if (hasher == nullptr) {
        SetErrorCode(44058, "FinishHashTree - no hash object created. ");
        return false;
    }
    bool result = true;
    // The position is the end of the hashed data, so the byte before it names the chunk: with
    // chunkSize 1000, an end at 2000 gives leaf 1 and an end at 2150 gives leaf 2.
    const unsigned long key = (static_cast<uint64_t>(position) - 1) / chunkSize;
    try {
        // A chunk's first leaf stays; a later one only restarts the hasher.
        DzcBucket leaf = hasher->finish();
        // The same lock guards m_TreeHashMap in TreeHashLeafCount() and TreeHashLeaves(). The
        // digest is computed before it is taken, so readers wait for the insertion only.
        std::lock_guard<std::mutex> lock(m_TreeHashMutex);
        leaves.try_emplace(key, std::move(leaf));
    } catch (const std::exception&) {
        SetErrorCode(44008, "Failed to create hash.");
        LogEventMessage(1, "FinishHashTree() - Error: " + GetLastErrorText());
        result = false;
    }
    Restart(hasher);
    return result;
}

// Gives the Base64 digest of exactly length bytes from offset. A file that ends earlier is a
// failure, not a shorter digest.
bool DZBaseRemoteFile::GetHashStringForFile(DzcHash* hasher, const std::string& path, uint64_t offset,
                                            uint64_t length, std::string& digest)
{
    if (hasher == nullptr) {
        SetErrorCode(44058, "GetHashStringForFile - no hash object created for " + path);
        return false;
    }
    // A call that failed while reading returns without finishing the hasher, so data of an earlier
    // range may still be in it.
    Restart(hasher);
    DZFile file;
    if (file.open(path.c_str(), DZ_OPEN_READ) != 0) {
        SetErrorCode(44112, "GetHashStringForFile - failed to acesse the temp file " + path);
        return false;
    }
    bool result = file.seek(static_cast<int64_t>(offset)) == 0;
    std::vector<char> buffer(kFileHashBlock);
    uint64_t left = length;
    // At least one read: an empty range, like one past the end, is a read failure.
    while (result) {
        size_t got = 0;
        file.read(buffer.data(), static_cast<size_t>(std::min(kFileHashBlock, left)), &got);
        if (got < 1) {
            result = false;
            break;
        }
        hasher->update(buffer.data(), got);
        left -= got;
        if (left == 0)
            break;
    }
    file.close();
    if (!result) {
        SetErrorCode(44112, "GetHashStringForFile - failed to read the temp file " + path);
        return false;
    }
    try {
        const DzcBucket bucket = hasher->finish();
        digest = Base64Encode(bucket.getData(), static_cast<int>(bucket.getSize()));
    } catch (const std::exception&) {
        SetErrorCode(44008, "Failed to create hash for " + path);
        LogEventMessage(1, "GetHashStringForFile() - Error: " + GetLastErrorText());
        return false;
    }
    return true;
}

// Adds the leaves of a file range, keyed by the chunk's place in the file, not in the range. An
// empty range fails as a read error, as in GetHashStringForFile().
bool DZBaseRemoteFile::GetHashTreeForFile(DzcHash* hasher, const std::string& path, uint64_t offset,
                                          uint64_t length, std::map<unsigned long, DzcBucket>& leaves)
{
    if (hasher == nullptr) {
        SetErrorCode(44058, "GetHashTreeForFile - no hash object created for " + path);
        return false;
    }
    // The hasher is not restarted: its running state continues the chunk that offset lies in.
    DZFile file;
    if (file.open(path.c_str(), DZ_OPEN_READ) != 0) {
        SetErrorCode(44112, "GetHashTreeForFile - failed to acesse the temp file " + path);
        return false;
    }
    bool result = file.seek(static_cast<int64_t>(offset)) == 0;
    // Tells a failed seek or read from a failed hash step, whose own error must not be overwritten
    // with 44112 below.
    bool readFailed = !result;
    std::vector<char> buffer(kFileHashBlock);
    uint64_t at = offset;
    uint64_t left = length;
    while (result) {
        size_t got = 0;
        file.read(buffer.data(), static_cast<size_t>(std::min(kFileHashBlock, left)), &got);
        if (got < 1) {
            result = false;
            readFailed = true;
            break;
        }
        result = PrepareHashTree(hasher, static_cast<int64_t>(at), buffer.data(), got, static_cast<uint64_t>(kMiB), leaves);
        at += got;
        left -= got;
        if (left == 0)
            break;
    }
    file.close();
    if (readFailed)
        SetErrorCode(44112, "GetHashTreeForFile - failed to read the temp file " + path);
    if (!result)
        return false;
    // Closes the last, partial chunk. If the range ends on a chunk boundary, PrepareHashTree() has
    // stored that leaf already; the digest of no data made here meets the same key and is dropped.
    return FinishHashTree(hasher, static_cast<int64_t>(offset + length), static_cast<uint64_t>(kMiB), leaves);
}

size_t DZBaseRemoteFile::TreeHashLeafCount() const
{
    std::lock_guard<std::mutex> lock(m_TreeHashMutex);
    return m_TreeHashMap.size();
}

// Copies count leaves in chunk order, so the caller can combine them without the lock. At the
// first gap it returns false with that chunk in missing, and leaves then holds just the ones
// before it. On success missing is not written.
bool DZBaseRemoteFile::TreeHashLeaves(unsigned long first, unsigned long count, std::vector<DzcBucket>& leaves,
                                      unsigned long& missing) const
{
    leaves.clear();
    leaves.reserve(count);
    std::lock_guard<std::mutex> lock(m_TreeHashMutex);
    for (unsigned long chunk = first; chunk < first + count; ++chunk) {
        const auto found = m_TreeHashMap.find(chunk);
        if (found == m_TreeHashMap.end()) {
            missing = chunk;
            return false;
        }
        leaves.push_back(found->second);
    }
    return true;
}
