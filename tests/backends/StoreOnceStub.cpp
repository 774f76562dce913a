// A stand-in for StoreOnce's client library "libDataServerAPI.so" with the call form the backend
// uses. Its answer comes from the environment: DZRF_STOREONCE_STUB_RESULT (the result, 0 unless
// set) and DZRF_STOREONCE_STUB_NAMES (comma-separated store names); with DZRF_STOREONCE_STUB_ECHO
// set it lists its arguments instead. Built without DZRF_STUB_WITHOUT_LISTING it exports
// ListObjectStores; built with it, it exports nothing the backend looks for.

#include <cstdlib>
#include <string>
#include <vector>

#ifndef DZRF_STUB_WITHOUT_LISTING
// Looked up by its plain name: C linkage.
extern "C" __attribute__((visibility("default"))) int ListObjectStores(const char* account, const char* secret,
                                                                    void* reserved1, void* reserved2,
                                                                    std::vector<std::string>& names);
#endif

#ifndef DZRF_STUB_WITHOUT_LISTING
namespace {

std::string Environment(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int ListObjectStores(const char* account, const char* secret, void* reserved1, void* reserved2,
                     std::vector<std::string>& names)
{
    if (!Environment("DZRF_STOREONCE_STUB_ECHO").empty()) {
        names = {account, secret, reserved1 == nullptr ? "null" : "set", reserved2 == nullptr ? "null" : "set"};
        return 0;
    }
    const std::string list = Environment("DZRF_STOREONCE_STUB_NAMES");
    size_t start = 0;
    while (start < list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return atoi(Environment("DZRF_STOREONCE_STUB_RESULT").c_str());
}
#else
extern "C" __attribute__((visibility("default"))) int DataServerAPIVersion()
{
    return 1;
}
#endif
