// The webhook channel: warnings, overs, releases, reports and errors posted
// to a chat or incident tool beside the mail. Three parts:
//
//  - ParseWebhookSettings: the [System] settings WebhookUrl, WebhookFormat,
//    WebhookEvents and WebhookCaFile as the service uses them (a pure
//    function, so the rules are a table).
//  - FormatWebhookBody: one event's facts to the request body of a format
//    (pure): `json`, one object per event; `slack` and `teams`, a short
//    readable message with the same facts. Every value goes through the
//    JSON library, never into JSON text by concatenation.
//  - WebhookSender: one worker thread that posts the bodies, so a slow or
//    hanging receiver never holds up a check. Bounded queue, retries with
//    backoff for a while, then the event is dropped with one log entry.
//
// The URL's path and query usually are the secret (a Slack or Teams hook
// URL is its own credential): only scheme://host:port is ever logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/LogCode.h"

namespace zentrav::service {

enum class WebhookFormat { Json, Slack, Teams };

enum class WebhookEvent : unsigned {
    Warning = 1U << 0,
    Over = 1U << 1,
    Release = 1U << 2,
    Report = 1U << 3,
    Error = 1U << 4,
};

[[nodiscard]] std::string_view WebhookEventName(WebhookEvent event);

struct WebhookSettings {
    std::string url;  // empty: no webhook
    WebhookFormat format = WebhookFormat::Json;
    unsigned events = 0;  // WebhookEvent bits
    std::string caFile;   // PEM bundle of trusted CAs; empty: the system's store
    // Why the settings cannot be used (logged at start); no webhook then.
    std::string invalid;

    [[nodiscard]] bool Enabled() const { return !url.empty() && invalid.empty(); }
    [[nodiscard]] bool Wants(WebhookEvent event) const {
        return Enabled() && (events & static_cast<unsigned>(event)) != 0;
    }
};

// url: https://..., or http:// to a loopback address (127.0.0.0/8, [::1],
// localhost) only, so nothing leaves the host in the clear. format: json
// (default), slack or teams. events: a comma list of warning, over,
// release, report, error; empty: all of them. Case and spaces around values
// do not matter. Texts as stored in ./data/license.
[[nodiscard]] WebhookSettings ParseWebhookSettings(std::string_view url, std::string_view format,
                                                   std::string_view events, std::string_view caFile);

// scheme://host:port of url: what the log may show of it.
[[nodiscard]] std::string ShownWebhookUrl(std::string_view url);

// The facts of one event, in UTF-8 (convert table cells with EucToUtf8).
// Entry events fill the entry's part; report and error events the message
// (and, for an error about one entry, user and path).
struct WebhookFacts {
    WebhookEvent event = WebhookEvent::Error;
    std::string host;
    std::string time;  // RFC 3339, UTC
    std::string user;
    std::string alias;
    std::string path;
    std::optional<std::uint64_t> sizeBytes;
    std::string size;     // in the entry's unit, as dir_now holds it
    std::string unit;     // "GByte", "MByte", "KByte" or "Byte"
    std::string warning;  // dir_keikoku, in unit
    std::string maximum;  // dir_max, in unit
    std::string state;    // "normal", "warning" or "over"
    std::optional<bool> restricted;
    std::string latestFile;
    std::string message;  // report and error: what happened
};

// RFC 3339 in UTC with whole seconds: "2026-12-14T18:07:03Z".
[[nodiscard]] std::string Rfc3339(std::chrono::system_clock::time_point time);

// The request body (UTF-8 JSON) of facts in format.
[[nodiscard]] std::string FormatWebhookBody(const WebhookFacts& facts, WebhookFormat format);

class WebhookSender {
public:
    struct Limits {
        std::chrono::milliseconds connect{5000};
        std::chrono::milliseconds total{10000};
        std::size_t queue = 100;                       // waiting and in flight
        std::chrono::milliseconds retryFor{600'000};   // after the first attempt
        std::chrono::milliseconds firstBackoff{2000};  // doubled per failure
        std::chrono::milliseconds maxBackoff{60'000};
    };
    using LogSink = std::function<void(LogCode, const std::string&)>;

    // Starts the worker when settings are enabled.
    WebhookSender(WebhookSettings settings, LogSink log);
    WebhookSender(WebhookSettings settings, LogSink log, Limits limits);
    // Stops the worker; an attempt in progress is aborted, waiting events
    // are dropped (like the kept mails, they live in memory only).
    ~WebhookSender();
    WebhookSender(const WebhookSender&) = delete;
    WebhookSender& operator=(const WebhookSender&) = delete;

    [[nodiscard]] const WebhookSettings& Settings() const { return m_settings; }
    [[nodiscard]] bool Wants(WebhookEvent event) const { return m_settings.Wants(event); }

    // Queues the event when the settings ask for it; never blocks on the
    // network. A full queue drops the event (one log entry per overflow,
    // not per event). Events raised while the sender itself logs are
    // ignored, so its own error entries never feed back into it.
    void Post(const WebhookFacts& facts);

    // True on the worker thread and inside Post: a log entry written there
    // must not become an event.
    [[nodiscard]] static bool Quiet();

    // Waits until nothing is queued or in flight, or timeout; for tests and
    // an orderly stop.
    bool Drain(std::chrono::milliseconds timeout);

private:
    struct Pending {
        std::string body;
        std::string event;
        std::chrono::steady_clock::time_point due;
        std::chrono::steady_clock::time_point givenUpAt;
        std::chrono::milliseconds backoff{0};
    };
    void Run();
    // "" when the receiver took it; otherwise why not, and whether trying
    // again can help.
    struct Outcome {
        std::string error;
        bool retry = true;
    };
    Outcome Attempt(const std::string& body);
    void Log(const std::string& text);

    WebhookSettings m_settings;
    LogSink m_log;
    Limits m_limits;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Pending> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    bool m_overflowLogged = false;
    std::atomic<bool> m_aborting{false};  // read by libcurl's progress callback
    std::thread m_worker;
};

}  // namespace zentrav::service
