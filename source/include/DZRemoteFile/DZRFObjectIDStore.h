#pragma once
// DZRFObjectIDStore: what the stores that name every object themselves (Caringo CAStor, DDN WOS)
// share. An upload is a POST that the store answers with the new object's identifier, which
// becomes the object's name; reads, information requests and deletes address the object by it.
// Objects start on the configured servers in turn, and every failed attempt moves the object to
// its next server. No folders, no listings. The class adds no virtual function: the stores'
// classes keep the interface's slot order.
//
// Threads: several threads may send through one object at once; the server index of an object
// and the next-server index of its class move atomically.

#include "DZRemoteFile/DZRESTBaseRemoteFile.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

class DZRFObjectIDStore : public DZRESTBaseRemoteFile {
public:
    // The identifier the server check deletes: 32 upper-case hex digits no stored object carries.
    static constexpr const char* kProbeObjectId = "00000000DEADBEEF0000000000000000";

    // What tells the stores apart on the shared road.
    struct StoreTraits {
        const char* m_pszClassName;
        // A DELETE goes to the store as a POST (a command resource).
        bool m_bDeleteAsPost;
    };

    // Reads nothing: no reply of these stores is XML.
    static int ListObjectXmlCallback(const char* path, const char* text, int length, void* objectData);

protected:
    // nextServerIndex: the class's index of the server the next object starts on.
    DZRFObjectIDStore(int cloudType, const std::string& fullAccountName, const std::string& fullAccountPassword,
                      const std::string& rootFolder, int64_t jobId, int uploadThreads,
                      std::atomic<int>& nextServerIndex, const StoreTraits& traits);

    // The send loop of both stores: server rotation after every failed attempt, and a POST whose
    // good reply brings no identifier retried as 44103.
    bool SendObjectIDRequest(const RequestInfo& request, RESTObjectCallbackData* callbackData);
    // What these stores add to the REST base's attempts (the send file holds it).
    class SendRoad;
    // Posts the upload request with the bytes (a local file's range, or the buffer); name and
    // etag become the identifier the store gave (name also after a failure: then empty).
    bool PostObject(const RequestInfo& request, const void* data, const std::string& localFile,
                    unsigned long long offset, unsigned long long length, std::string& name, std::string& etag);
    // The store answers a delete of the probe identifier (a skippable refusal counts as an answer).
    bool ProbeServer();
    // 789 "<class>::<operation> - not supported for GUID base server"; false.
    bool RefuseListing(const char* operation);
    // False, with 44058 recorded and nothing sent, when a text that goes into a header line of
    // an upload holds a line break: one of the texts, or a key or value of one of the maps.
    bool HeaderTextsFit(std::initializer_list<std::string_view> texts,
                        std::initializer_list<const std::map<std::string, std::string>*> maps);

private:
    const StoreTraits m_oTraits;
};
