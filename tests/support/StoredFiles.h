#pragma once
// Files written and read through a store's file engine, as a host does, and the check of copies
// between two spellings of a name on a store that resolves names.

#include "DZRemoteFile/DZBaseRemoteFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dzrf_test {

// Writes data as the file at path: one object (native) or pieces of pieceKB KB.
::testing::AssertionResult WriteStoredFile(DZBaseRemoteFile& store, const std::string& path, const std::string& data,
                                           bool native, long long pieceKB);
// Reads the whole file at path into data.
::testing::AssertionResult ReadStoredFile(DZBaseRemoteFile& store, const std::string& path, std::string& data);

// What a copy between two spellings comes to: nothing to do (the two are one file), a refusal
// (976: the store cannot tell whether they are), or a copy (two files).
enum class SpellingCopy { NothingToDo, Refused, Copied };
struct SpellingCase {
    std::string source;
    std::string destination;
    SpellingCopy outcome;
    std::string reason = "";  // of a refusal: what its text says the two differ in
};

// For each case, in pieces of pieceKB KB and then native: writes the file stored (the name both
// spellings may stand for), copies the case's source to its destination and checks its outcome.
// Nothing to do and a refusal change nothing the snapshot shows (the service's state, taken
// before and after the copy); a copy makes the destination read as the file (checked for files
// in pieces only where the store copies on its side). The file stored always reads whole.
void CheckCopiesBetweenSpellings(DZBaseRemoteFile& store, const std::string& stored,
                                 const std::vector<SpellingCase>& cases, const std::function<std::string()>& snapshot,
                                 long long pieceKB);

// CheckCopiesBetweenSpellings over names outside ASCII below folder, on a store that takes
// letters of either case as one where Unicode's case mappings do: letters in two cases (Latin,
// Cyrillic, Greek) are one file; other letters, and ideographs, which have no case, are two;
// letters that one mapping takes for one and the other does not (the Kelvin sign and "k", the
// long s and "s", the final sigma and the capital sigma) are refused.
void CheckCopiesBetweenSpellingsOutsideAscii(DZBaseRemoteFile& store, const std::string& folder,
                                             const std::function<std::string()>& snapshot, long long pieceKB);

}  // namespace dzrf_test
