#include "metrics/MetricsServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/WholeNumber.h"
#include "metrics/Exposition.h"
#include "protocol/AllowList.h"

namespace zentrav::metrics {
namespace {

// httplib's task queue, bounded: a fixed number of workers, and at most
// waiting accepted connections queued for them. When the queue is full the
// accepting thread waits, so further connections stay in the listen
// backlog instead of holding descriptors and memory in the service.
constexpr int kWorkerNice = 10;

class BoundedQueue final : public httplib::TaskQueue {
public:
    // failed: told what a connection's task threw (the library answers
    // requests that throw itself; this is what is left).
    using FailureSink = std::function<void(const std::string& what)>;

    BoundedQueue(int threads, int waiting, FailureSink failed)
        : m_waiting(static_cast<std::size_t>(waiting)), m_failed(std::move(failed)) {
        for (int i = 0; i < threads; ++i) m_workers.emplace_back([this] { Work(); });
    }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(m_lock);
        // Every accepted connection must run: its task owns the socket.
        m_room.wait(lock, [this] { return m_tasks.size() < m_waiting || m_shutdown; });
        m_tasks.push_back(std::move(fn));
        m_ready.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(m_lock);
            m_shutdown = true;
        }
        m_ready.notify_all();
        m_room.notify_all();
        for (std::thread& worker : m_workers) worker.join();
    }

private:
    void Work() {
        // Scrapes yield the processor to the tick when both want it.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_lock);
                m_ready.wait(lock, [this] { return !m_tasks.empty() || m_shutdown; });
                if (m_tasks.empty()) return;  // shut down, nothing left
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            m_room.notify_one();
            // A task that throws must not end the worker (the library
            // closes the connection); it is logged.
            try {
                task();
            } catch (const std::exception& e) {
                m_failed(e.what());
            } catch (...) {
                m_failed("unknown exception");
            }
        }
    }

    std::size_t m_waiting;
    FailureSink m_failed;
    std::mutex m_lock;
    std::condition_variable m_ready, m_room;
    std::deque<std::function<void()>> m_tasks;
    bool m_shutdown = false;
    std::vector<std::thread> m_workers;
};

template <class Rep, class Period>
std::pair<time_t, time_t> SecondsAndMicros(std::chrono::duration<Rep, Period> d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return {static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000)};
}

// Lets one log entry of a kind through a minute and counts the ones held
// back; thread-safe.
class MinuteThrottle {
public:
    // Nothing when this entry is held back; otherwise the text to append to
    // it (empty, or how many were held back since the last one).
    std::optional<std::string> Pass() {
        std::lock_guard guard(m_lock);
        const auto now = std::chrono::steady_clock::now();
        if (m_logged && now - m_last < std::chrono::minutes(1)) {
            ++m_skipped;
            return std::nullopt;
        }
        std::string heldBack;
        if (m_skipped > 0)
            heldBack = "\n(" + std::to_string(m_skipped) + " more in the last minute not logged)";
        m_logged = true;
        m_last = now;
        m_skipped = 0;
        return heldBack;
    }

private:
    std::mutex m_lock;
    bool m_logged = false;
    std::chrono::steady_clock::time_point m_last{};
    long m_skipped = 0;
};

}  // namespace

Result<ListenAddress> ParseListenAddress(std::string_view setting) {
    while (!setting.empty() && setting.front() == ' ') setting.remove_prefix(1);
    while (!setting.empty() && setting.back() == ' ') setting.remove_suffix(1);
    const auto colon = setting.rfind(':');
    const std::string why = "MetricsListen \"" + std::string(setting) +
                            "\" is not an IPv4 address and a port, such as 127.0.0.1:9406";
    if (colon == std::string_view::npos) return Failure(why);
    std::uint32_t address = 0;
    if (!protocol::ParseIPv4(setting.substr(0, colon), address)) return Failure(why);
    const auto port = ParseWholeNumber(setting.substr(colon + 1),
                                       WholeNumberRule{WholeNumberRule::Blanks::Refused, false, 0, 65535});
    if (!port) return Failure(why);
    return ListenAddress{std::string(setting.substr(0, colon)), static_cast<int>(*port)};
}

struct MetricsServer::Impl {
    const SnapshotPublisher& publisher;
    const ServiceCounters& counters;
    Options options;
    protocol::AllowList allow;
    httplib::Server http;
    std::thread thread;
    int port = 0;

    // The entry families of the current snapshot, rendered by the first
    // scrape after a tick and reused until the next: a scraper that asks
    // often costs a copy, not a rendering.
    std::mutex cacheLock;
    std::shared_ptr<const MetricsSnapshot> cachedSnapshot;
    std::shared_ptr<const std::string> cachedEntries;

    std::shared_ptr<const std::string> EntryText(const std::shared_ptr<const MetricsSnapshot>& snapshot) {
        std::lock_guard guard(cacheLock);
        if (snapshot != cachedSnapshot || !cachedEntries) {
            auto text = std::make_shared<std::string>();
            RenderEntryFamilies(snapshot.get(), *text);
            cachedEntries = std::move(text);
            cachedSnapshot = snapshot;
        }
        return cachedEntries;
    }

    // Workers log refusals and failed requests: anyone can send requests,
    // so each kind is logged at most once a minute.
    MinuteThrottle refusals;
    MinuteThrottle failures;

    Impl(const SnapshotPublisher& p, const ServiceCounters& c, Options o)
        : publisher(p), counters(c), options(std::move(o)), allow(options.allowFrom) {}

    void Log(LogCode code, const std::string& detail) const {
        if (options.log) options.log(code, detail);
    }

    // The server thread's entry: nothing may escape it, or the whole
    // service ends. After a failure the metrics port is no longer served
    // until the service restarts; the log says why.
    std::atomic<bool> listenEnded{false};
    void Listen() {
        std::string what;
        try {
            http.listen_after_bind();
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "unknown exception";
        }
        if (!what.empty()) {
            try {
                Log(LogCode::SystemError, "MetricsServer.\n" + what + "; the metrics port is closed");
            } catch (...) {
                // The log failed too: there is nowhere left to report it.
            }
        }
        listenEnded = true;
    }

    void LogRefused(const std::string& peer) {
        const std::optional<std::string> heldBack = refusals.Pass();
        if (!heldBack) return;
        Log(LogCode::RemoteSessionFailed,
            "MetricsServer.\nrequest from " + peer + " refused: not in AllowFrom" + *heldBack);
    }

    // A request whose handling threw: logged, and answered with a plain 500
    // (the library's own answer would carry the exception's text). Nothing
    // of it may escape: the log itself may be what failed.
    void RequestFailed(httplib::Response& response, const std::exception_ptr& failure) {
        response.status = 500;
        response.headers.clear();
        response.set_header("Connection", "close");
        response.set_content("internal error\n", "text/plain");
        std::string what = "unknown exception";
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        LogFailure(what);
    }

    // Nothing may escape this: it runs where an exception already failed
    // the work, and the log itself may be what failed.
    void LogFailure(const std::string& what) noexcept {
        try {
            const std::optional<std::string> heldBack = failures.Pass();
            if (heldBack) Log(LogCode::SystemError, "MetricsServer.\n" + what + *heldBack);
        } catch (...) {
            // The log failed too: there is nowhere left to report it.
        }
    }

    void SetUp() {
        const int threads = options.threads, waiting = options.waitingConnections;
        http.new_task_queue = [this, threads, waiting] {
            if (options.creatingWorkers) options.creatingWorkers();
            return new BoundedQueue(threads, waiting, [this](const std::string& what) { LogFailure(what); });
        };
        const auto [readS, readUs] = SecondsAndMicros(options.readTimeout);
        const auto [writeS, writeUs] = SecondsAndMicros(options.writeTimeout);
        http.set_read_timeout(readS, readUs);
        http.set_write_timeout(writeS, writeUs);
        http.set_keep_alive_timeout(std::max<time_t>(1, readS));
        http.set_keep_alive_max_count(16);
        http.set_payload_max_length(4096);
        http.set_socket_options([](int fd) {
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // no command the service starts inherits the port
        });

        http.set_exception_handler([this](const httplib::Request&, httplib::Response& response,
                                          std::exception_ptr failure) { RequestFailed(response, failure); });
        http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            if (allow.Allows(request.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
            LogRefused(request.remote_addr);
            response.status = 403;
            response.set_header("Connection", "close");
            response.set_content("forbidden\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        http.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
            const std::shared_ptr<const std::string> entries = EntryText(publisher.Current());
            ExpositionInput input;
            input.counters = counters.Read();
            input.process = ReadProcessFigures();
            input.version = options.version;
            std::string body;
            body.reserve(entries->size() + 8192);
            body += *entries;
            RenderServiceFamilies(input, body);
            response.set_content(std::move(body), std::string(ExpositionContentType).c_str());
        });
        http.Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
            const auto since = std::chrono::steady_clock::now() - publisher.LastTick();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
            if (since <= 2 * options.tickInterval) {
                response.set_content("ok\n", "text/plain");
            } else {
                response.status = 503;
                response.set_content("tick late: the last tick ended " + std::to_string(seconds) + " s ago\n",
                                     "text/plain");
            }
        });
    }
};

MetricsServer::MetricsServer(const SnapshotPublisher& publisher, const ServiceCounters& counters,
                             Options options)
    : m_impl(std::make_unique<Impl>(publisher, counters, std::move(options))) {}

MetricsServer::~MetricsServer() { Stop(); }

Status MetricsServer::Start() {
    Impl& d = *m_impl;
    if (d.thread.joinable()) return {};
    d.SetUp();
    const ListenAddress& at = d.options.address;
    if (at.port == 0) {
        d.port = d.http.bind_to_any_port(at.host);
        if (d.port <= 0)
            return Failure("cannot listen for metrics on " + at.host + ": " + std::strerror(errno));
    } else {
        if (!d.http.bind_to_port(at.host, at.port))
            return Failure("cannot listen for metrics on " + at.host + ":" + std::to_string(at.port) + ": " +
                           std::strerror(errno));
        d.port = at.port;
    }
    for (const std::string& bad : d.allow.BadEntries())
        d.Log(LogCode::RemoteSessionFailed,
              "MetricsServer.\nAllowFrom entry \"" + bad + "\" is not an IPv4 address or range; ignored.");
    d.listenEnded = false;
    d.thread = std::thread([&d] { d.Listen(); });
    // stop() does nothing before the loop runs; wait for it so a Stop right
    // after Start cannot miss it (or for the thread to have failed).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d.http.is_running() && !d.listenEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

void MetricsServer::Stop() {
    Impl& d = *m_impl;
    if (!d.thread.joinable()) return;
    d.http.stop();
    d.thread.join();
}

int MetricsServer::Port() const { return m_impl->port; }

}  // namespace zentrav::metrics
