/*
 * Runs each admin request as its own TCP exchange with the service. Every public method builds a
 * burst of protected lines with JoinLine and ProtectLine and hands it to a temporary Exchange.
 * Exchange::Run connects, sends the burst and feeds each decrypted reply line to a lambda. The
 * lambda fills the method's result and returns true once it sees the request's end line, and
 * Finish records status and error on the way out. Cancel sets the shared flag and signals the
 * waker so any poll in Run or WaitFor wakes at once. Nothing here clears the flag, so each
 * exchange started after Cancel ends as Cancelled immediately.
 */
#include "protocol/AdminClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/UniqueFd.h"
#include "protocol/AllowList.h"
#include "protocol/CommaText.h"
#include "protocol/Net.h"
#include "protocol/Protocol.h"

namespace zentrav::protocol {

// Wraps the waker behind a pointer held by the class; every exchange polls its read end next to
// the socket, and Cancel writes to it.
struct AdminClient::CancelPipe {
    net::Waker waker;
};

namespace {

// Called for every reply line that decrypted; returns true once the
// exchange's end line has been handled.
using LineHandler = std::function<bool(const Line&)>;

// Reads the integer after the first bar of a payload, for start and count lines: "R start|42"
// gives 42, and "R end|7x" gives 7 because strtol stops at the first non-digit. No bar, or no
// digits after it as in "R end|", gives -1.
int CountAfterBar(std::string_view payload) {
    const auto bar = payload.find('|');
    if (bar == std::string_view::npos) return -1;
    const std::string digits(payload.substr(bar + 1));
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str()) return -1;
    return static_cast<int>(value);
}

}  // namespace

// One connection: connect, send the whole request burst, read until the
// handler reports the end line.
class AdminClient::Exchange {
public:
    // Holds references only, so the options, flag and waker must outlive the Exchange; each
    // AdminClient method builds one as a temporary for a single Run.
    Exchange(const ClientOptions& options, const std::atomic<bool>& cancelled, const net::Waker& waker)
        : m_options(options), m_cancelled(cancelled), m_waker(waker) {}

    void Run(std::string output, const LineHandler& handler, ExchangeResult& result) {
        // One deadline covers resolving, connecting, sending and reading, so a slow connect leaves
        // less time for the reply.
        const auto deadline = net::Clock::now() + m_options.timeLimit;
        if (m_cancelled) return Finish(result, ExchangeStatus::Cancelled, "cancelled");
        const Result<std::uint32_t> address = net::Resolve(m_options.server);
        if (!address.ok()) return Finish(result, ExchangeStatus::ConnectFailed, address.error());
        const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) return Finish(result, ExchangeStatus::Failed, net::ErrorText(errno));
        // A close resets the connection instead of lingering in TIME_WAIT;
        // the client only closes once it has what it waited for, or gave up.
        const linger noLinger{1, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);

        const sockaddr_in target = net::MakeAddress(address.value(), m_options.port);
        // The socket is non-blocking, so connect normally fails with EINPROGRESS; only other
        // errors end the exchange here.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
            errno != EINPROGRESS) {
            return Finish(result, ExchangeStatus::ConnectFailed, net::ErrorText(errno));
        }
        switch (WaitFor(fd.get(), POLLOUT, deadline)) {
            case Wait::Ready:
                break;
            case Wait::Cancelled:
                return Finish(result, ExchangeStatus::Cancelled, "cancelled");
            case Wait::Timeout:
                return Finish(result, ExchangeStatus::ConnectFailed, "connection timed out");
        }
        // Writability alone does not mean success: SO_ERROR carries the real outcome of the
        // pending connect, such as a refused connection.
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) return Finish(result, ExchangeStatus::ConnectFailed, net::ErrorText(soError));
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
            result.peerAddress = FormatIPv4(net::AddressOf(peer));
        }

        LineSplitter splitter(m_options.maxLineBytes);
        std::vector<std::string> lines;
        std::size_t sent = 0;
        std::vector<char> buffer(64 * 1024);
        while (true) {
            // POLLOUT is asked for only while part of the burst is unsent; reading while still
            // sending lets the service answer early without both sides stalling on full buffers.
            pollfd fds[2] = {{fd.get(), static_cast<short>(POLLIN | (sent < output.size() ? POLLOUT : 0)), 0},
                             {m_waker.ReadFd(), POLLIN, 0}};
            const int left = net::MillisLeft(deadline);
            if (left == 0) return Finish(result, ExchangeStatus::TimedOut, "time limit passed");
            const int rc = ::poll(fds, 2, left);
            if (rc < 0 && errno != EINTR)
                return Finish(result, ExchangeStatus::Failed, net::ErrorText(errno));
            // The flag is checked after every poll, whether the wake came from the socket, the
            // waker, a timeout or EINTR; timeouts and EINTR then loop back to the deadline check.
            if (m_cancelled) return Finish(result, ExchangeStatus::Cancelled, "cancelled");
            if (rc <= 0) continue;
            if ((fds[0].revents & POLLOUT) && sent < output.size()) {
                // MSG_NOSIGNAL turns a write to a closed connection into EPIPE rather than a
                // SIGPIPE for the process.
                const ssize_t n = ::send(fd.get(), output.data() + sent, output.size() - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    // Frees the burst's memory once all of it is sent; sent then exceeds the empty
                    // size, so the send branch and POLLOUT stay off.
                    if (sent == output.size()) std::string().swap(output);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return Finish(result,
                                  errno == EPIPE || errno == ECONNRESET ? ExchangeStatus::Closed
                                                                        : ExchangeStatus::Failed,
                                  net::ErrorText(errno));
                }
            }
            // Hang-up and error events also go to recv so that it reports either end of stream or
            // the socket error.
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
                // A close before the handler saw its end line is reported as Closed, not Complete.
                if (n == 0) return Finish(result, ExchangeStatus::Closed, "connection closed by the service");
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR) continue;
                    return Finish(result,
                                  errno == ECONNRESET ? ExchangeStatus::Closed : ExchangeStatus::Failed,
                                  net::ErrorText(errno));
                }
                lines.clear();
                const bool fits =
                    splitter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines);
                for (const std::string& received : lines) {
                    // Lines that do not decode come back empty and are skipped rather than failing
                    // the exchange.
                    const std::string text = UnprotectLine(received);
                    if (text.empty()) continue;
                    const Line line = SplitLine(text);
                    // Every line carrying a host name overwrites the recorded one, so the last
                    // such line wins.
                    if (line.hostName.size() > 0) result.peerHostName = line.hostName;
                    if (handler(line)) return Finish(result, ExchangeStatus::Complete, {});
                }
                // Lines completed before an overlong one are still handled above, so an end line
                // that arrived in time wins over the length failure.
                if (!fits) return Finish(result, ExchangeStatus::Failed, "reply line too long");
            }
        }
    }

private:
    enum class Wait { Ready, Timeout, Cancelled };

    // Returns Ready only when the socket reports some event, including error or hang-up; timeouts
    // and EINTR loop until the deadline or the cancel flag.
    Wait WaitFor(int fd, short events, net::Clock::time_point deadline) const {
        while (true) {
            pollfd fds[2] = {{fd, events, 0}, {m_waker.ReadFd(), POLLIN, 0}};
            const int left = net::MillisLeft(deadline);
            if (left == 0) return Wait::Timeout;
            const int rc = ::poll(fds, 2, left);
            if (m_cancelled) return Wait::Cancelled;
            if (rc > 0 && fds[0].revents != 0) return Wait::Ready;
        }
    }

    static void Finish(ExchangeResult& result, ExchangeStatus status, std::string error) {
        result.status = status;
        result.error = std::move(error);
    }

    const ClientOptions& m_options;
    const std::atomic<bool>& m_cancelled;
    const net::Waker& m_waker;
};

AdminClient::AdminClient(ClientOptions options)
    : m_options(std::move(options)), m_cancelPipe(std::make_unique<CancelPipe>()) {}

AdminClient::~AdminClient() = default;

void AdminClient::Cancel() {
    m_cancelled = true;
    m_cancelPipe->waker.Signal();
}

VersionResult AdminClient::ReadVersion() {
    VersionResult result;
    const std::string output = ProtectLine(JoinLine(m_options.ownHostName, req::ReadVer));
    const std::string end = EndMarker(req::ReadVer);
    Exchange(m_options, m_cancelled, m_cancelPipe->waker)
        .Run(
            output,
            [&](const Line& line) {
                // Lines for other requests are ignored; each version line overwrites the last, so
                // the final one before the end line is kept, with versionText taken from its first
                // cell.
                if (line.request != req::ReadVer) return false;
                if (line.payload == end) return true;
                result.versionPayload = line.payload;
                const auto cells = ParseCommaText(line.payload);
                result.versionText = cells.empty() ? std::string() : cells.front();
                return false;
            },
            result);
    return result;
}

HistoryResult AdminClient::ReadHistory(const std::string& path, const std::string& user, std::int64_t since) {
    HistoryResult result;
    // The three arguments travel as one comma-text payload, with since written in decimal.
    const std::string output = ProtectLine(JoinLine(m_options.ownHostName, req::ReadHistory,
                                                    EncodeCommaText({path, user, std::to_string(since)})));
    const std::string end = EndMarker(req::ReadHistory);
    Exchange(m_options, m_cancelled, m_cancelPipe->waker)
        .Run(
            output,
            [&](const Line& line) {
                if (line.request != req::ReadHistory) return false;
                if (line.payload == end) return true;
                const auto cells = ParseCommaText(line.payload);
                // Rows with fewer than five cells are skipped and extra cells ignored; a
                // non-numeric cell reads as 0. "60,2048,4096,8192,1" gives time 60, bytes 2048,
                // warning 4096, maximum 8192 and state 1.
                if (cells.size() < 5) return false;
                HistoryPoint point;
                const auto number = [](const std::string& text) -> std::int64_t {
                    return std::strtoll(text.c_str(), nullptr, 10);
                };
                point.time = number(cells[0]);
                point.bytes = number(cells[1]);
                point.warningBytes = number(cells[2]);
                point.maximumBytes = number(cells[3]);
                point.state = static_cast<int>(number(cells[4]));
                result.points.push_back(point);
                return false;
            },
            result);
    return result;
}

ReadResult AdminClient::ReadTable(TableKind kind, RecordTable& table) {
    ReadResult result;
    const std::string_view request = kind == TableKind::User ? req::ReadUser : req::ReadMsg;
    const std::string output = ProtectLine(JoinLine(m_options.ownHostName, request));
    const std::string end = EndMarker(request);
    // The start line exactly ("read user start|N"): a record whose cells
    // hold a "|" is still a record.
    const std::string startPrefix = StartMarker(request) + "|";
    const bool windows = m_options.windowsPeer;
    Exchange(m_options, m_cancelled, m_cancelPipe->waker)
        .Run(
            output,
            [&](const Line& line) {
                if (line.request != request) return false;
                if (line.payload == end) return true;
                if (line.payload.starts_with(startPrefix)) {
                    // announced keeps the count given on the start line, or -1 when none follows
                    // the bar; received counts the records actually stored.
                    result.announced = CountAfterBar(line.payload);
                    return false;
                }
                // Records are converted from the Windows form first when the peer is flagged so;
                // each one appends a row, so rows already in the table stay ahead of the new ones.
                const auto cells = ParseCommaText(windows ? FromWindowsRecord(line.payload) : line.payload);
                table.AppendRow();
                StoreCells(table, cells);
                ++result.received;
                return false;
            },
            result);
    // Message tables are sorted only after a complete read, so a partial table keeps arrival
    // order.
    if (result.Complete() && kind == TableKind::Msg) table.SortBy(fields::msg::MessageSet, true);
    return result;
}

ExchangeResult AdminClient::ReadEnv(RecordTable& env) {
    ExchangeResult result;
    const std::string output = ProtectLine(JoinLine(m_options.ownHostName, req::ReadEnv));
    const std::string end = EndMarker(req::ReadEnv);
    Exchange(m_options, m_cancelled, m_cancelPipe->waker)
        .Run(
            output,
            [&](const Line& line) {
                if (line.request != req::ReadEnv) return false;
                if (line.payload == end) return true;
                // The environment is one row: the first data line creates it in an empty table,
                // and a cursor at row 0 is moved to the first row. Every further line stores its
                // cells into that same row, overwriting field by field.
                if (env.RowCount() == 0) {
                    env.AppendRow();
                } else if (env.CurrentRowNumber() == 0) {
                    env.First();
                }
                StoreCells(env, ParseCommaText(line.payload));
                return false;
            },
            result);
    return result;
}

WriteResult AdminClient::WriteTable(TableKind kind, const RecordTable& table) {
    WriteResult result;
    const std::string_view request = kind == TableKind::User ? req::WriteUser : req::WriteMsg;
    const std::string& host = m_options.ownHostName;
    // The whole write is one burst: the start line, one line per row from 1 to RowCount, then the
    // end line, all concatenated before connecting.
    std::string output = ProtectLine(JoinLine(host, request, StartMarker(request)));
    const int rows = table.RowCount();
    for (int row = 1; row <= rows; ++row) {
        std::vector<std::string> cells = RowCells(table, row);
        if (m_options.windowsPeer) {
            for (std::string& cell : cells) {
                cell = kind == TableKind::User ? ToWindowsUserCell(cell) : ToWindowsMsgCell(cell);
            }
        }
        output += ProtectLine(JoinLine(host, request, EncodeCommaText(cells)));
    }
    output += ProtectLine(JoinLine(host, request, EndMarker(request)));
    // sent counts the rows put in the burst and is set whether or not the exchange later succeeds.
    result.sent = rows;
    const std::string countPrefix = EndMarker(request) + "|";
    Exchange(m_options, m_cancelled, m_cancelPipe->waker)
        .Run(
            std::move(output),
            [&](const Line& line) {
                // Only an end line with a count after a bar completes the write, as "R end|12"
                // sets reported to 12; a bare end line is ignored and the exchange runs on until
                // close or deadline.
                if (line.request != request || !line.payload.starts_with(countPrefix)) return false;
                result.reported = CountAfterBar(line.payload);
                return true;
            },
            result);
    return result;
}

ExchangeResult AdminClient::WriteEnv(const RecordTable& env) {
    ExchangeResult result;
    const std::string& host = m_options.ownHostName;
    std::string output = ProtectLine(JoinLine(host, req::WriteEnv, StartMarker(req::WriteEnv)));
    // Only the first row of env is sent.
    output += ProtectLine(JoinLine(host, req::WriteEnv, EncodeCommaText(RowCells(env, 1))));
    output += ProtectLine(JoinLine(host, req::WriteEnv, EndMarker(req::WriteEnv)));
    const std::string end = EndMarker(req::WriteEnv);
    Exchange(m_options, m_cancelled, m_cancelPipe->waker)
        .Run(
            std::move(output),
            [&](const Line& line) { return line.request == req::WriteEnv && line.payload == end; }, result);
    return result;
}

}  // namespace zentrav::protocol
