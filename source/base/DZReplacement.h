#pragma once
// What one rewrite (a write open) or one copy learns on its way of the file it replaces under its
// object name, and for a copy of its source: the store fills it in, and the files that rewrite or
// copy writes new take their mode and owner from it. It is made when the rewrite or copy starts
// and dropped when it ends, so nothing learnt there serves another call; the clones that copy a
// file's pieces share the copy's.

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

struct DZReplacement {
    explicit DZReplacement(std::string objectName, std::string copySource = {})
        : m_sObjectName(std::move(objectName)), m_sCopySource(std::move(copySource))
    {
    }

    // The object name of the file replaced (its pieces and size record are named after it).
    const std::string m_sObjectName;
    // For a copy, the stored object that carries its source's mode (the object of a native file,
    // the size record of a file in pieces), root folder first; empty for a rewrite. A file the
    // copy makes where none is replaced takes that object's permission bits, under the umask,
    // as cp gives them.
    const std::string m_sCopySource;

    std::mutex m_Lock;
    // Under m_Lock: whether the replaced file has been looked at, and what stood there (its
    // size record, else its object), nothing when no regular file did; whether that was a size
    // record.
    bool m_bLookedAt = false;
    std::optional<struct stat> m_oReplaced;
    bool m_bReplacedInPieces = false;
    // Under m_Lock: the files the rewrite or copy removed, by object name, as they were; one it
    // writes again is written in the removed one's place.
    std::map<std::string, struct stat> m_Removed;
    // Under m_Lock: whether the copy's source has been looked at, and what stood there, nothing
    // when no regular file did.
    bool m_bSourceLookedAt = false;
    std::optional<struct stat> m_oSource;
};
