#pragma once
// An in-process HTTP or HTTPS server on 127.0.0.1 for tests: it records every request and
// answers from handlers the test scripts per method and path. It listens from construction to
// destruction; handlers run on the server's own threads. Built on cpp-httplib, whose behaviour
// it keeps: "Expect: 100-continue" is answered with 100 before the handler runs, a HEAD reply
// carries the Content-Length of its body but not the body, and only the methods GET, HEAD,
// POST, PUT, PATCH, DELETE and OPTIONS are served (others get 400).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace dzrf_test {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct RecordedRequest {
    std::string method;
    std::string path;   // as sent, still percent-encoded, without the query
    std::string query;  // as sent, without the '?'
    HeaderMap headers;
    std::string body;

    bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
    // The first value of the header, or "" when absent.
    std::string header(const std::string& name) const;
};

struct FakeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sends the body with "Transfer-Encoding: chunked", chunkSize bytes a chunk.
    bool chunked = false;
    size_t chunkSize = 1024;
    // Sends status and body as scripted also to a request with a Range header; otherwise httplib
    // cuts the requested range out of the body itself (and answers 416 when it cannot).
    bool rawRanges = false;
    // Sends the headers for the whole body but only this many of its bytes, then closes the
    // connection: a server that goes away in the middle of a transfer.
    std::optional<size_t> dropAfter = std::nullopt;
    // Sends this many bytes of the body, pauses a moment, then the rest: a reply that reaches the
    // client in two pieces, as from a busy service or through a proxy.
    std::optional<size_t> pauseAfter = std::nullopt;
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

// A handler that gives the responses in turn, then repeats the last one (retry scripts).
FakeHandler Sequence(std::vector<FakeResponse> responses);

class FakeHttpServer {
public:
    FakeHttpServer();                                                      // plain HTTP
    FakeHttpServer(const std::string& certFile, const std::string& keyFile);  // HTTPS (PEM files)
    // Plain HTTP on another loopback address (127.0.0.2: another host for redirects).
    explicit FakeHttpServer(std::string address);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return m_iPort; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (or the address it listens on).
    std::string baseUrl() const;
    // "ADDRESS:PORT", a request's host.
    std::string host() const;

    // Answers method + path (exact, as sent, query ignored). A later call for the same pair
    // replaces the handler.
    void on(const std::string& method, const std::string& path, FakeHandler handler);
    void on(const std::string& method, const std::string& path, FakeResponse response);
    // Answers whatever no scripted handler takes; without one the answer is 404.
    void onDefault(FakeHandler handler);
    // Answers before any handler whatever it returns a reply for (a service or a proxy
    // misbehaving on some requests); nullopt leaves the request to the handlers. An empty
    // function removes it.
    using FakeIntercept = std::function<std::optional<FakeResponse>(const RecordedRequest&)>;
    void intercept(FakeIntercept intercept);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    void clearRequests();
    // Keeps at most this many bytes of each body in the record (handlers still get it whole), so
    // that a test of large uploads does not hold them twice.
    void setRecordedBodyLimit(size_t bytes);

    // Answers listing pages as a service or a caching proxy that repeats itself does: of the
    // requests isPage marks as pages of a listing, the first cycle are answered as scripted and
    // each later one gets the reply of the page request cycle before it. With cycle 1 every page
    // hands back the marker it was asked with; with cycle 2 two pages hand each other's markers
    // back (A, B, A). Page requests past kMaxRepeatedPages are refused with 400, so that a client
    // that never notices ends all the same. A new call starts the count again; an empty isPage
    // turns the mode off.
    static constexpr size_t kMaxRepeatedPages = 50;
    void repeatListingPages(std::function<bool(const RecordedRequest&)> isPage, size_t cycle);
    // Of the requests isPage marks as pages of a listing, the first, third, fifth... are answered
    // as a connection reset near the end does: the headers for the whole reply, its body but the
    // last kResetShortBy bytes (the entries are there, the document's end is not), then the
    // connection closed. The page asked for again comes whole. An empty isPage turns it off.
    static constexpr size_t kResetShortBy = 16;
    void resetListingPages(std::function<bool(const RecordedRequest&)> isPage);
    // Page replies (as isPage marks their requests) with each text replaced by its replacement,
    // in the order given, wherever it occurs: a service or proxy that names what it was not
    // asked for. An empty isPage turns it off.
    using Replacements = std::vector<std::pair<std::string, std::string>>;
    void rewriteListingPages(std::function<bool(const RecordedRequest&)> isPage, Replacements replacements);

private:
    void start();
    FakeResponse answer(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> m_pServer;
    bool m_bTls = false;
    std::string m_sAddress = "127.0.0.1";
    int m_iPort = 0;
    std::thread m_listener;
    mutable std::mutex m_lock;  // guards the handlers and the record
    std::map<std::pair<std::string, std::string>, FakeHandler> m_handlers;
    FakeHandler m_defaultHandler;
    FakeIntercept m_intercept;
    std::vector<RecordedRequest> m_requests;
    std::function<bool(const RecordedRequest&)> m_isPage;
    size_t m_pageCycle = 0;
    std::vector<std::optional<FakeResponse>> m_pageReplies;  // by page request, as answered
    std::function<bool(const RecordedRequest&)> m_isResetPage;
    size_t m_resetPagesSeen = 0;
    std::function<bool(const RecordedRequest&)> m_isRewrittenPage;
    Replacements m_pageReplacements;
    size_t m_recordedBodyLimit = std::string::npos;
};

}  // namespace dzrf_test
