#include "support/FakeHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <strings.h>

#if defined(__SANITIZE_THREAD__)
// httplib is a prebuilt, uninstrumented library: ThreadSanitizer sees the memory its workers touch
// but not all of its synchronisation (inline guards of its lazily made statics), and reports races
// inside it. Races of a test's own handlers are kept apart by their fixtures' locks.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libcpp-httplib.so\n";
}
#endif

namespace dzrf_test {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string RecordedRequest::header(const std::string& name) const
{
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeHandler Sequence(std::vector<FakeResponse> responses)
{
    if (responses.empty())
        throw std::invalid_argument("Sequence needs at least one response");
    struct State {
        std::mutex lock;
        std::vector<FakeResponse> responses;
        size_t next = 0;
    };
    auto state = std::make_shared<State>();
    state->responses = std::move(responses);
    return [state](const RecordedRequest&) {
        std::lock_guard<std::mutex> guard(state->lock);
        const size_t index = std::min(state->next, state->responses.size() - 1);
        ++state->next;
        return state->responses[index];
    };
}

FakeHttpServer::FakeHttpServer() : m_pServer(std::make_unique<httplib::Server>())
{
    start();
}

FakeHttpServer::FakeHttpServer(const std::string& certFile, const std::string& keyFile)
    : m_pServer(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), m_bTls(true)
{
    if (!m_pServer->is_valid())
        throw std::runtime_error("cannot load TLS certificate " + certFile + " / key " + keyFile);
    start();
}

FakeHttpServer::FakeHttpServer(std::string address)
    : m_pServer(std::make_unique<httplib::Server>()), m_sAddress(std::move(address))
{
    start();
}

FakeHttpServer::~FakeHttpServer()
{
    m_pServer->stop();
    m_listener.join();
}

std::string FakeHttpServer::baseUrl() const
{
    return (m_bTls ? "https://" : "http://") + host();
}

std::string FakeHttpServer::host() const
{
    return m_sAddress + ":" + std::to_string(m_iPort);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers[{method, path}] = std::move(handler);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeResponse response)
{
    on(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeHttpServer::onDefault(FakeHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_defaultHandler = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

size_t FakeHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
}

void FakeHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}

void FakeHttpServer::repeatListingPages(std::function<bool(const RecordedRequest&)> isPage, size_t cycle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_isPage = std::move(isPage);
    m_pageCycle = std::max<size_t>(cycle, 1);
    m_pageReplies.clear();
}

void FakeHttpServer::resetListingPages(std::function<bool(const RecordedRequest&)> isPage)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_isResetPage = std::move(isPage);
    m_resetPagesSeen = 0;
}

void FakeHttpServer::rewriteListingPages(std::function<bool(const RecordedRequest&)> isPage, Replacements replacements)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_isRewrittenPage = std::move(isPage);
    m_pageReplacements = std::move(replacements);
}

void FakeHttpServer::intercept(FakeIntercept intercept)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_intercept = std::move(intercept);
}

void FakeHttpServer::setRecordedBodyLimit(size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_recordedBodyLimit = bytes;
}

FakeResponse FakeHttpServer::answer(const RecordedRequest& request)
{
    FakeHandler handler;
    FakeIntercept intercept;
    std::optional<size_t> page;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(RecordedRequest{request.method, request.path, request.query, request.headers,
                                             request.body.substr(0, m_recordedBodyLimit)});
        auto it = m_handlers.find({request.method, request.path});
        handler = it != m_handlers.end() ? it->second : m_defaultHandler;
        intercept = m_intercept;
        if (m_isPage && m_isPage(request)) {
            page = m_pageReplies.size();
            if (*page >= kMaxRepeatedPages)
                return FakeResponse{400, {}, "too many listing pages"};
            const size_t earlier = *page >= m_pageCycle ? *page - m_pageCycle : *page;
            m_pageReplies.push_back(earlier < *page ? m_pageReplies[earlier] : std::nullopt);
            if (m_pageReplies.back())
                return *m_pageReplies.back();
        }
    }
    if (intercept) {
        if (std::optional<FakeResponse> answered = intercept(request))
            return *answered;
    }
    FakeResponse response = handler ? handler(request)
                                    : FakeResponse{404, {}, "no handler for " + request.method + " " + request.path};
    std::lock_guard<std::mutex> guard(m_lock);
    if (page && *page < m_pageReplies.size())
        m_pageReplies[*page] = response;
    if (m_isRewrittenPage && m_isRewrittenPage(request)) {
        for (const auto& [text, replacement] : m_pageReplacements)
            for (size_t at = response.body.find(text); at != std::string::npos;
                 at = response.body.find(text, at + replacement.size()))
                response.body.replace(at, text.size(), replacement);
    }
    if (m_isResetPage && m_isResetPage(request) && m_resetPagesSeen++ % 2 == 0)
        response.dropAfter = response.body.size() - std::min(response.body.size(), kResetShortBy);
    return response;
}

namespace {

RecordedRequest Record(const httplib::Request& req)
{
    RecordedRequest recorded;
    recorded.method = req.method;
    const size_t question = req.target.find('?');
    recorded.path = req.target.substr(0, question);
    if (question != std::string::npos)
        recorded.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
        // The server adds these itself; they were never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        recorded.headers.emplace(name, value);
    }
    recorded.body = req.body;
    return recorded;
}

void Apply(FakeResponse response, httplib::Response& res)
{
    res.status = response.status;
    std::string contentType = "application/octet-stream";
    const bool provided = response.chunked || response.dropAfter.has_value() || response.pauseAfter.has_value();
    for (auto& [name, value] : response.headers) {
        if (provided && strcasecmp(name.c_str(), "Content-Type") == 0)
            contentType = value;
        else
            res.set_header(name, value);
    }
    if (!provided) {
        res.body = std::move(response.body);
        return;
    }
    auto body = std::make_shared<std::string>(std::move(response.body));
    if (response.dropAfter) {
        // A provider that fails makes httplib close the connection at once.
        const size_t sent = std::min(*response.dropAfter, body->size());
        res.set_content_provider(body->size(), contentType,
                                 [body, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset >= sent)
                                         return false;
                                     return sink.write(body->data() + offset, std::min(length, sent - offset));
                                 });
        return;
    }
    if (response.pauseAfter) {
        const size_t split = std::min(*response.pauseAfter, body->size());
        res.set_content_provider(body->size(), contentType,
                                 [body, split](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Long enough for the client to take the first piece alone.
                                     if (offset == split && split != 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                     const size_t end = offset < split ? split : body->size();
                                     return sink.write(body->data() + offset, std::min(length, end - offset));
                                 });
        return;
    }
    const size_t chunkSize = std::max<size_t>(response.chunkSize, 1);
    res.set_chunked_content_provider(contentType, [body, chunkSize](size_t offset, httplib::DataSink& sink) {
        if (offset < body->size())
            return sink.write(body->data() + offset, std::min(chunkSize, body->size() - offset));
        sink.done();
        return true;
    });
}

}  // namespace

void FakeHttpServer::start()
{
    // httplib applies a request's ranges to the reply after the handler, from the request itself,
    // whatever the status. A service cuts ranges out of an object it serves, never out of an error
    // or a challenge: a 401 to a ranged read beyond the end of its own text would become a 416.
    const auto respond = [](const httplib::Request& req, FakeResponse response, httplib::Response& res) {
        if (response.rawRanges || response.status < 200 || response.status >= 300)
            const_cast<httplib::Request&>(req).ranges.clear();
        Apply(std::move(response), res);
    };
    const httplib::Server::Handler handler = [this, respond](const httplib::Request& req, httplib::Response& res) {
        respond(req, answer(Record(req)), res);
    };
    // Bodies are read through a content reader: httplib's own reading parses form-encoded bodies
    // and refuses them above 8 KiB (413), and curl labels any body without a type that way.
    const httplib::Server::HandlerWithContentReader bodyHandler =
        [this, respond](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            RecordedRequest recorded = Record(req);
            // Large bodies grow once, not by doubling.
            recorded.body.reserve(
                static_cast<size_t>(std::min<uint64_t>(req.get_header_value<uint64_t>("Content-Length"), 1ULL << 28)));
            // A body the client cut short (it gave the request up) is never taken, as a server
            // never stores a part of a body.
            const bool whole = reader([&recorded](const char* data, size_t size) {
                recorded.body.append(data, size);
                return true;
            });
            if (!whole)
                return;
            respond(req, answer(recorded), res);
        };
    // httplib routes by method on the decoded path; the pattern hands every path of each method to
    // the handlers above, also one holding an encoded line break.
    const std::string anyPath = "[\\s\\S]*";
    m_pServer->Get(anyPath, handler);
    m_pServer->Options(anyPath, handler);
    m_pServer->Delete(anyPath, handler);
    m_pServer->Post(anyPath, bodyHandler);
    m_pServer->Put(anyPath, bodyHandler);
    m_pServer->Patch(anyPath, bodyHandler);
    m_pServer->Delete(anyPath, bodyHandler);
    // Short, so that a client that keeps an idle connection does not hold up the destructor long.
    m_pServer->set_keep_alive_timeout(2);
    // Replies go out at once: with Nagle's algorithm a reply written in two pieces waits for the
    // client's delayed acknowledgement, some 40 ms a request.
    m_pServer->set_tcp_nodelay(true);

    m_iPort = m_pServer->bind_to_any_port(m_sAddress);
    if (m_iPort <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    auto listenerDone = std::make_shared<std::atomic<bool>>(false);
    m_listener = std::thread([this, listenerDone] {
        m_pServer->listen_after_bind();
        *listenerDone = true;
    });
    // stop() only takes effect once the accept loop runs.
    while (!m_pServer->is_running()) {
        if (*listenerDone) {
            m_listener.join();
            throw std::runtime_error("fake HTTP server stopped at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace dzrf_test
