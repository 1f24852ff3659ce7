/*
 * Turns quota events into webhook POST bodies and delivers them from one worker thread; a body is
 * plain JSON, a single Slack-style text or a Teams Adaptive Card message. ParseWebhookSettings
 * checks the format, the event list and the URL, the last through libcurl's own parser.
 * WebhookSender::Post formats each body on the caller's thread and queues it. Run sends the
 * earliest-due entry through Attempt with the lock released, and requeues retryable failures with
 * doubling backoff until a deadline. A thread-local quiet flag stops events raised during posting,
 * and the worker's own log entries, from being posted again.
 */
#include "notify/Webhook.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/RecordTable.h"  // TrimSpaces

namespace zentrav::service {

namespace {

using Json = nlohmann::json;

// Runs curl_global_init once per process; every path that creates a libcurl handle calls this
// first, and its result is not checked.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Trims spaces and lowercases ASCII letters only, so " JSON " becomes "json" while bytes above 127
// stay as they are.
std::string Lower(std::string_view text) {
    std::string out = TrimSpaces(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

struct UrlParts {
    std::string scheme, host, port;
};

// The URL as libcurl reads it, so the check and the request agree.
std::optional<UrlParts> SplitUrl(std::string_view url) {
    // Any part libcurl cannot parse or report makes the whole result empty. Because of
    // CURLU_DEFAULT_PORT, an https URL without a port comes back with port "443".
    GlobalInit();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr)
            return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return UrlParts{Lower(*scheme), Lower(*host), *port};
}

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 as a dotted quad.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

// Each value is ORed into settings.events as a bit.
constexpr std::pair<std::string_view, WebhookEvent> EventNames[] = {
    {"warning", WebhookEvent::Warning}, {"over", WebhookEvent::Over},   {"release", WebhookEvent::Release},
    {"report", WebhookEvent::Report},   {"error", WebhookEvent::Error},
};

// Slack reads <, > and & in text as link and mention syntax.
std::string SlackEscaped(std::string_view text) {
    // Each byte is replaced on its own, so an existing "&lt;" becomes "&amp;lt;".
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// With user "u", no alias, size "12", maximum "20" and unit "MB", a warning reads "u is above the
// warning size: 12 MB of 20 MB". An error event, or a value outside the switch, gives "Error".
std::string Headline(const WebhookFacts& f) {
    const std::string who = f.alias.empty() ? f.user : f.user + " (" + f.alias + ")";
    const std::string amount = f.size + " " + f.unit;
    switch (f.event) {
        case WebhookEvent::Warning:
            return who + " is above the warning size: " + amount + " of " + f.maximum + " " + f.unit;
        case WebhookEvent::Over:
            return who + " is over the maximum: " + amount + " of " + f.maximum + " " + f.unit +
                   (f.restricted.value_or(false) ? ", writing is restricted" : "");
        case WebhookEvent::Release:
            return who + " is back under the maximum: " + amount + " of " + f.maximum + " " + f.unit;
        case WebhookEvent::Report:
            return "Usage report";
        case WebhookEvent::Error:
            break;
    }
    return "Error";
}

// Label and value of the facts an event has, in the readable formats' order.
std::vector<std::pair<std::string, std::string>> FactLines(const WebhookFacts& f) {
    // Empty values are left out, so a report or error event shows only what it has.
    std::vector<std::pair<std::string, std::string>> lines;
    auto add = [&](std::string label, const std::string& value) {
        if (!value.empty()) lines.emplace_back(std::move(label), value);
    };
    add("Host", f.host);
    add("User", f.user);
    add("Alias", f.alias);
    add("Path", f.path);
    // The unit is added only when the number is there; otherwise " MB" alone would pass as a
    // value.
    if (!f.size.empty()) add("Size", f.size + " " + f.unit);
    if (f.sizeBytes) add("Bytes", std::to_string(*f.sizeBytes));
    if (!f.warning.empty()) add("Warning", f.warning + " " + f.unit);
    if (!f.maximum.empty()) add("Maximum", f.maximum + " " + f.unit);
    add("State", f.state);
    if (f.restricted) add("Restricted", *f.restricted ? "yes" : "no");
    add("Latest file", f.latestFile);
    add("Message", f.message);
    add("Time", f.time);
    return lines;
}

// Entry events always carry every key, with 0 and false when bytes or restriction are unset, so
// receivers see one shape. Report and error events add user and path only when set.
Json JsonObject(const WebhookFacts& f) {
    Json out = Json::object();
    out["event"] = std::string(WebhookEventName(f.event));
    out["host"] = f.host;
    out["time"] = f.time;
    const bool aboutEntry =
        f.event == WebhookEvent::Warning || f.event == WebhookEvent::Over || f.event == WebhookEvent::Release;
    if (aboutEntry || !f.user.empty()) out["user"] = f.user;
    if (aboutEntry) out["alias"] = f.alias;
    if (aboutEntry || !f.path.empty()) out["path"] = f.path;
    if (aboutEntry) {
        out["size_bytes"] = f.sizeBytes.value_or(0);
        out["size"] = f.size;
        out["unit"] = f.unit;
        out["warning"] = f.warning;
        out["maximum"] = f.maximum;
        out["state"] = f.state;
        out["restricted"] = f.restricted.value_or(false);
        out["latest_file"] = f.latestFile;
    }
    if (!f.message.empty()) out["message"] = f.message;
    return out;
}

// Compact output with ensure_ascii off keeps UTF-8 as raw bytes. The replace handler writes U+FFFD
// for invalid sequences, where the default handler would throw.
std::string Dump(const Json& json) {
    // Table cells that were not valid EUC-JP come out of the conversion as
    // they are; replacing them beats refusing the whole event.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Reports every byte as taken; returning less would make libcurl fail the transfer.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Per thread: set while Post runs on the caller's thread and for the worker's whole life, so
// events raised inside either are not posted.
thread_local bool quiet = false;

struct QuietScope {
    bool was = quiet;
    QuietScope() { quiet = true; }
    ~QuietScope() { quiet = was; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
};

}  // namespace

std::string_view WebhookEventName(WebhookEvent event) {
    for (const auto& [name, value] : EventNames)
        if (value == event) return name;
    return "error";
}

WebhookSettings ParseWebhookSettings(std::string_view url, std::string_view format, std::string_view events,
                                     std::string_view caFile) {
    WebhookSettings settings;
    settings.url = TrimSpaces(url);
    settings.caFile = TrimSpaces(caFile);
    // An empty URL returns before any check, so it is never reported as invalid.
    if (settings.url.empty()) return settings;
    const std::string shown = ShownWebhookUrl(settings.url);

    const std::string formatText = Lower(format);
    if (formatText.empty() || formatText == "json")
        settings.format = WebhookFormat::Json;
    else if (formatText == "slack")
        settings.format = WebhookFormat::Slack;
    else if (formatText == "teams")
        settings.format = WebhookFormat::Teams;
    else
        settings.invalid = "WebhookFormat=" + std::string(format) + " is none of json, slack, teams";

    const std::string eventText = Lower(events);
    // An empty list selects all five events.
    if (eventText.empty()) {
        for (const auto& [name, value] : EventNames) settings.events |= static_cast<unsigned>(value);
    }
    std::size_t start = 0;
    // Mapping npos to the end and letting start reach the size handles the last piece. "warning,
    // ,over" yields "warning", an empty name that is skipped, and "over"; only the first unknown
    // name is reported.
    while (!eventText.empty() && start <= eventText.size()) {
        const std::size_t comma = std::min(eventText.find(',', start), eventText.size());
        const std::string name = TrimSpaces(std::string_view(eventText).substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) continue;
        const auto* found = std::find_if(std::begin(EventNames), std::end(EventNames),
                                         [&](const auto& known) { return known.first == name; });
        if (found == std::end(EventNames)) {
            if (settings.invalid.empty())
                settings.invalid =
                    "WebhookEvents: " + name + " is none of warning, over, release, report, error";
            continue;
        }
        settings.events |= static_cast<unsigned>(found->second);
    }

    // A URL problem replaces any message set by the format or event checks.
    const std::optional<UrlParts> parts = SplitUrl(settings.url);
    // Plain http passes only toward a loopback host; any scheme other than http or https fails.
    if (!parts)
        settings.invalid = "WebhookUrl is not a URL";
    else if (parts->scheme == "http" ? !IsLoopbackHost(parts->host) : parts->scheme != "https")
        settings.invalid = "WebhookUrl " + shown + " must be https (http only to a loopback address)";
    return settings;
}

// Only scheme, host and port are shown; path, query and user info never reach the text.
std::string ShownWebhookUrl(std::string_view url) {
    const std::optional<UrlParts> parts = SplitUrl(url);
    if (!parts) return "(not a URL)";
    return parts->scheme + "://" + parts->host + ":" + parts->port;
}

// UTC to the whole second with a trailing Z; fractions are dropped, and the 20-byte result fits
// the buffer.
std::string Rfc3339(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Json and Slack return from the switch; Teams, and any other value, reach the Adaptive Card
// below.
std::string FormatWebhookBody(const WebhookFacts& facts, WebhookFormat format) {
    switch (format) {
        case WebhookFormat::Json:
            return Dump(JsonObject(facts));
        case WebhookFormat::Slack: {
            // Slack's incoming webhooks, and Mattermost's and Rocket.Chat's
            // that accept the same payload: one text, the facts as lines.
            std::string text = "*" + SlackEscaped(Headline(facts)) + "*";
            // Labels are fixed ASCII and are not escaped; values and the bold headline are.
            for (const auto& [label, value] : FactLines(facts))
                text += "\n" + label + ": " + SlackEscaped(value);
            return Dump(Json{{"text", text}});
        }
        case WebhookFormat::Teams:
            break;
    }
    // A Teams workflow ("when a webhook request is received") posts the
    // Adaptive Card of the message's attachment.
    Json factSet = Json::array();
    for (const auto& [label, value] : FactLines(facts))
        factSet.push_back({{"title", label}, {"value", value}});
    Json card = {
        {"$schema", "http://adaptivecards.io/schemas/adaptive-card.json"},
        {"type", "AdaptiveCard"},
        {"version", "1.4"},
        {"body",
         Json::array(
             {Json{{"type", "TextBlock"}, {"text", Headline(facts)}, {"weight", "Bolder"}, {"wrap", true}},
              Json{{"type", "FactSet"}, {"facts", factSet}}})},
    };
    Json message = {
        {"type", "message"},
        {"attachments", Json::array({Json{{"contentType", "application/vnd.microsoft.card.adaptive"},
                                          {"contentUrl", nullptr},
                                          {"content", card}}})},
    };
    return Dump(message);
}

WebhookSender::WebhookSender(WebhookSettings settings, LogSink log)
    : WebhookSender(std::move(settings), std::move(log), Limits{}) {}

WebhookSender::WebhookSender(WebhookSettings settings, LogSink log, Limits limits)
    : m_settings(std::move(settings)), m_log(std::move(log)), m_limits(limits) {
    // The worker starts only when the settings are enabled, after every member it uses is
    // initialised.
    if (m_settings.Enabled()) m_worker = std::thread([this] { Run(); });
}

// m_stop is set under the lock so the worker's wait predicates see it, and m_aborting makes the
// progress callback end a transfer in flight. Events still queued are not sent.
WebhookSender::~WebhookSender() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_aborting = true;
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

bool WebhookSender::Quiet() { return quiet; }

void WebhookSender::Log(const std::string& text) {
    if (m_log) m_log(LogCode::SystemError, "Webhook.\n" + text);
}

void WebhookSender::Post(const WebhookFacts& facts) {
    // The body is formatted before the lock is taken. The quiet check and QuietScope stop events
    // raised during this call, such as from Log, from being posted again on this thread.
    if (quiet || !Wants(facts.event)) return;
    const QuietScope scope;
    Pending pending;
    pending.body = FormatWebhookBody(facts, m_settings.format);
    pending.event = std::string(WebhookEventName(facts.event));
    pending.due = std::chrono::steady_clock::now();
    pending.givenUpAt = pending.due + m_limits.retryFor;
    pending.backoff = m_limits.firstBackoff;
    bool logOverflow = false;
    {
        std::lock_guard lock(m_lock);
        if (m_stop) return;
        // The attempt in flight counts against the limit: with a limit of 3, two waiting events
        // plus one being sent refuse the next. The overflow is logged once, until a delivery
        // succeeds.
        if (m_queue.size() + (m_busy ? 1 : 0) >= m_limits.queue) {
            logOverflow = !m_overflowLogged;
            m_overflowLogged = true;
        } else {
            m_queue.push_back(std::move(pending));
        }
    }
    if (logOverflow)
        Log(ShownWebhookUrl(m_settings.url) + ": " + std::to_string(m_limits.queue) +
            " events wait already; new ones are dropped until the receiver catches up");
    m_wake.notify_one();
}

// True once nothing is queued or in flight, waiting at most timeout; Run signals m_idle when it
// goes idle and when it exits.
bool WebhookSender::Drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_lock);
    return m_idle.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_busy; });
}

void WebhookSender::Run() {
    quiet = true;  // the sender's own log entries are no events
    std::unique_lock lock(m_lock);
    // Each pass sends at most one event. The lock is dropped around Attempt, so a slow receiver
    // does not hold up Post.
    while (!m_stop) {
        if (m_queue.empty()) {
            m_idle.notify_all();
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            continue;
        }
        // The next due event; a waiting retry does not hold up newer ones.
        auto next = std::min_element(m_queue.begin(), m_queue.end(),
                                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
        if (next->due > std::chrono::steady_clock::now()) {
            const auto due = next->due;
            // Wakes early on stop, or when an event due earlier arrives, such as a fresh Post due
            // now.
            m_wake.wait_until(lock, due, [this, due] {
                return m_stop || std::any_of(m_queue.begin(), m_queue.end(),
                                             [due](const Pending& p) { return p.due < due; });
            });
            continue;
        }
        Pending pending = std::move(*next);
        m_queue.erase(next);
        m_busy = true;
        lock.unlock();
        const Outcome outcome = Attempt(pending.body);
        const auto now = std::chrono::steady_clock::now();
        std::string dropped;
        if (!outcome.error.empty()) {
            // With firstBackoff 1 s and maxBackoff 4 s, retries wait 1, 2, 4 and 4 s until the
            // next try would fall after givenUpAt. A refused request is dropped at once.
            if (!outcome.retry || now + pending.backoff > pending.givenUpAt) {
                dropped = outcome.error;
            } else {
                pending.due = now + pending.backoff;
                pending.backoff = std::min(pending.backoff * 2, m_limits.maxBackoff);
            }
        }
        if (!dropped.empty() && !m_aborting)
            Log(ShownWebhookUrl(m_settings.url) + ": the " + pending.event + " event is dropped: " + dropped);
        lock.lock();
        m_busy = false;
        // A success re-arms the one-time overflow message.
        if (outcome.error.empty()) m_overflowLogged = false;
        if (!outcome.error.empty() && dropped.empty()) m_queue.push_back(std::move(pending));
    }
    m_idle.notify_all();
}

WebhookSender::Outcome WebhookSender::Attempt(const std::string& body) {
    GlobalInit();
    // Each attempt uses a fresh easy handle. libcurl does not copy POSTFIELDS, so body must
    // outlive curl_easy_perform; it does, as the caller's reference.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return {"libcurl could not start", true};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"), &curl_slist_free_all);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, m_settings.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect would resend the event elsewhere
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, m_settings.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_limits.total.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardBody);
    // Stopping the service must not wait for a receiver that hangs.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    // The callback returns 1 once m_aborting is set, which makes curl_easy_perform return
    // CURLE_ABORTED_BY_CALLBACK.
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &m_aborting);
    curl_easy_setopt(
        handle, CURLOPT_XFERINFOFUNCTION,
        +[](void* aborting, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            return static_cast<std::atomic<bool>*>(aborting)->load() ? 1 : 0;
        });
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        // libcurl's texts name the host, never the path or query.
        std::string text = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        return {text, true};
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 301 ends here as "HTTP status 301" without retry, as does a
    // 404; a 503 is retried.
    if (status >= 200 && status < 300) return {};
    // A request the receiver refuses as such is refused again; busy or
    // broken receivers get the retries.
    const bool retry = status >= 500 || status == 408 || status == 429;
    return {"HTTP status " + std::to_string(status), retry};
}

}  // namespace zentrav::service
