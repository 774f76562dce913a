#pragma once
// What the local-disk store tests share: the piece size they give their stores and the data they
// write.

#include <cstddef>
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

}  // namespace dzrf_test
