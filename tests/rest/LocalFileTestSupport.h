#pragma once
// What the local-disk store tests share: the piece size they give their stores, the data they
// write, and what the tests of the tier emulations read: side files and restore counters.

#include "DZRemoteFile/DZRFBaseLocalFileWithProp.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

namespace dzrf_test {

// Pieces of 4 KiB: a few KiB of data spans several.
inline constexpr long long kLocalPieceKB = 4;
inline constexpr size_t kLocalPiece = kLocalPieceKB * 1024;

// size letters that repeat neither within a piece every 26 bytes nor from one piece to the next;
// seed shifts them.
inline std::string LetterPattern(size_t size, unsigned seed = 0)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + seed + i / 4096) % 26);
    return data;
}

// The side file of name as it is on disk, without aging.
inline std::map<std::string, std::string> StoredProperties(DZRFBaseLocalFileWithProp& store, const std::string& name)
{
    std::ifstream in(store.GetFullName(name) + "._prop_");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> properties;
    DZRFBaseLocalFileWithProp::ParsePropText(text, properties);
    return properties;
}

// 0 when name is readable, else the code of the refusal.
inline uint64_t AccessCode(DZRFBaseLocalFileWithProp& store, const std::string& name)
{
    uint64_t code = 0;
    return store.IsAccessible(name, code) ? 0 : code;
}

// The three counters a restore call reports: started, in progress, available.
struct RestoreCounts {
    long long started = 0;
    long long inProgress = 0;
    long long available = 0;
    bool operator==(const RestoreCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RestoreCounts& counts)
{
    return out << "(" << counts.started << ", " << counts.inProgress << ", " << counts.available << ")";
}

}  // namespace dzrf_test
