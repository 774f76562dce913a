#pragma once
// The process's configuration store and instance name.
//
// Settings live in sections ("Loadwarden", "Base", "Session") and subsections written as paths
// ("Loadwarden/CloudThrottle/<host>/<bucket>"). The process store is a file named by the
// environment variable DZRF_CONFIG; without it the process has no instance name and every read
// finds nothing. Tests install an in-memory store behind the same interface.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DZConfigStore {
public:
    virtual ~DZConfigStore() = default;
    virtual std::optional<std::string> get(const std::string& section, const std::string& key) const = 0;
    // Names of the direct subsections of a section.
    virtual std::vector<std::string> subkeys(const std::string& section) const = 0;
    virtual bool set(const std::string& section, const std::string& key, const std::string& value) = 0;
    // The instance name, empty when the process runs standalone.
    virtual std::string instanceName() const = 0;
    // Takes up changes made to the store's source by others since it was read.
    virtual void refresh() {}
};

// Thread-safe store kept in memory; the base of the file store.
class DZMemoryConfigStore : public DZConfigStore {
public:
    explicit DZMemoryConfigStore(std::string instanceName = "Instance001");

    std::optional<std::string> get(const std::string& section, const std::string& key) const override;
    std::vector<std::string> subkeys(const std::string& section) const override;
    bool set(const std::string& section, const std::string& key, const std::string& value) override;
    std::string instanceName() const override;

    void setInstanceName(const std::string& name);
    void remove(const std::string& section, const std::string& key);

protected:
    using Sections = std::map<std::string, std::map<std::string, std::string>>;
    mutable std::mutex m_mutex;
    Sections m_sections;
    std::string m_sInstanceName;
};

// INI-like text file:
//   [Loadwarden]
//   nCloudMaxRetry = 5
//   [Loadwarden/CloudThrottle/host.example/bucket]
//   nMaxSendMBPerHour = 100
// The instance name is key "name" of section "Focus" (default "Instance001"). The file belongs to
// the host's administrators and may hold secrets: a write changes the one line it sets in the
// file as it is at that moment (comments, other lines and other writers' changes stay), and
// replaces the file atomically by one written beside it with the same mode and owner.
class DZFileConfigStore : public DZMemoryConfigStore {
public:
    // Reads the file; a missing file is an empty store, an unreadable one throws std::runtime_error.
    explicit DZFileConfigStore(std::string path);

    bool set(const std::string& section, const std::string& key, const std::string& value) override;
    // Reads the file again when it changed since the last reading or write.
    void refresh() override;

    static Sections parse(const std::string& text);
    // The text with the key of the section set to the value, every other line as it was.
    static std::string withValue(const std::string& text, const std::string& section, const std::string& key,
                                 const std::string& value);

private:
    // The file's text now; false (errno set) when it exists but cannot be read.
    bool readText(std::string* text) const;
    void applyLocked(const std::string& text);
    bool writeLocked(const std::string& text);

    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    Stamp currentStamp() const;

    std::string m_sPath;
    Stamp m_stamp;  // of the file as last read or written
};

class DZPlatformInfo {
public:
    // Reads a number. Stores its low 32 bits and returns non-zero only when the key is found and
    // holds a number.
    static int getNumber(const std::string& section, const std::string& key, unsigned int* value);
    static int getNumber(const std::string& section, const std::string& key, int64_t* value);
    static int getString(const std::string& section, const std::string& key, std::string* value);
    static std::vector<std::string> getSubkeys(const std::string& section);
    static bool setNumber(const std::string& section, const std::string& key, int64_t value);
    // Takes up what others changed in the store since it was read (a settings reading does).
    static void refresh();
    static std::string getFocus();

    // The store in use: the DZRF_CONFIG file, or none. Tests replace it; null restores the default.
    static std::shared_ptr<DZConfigStore> getStore();
    static void setStore(std::shared_ptr<DZConfigStore> store);
};

// The process's instance name ("focus").
class DZPI_Focus {
public:
    static std::string getFocus();
    static void setFocus(const std::string& name);
};
