#pragma once
// Value records passed in and out of the remote-file interface.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What is known about one stored object or folder. Plain value type: copies are independent.
struct DZRFInfo {
    std::string m_sName;
    int64_t m_llSize = 0;
    int64_t m_llModifiedTime = 0;  // seconds since the epoch, UTC
    std::string m_sETag;
    std::string m_sContentType;
    std::map<std::string, std::string> m_StandardHeaderMap;  // Content-MD5, Cache-Control, ...
    std::map<std::string, std::string> m_PropertyMap;        // vendor headers without their prefix
    std::map<std::string, std::string> m_MetaDataMap;        // user metadata without its prefix
    std::map<std::string, std::string> m_TagMap;

    DZRFInfo() = default;
    DZRFInfo(const DZRFInfo&) = default;
    DZRFInfo(DZRFInfo&&) noexcept = default;
    DZRFInfo& operator=(const DZRFInfo&) = default;
    DZRFInfo& operator=(DZRFInfo&&) noexcept = default;
    ~DZRFInfo() = default;

    void Reset();

    bool operator==(const DZRFInfo&) const = default;
};

// A list of object names kept in a local text file, one name per line.
struct DZRFListFileInfo {
    int64_t m_llCount = 0;
    std::string m_sFileName;

    const std::string& GetFileName() const { return m_sFileName; }

    // A count of 0 also removes the file.
    void SetCount(int64_t count);
    // Counts the lines ended by "\n" (0 when the file cannot be opened) and keeps that count.
    int64_t CheckCount();
    // Rewrites the file with one name per line; the count becomes the number of names.
    bool SetContent(const std::vector<std::string>& names);
    // The non-empty lines of the file, in order.
    bool GetContent(std::vector<std::string>& names) const;
};

// Offset and length of a ranged copy or restore.
struct DZRFRange {
    int64_t m_llOffset = 0;
    int64_t m_llLength = 0;
};
