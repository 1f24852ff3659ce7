/*
 * Test fixtures that run real servers and helper programs as child processes. They provide an
 * aiosmtpd sink, a TLS-capable SMTP server script, a webhook receiver script, a dovecot POP3
 * server, an openssl-made CA and a recording script that shadows a program on PATH. Each server
 * fixture starts through Spawn, waits until its port accepts a connection or the child ends, and
 * stops the child in its destructor. Results are read back from files the servers leave in the
 * fixture's temporary directory. The second namespace block parses the service's log file into
 * entries keyed by the code of their title.
 */
#include "MailTestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "core/jcode.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zentrav::testing {

namespace {

// The server gets SIGTERM when the test process dies, so a test killed by a
// timeout leaves no server behind.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
    // Without /usr/bin/setpriv the command runs as given, and the child is not tied to the test
    // process's death.
    if (fs::exists("/usr/bin/setpriv"))
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM", "--"});
    // Extra entries come first, then every entry of the current environment.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> args;
    // posix_spawnp wants non-const char pointers; the strings stay alive in argv and env until the
    // call returns, and both arrays end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Bounded: a server that ignores SIGTERM is killed after two seconds.
void StopChild(pid_t& pid) { (void)StopProcess(pid, 2s); }

// Runs a short program to its end (bounded: killed after 60 s); its exit status.
int RunToEnd(const std::vector<std::string>& argv) {
    pid_t pid = Spawn(argv, {});
    const auto end = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    // Polls without blocking every 10 ms; at the deadline the child is killed and reaped, and -1
    // is returned.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal also gives -1, so only a normal exit with status 0 counts as
    // success for RunOrThrow.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunOrThrow(const std::vector<std::string>& argv) {
    // The error text names the first two arguments, so argv needs at least two entries.
    if (RunToEnd(argv) != 0) throw std::runtime_error("failed: " + argv[0] + " " + argv[1]);
}

// Always yields one part more than there are separators: an empty text gives one empty part, and
// "a,b," gives "a", "b" and "". Callers that read files drop that trailing empty part themselves.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

bool WaitForPort(int port, std::chrono::milliseconds timeout, pid_t server) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (server > 0) {  // peek (without reaping) whether the server already ended
            siginfo_t info{};
            // WNOWAIT only looks at the exit and leaves the child unreaped, so StopChild can still
            // collect it later.
            if (waitid(P_PID, static_cast<id_t>(server), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == server)
                return false;
        }
        // Each attempt uses a new loopback socket, closed right away; success only means something
        // is listening on the port.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A missing key reads as an empty string.
std::string ReceivedMail::Meta(const std::string& key) const {
    auto it = meta.find(key);
    return it == meta.end() ? std::string() : it->second;
}

std::vector<std::string> ReceivedMail::Recipients() const {
    std::string rcpt = Meta("rcpt");
    // Without this, SplitOn would turn an empty rcpt into one empty recipient.
    if (rcpt.empty()) return {};
    return SplitOn(rcpt, ',');
}

// Port 0 means a free port is picked.
SmtpSink::SmtpSink(int port) : m_port(port == 0 ? FreePort() : port) {
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The sink's handler module is found through PYTHONPATH in the test data directory and saves
    // each mail into m_dir.
    m_pid = Spawn({python, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(m_port), "-c",
                   "smtp_sink.SaveToDir", m_dir.Path()},
                  {"PYTHONPATH=" NOTIFY_TEST_DATA_DIR});
    // Gives up after 10 s, or as soon as the child has exited, stopping it before throwing.
    if (!WaitForPort(m_port, 10s, m_pid)) {
        StopChild(m_pid);
        throw std::runtime_error("aiosmtpd did not start");
    }
}

SmtpSink::~SmtpSink() { StopChild(m_pid); }

std::vector<ReceivedMail> SmtpSink::Mails() const { return ReadSavedMails(m_dir.Path()); }

// Mails are found by the numeric name of their .meta file and sorted as numbers, so mail 10
// follows mail 9 whatever order the directory lists them in. A file name that is not a number
// makes std::stoi throw.
std::vector<ReceivedMail> ReadSavedMails(const std::string& directory) {
    std::vector<int> numbers;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".meta") numbers.push_back(std::stoi(entry.path().stem().string()));
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<ReceivedMail> mails;
    for (int n : numbers) {
        std::string base = directory + "/" + std::to_string(n);
        ReceivedMail mail;
        // Each meta line is split at its first '='; lines without one are ignored.
        for (const auto& line : SplitOn(ReadFile(base + ".meta"), '\n')) {
            auto eq = line.find('=');
            if (eq != std::string::npos) mail.meta[line.substr(0, eq)] = line.substr(eq + 1);
        }
        mail.raw = ReadFile(base + ".raw");
        mail.subject = ReadFile(base + ".subject");
        mail.body = ReadFile(base + ".body");
        mails.push_back(std::move(mail));
    }
    return mails;
}

// The refuse file survives, so a refusal set with Refuse stays in force across Clear.
void SmtpSink::Clear() {
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
        if (entry.path().filename() != "refuse") fs::remove(entry.path());
}

// Refusal is switched on by creating this file holding the reply, and switched off by Accept
// deleting it.
void SmtpSink::Refuse(const std::string& reply) { WriteFile(m_dir.Path() + "/refuse", reply + "\n"); }

void SmtpSink::Accept() { fs::remove(m_dir.Path() + "/refuse"); }

// Creates a self-signed P-256 CA, marked CA:TRUE, whose key is stored unencrypted in the fixture
// directory; its ca.pem and ca.key are what Issue signs with.
TestCertificates::TestCertificates() {
    const std::string& d = m_dir.Path();
    RunOrThrow({"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-keyout",
                d + "/ca.key",
                "-out",
                d + "/ca.pem",
                "-days",
                "2",
                "-subj",
                "/CN=Zentrav Test CA",
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
}

TestCertificates::Issued TestCertificates::Issue(const std::string& name,
                                                 const std::string& subjectAltName) const {
    const std::string base = m_dir.Path() + "/" + name;
    WriteFile(base + ".ext", "subjectAltName=" + subjectAltName +
                                 "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    RunOrThrow({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
    RunOrThrow({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", CaFile(), "-CAkey",
                m_dir.Path() + "/ca.key", "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile",
                base + ".ext"});
    return {base + ".pem", base + ".key"};
}

SecureSmtpServer::SecureSmtpServer(const SecureSmtpOptions& options) : m_port(FreePort()) {
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python,   NOTIFY_TEST_DATA_DIR "/smtp_secure_server.py",
                                     "--port", std::to_string(m_port),
                                     "--dir",  m_dir.Path()};
    using Mode = SecureSmtpOptions::Mode;
    // Plain mode passes no mode, certificate or key to the script.
    if (options.mode != Mode::Plain) {
        argv.insert(argv.end(), {"--mode", options.mode == Mode::Tls ? "tls" : "starttls", "--cert",
                                 options.certificate.certificate, "--key", options.certificate.key});
    }
    if (!options.user.empty()) {
        // The credentials go into m_config, a directory apart from m_dir where mails and the auth
        // log are written. The auth flags are passed only when a user is set.
        const std::string credentials = m_config.Path() + "/credentials";
        WriteFile(credentials, options.user + "\n" + options.password + "\n");
        argv.insert(argv.end(), {"--auth-file", credentials});
        if (options.authInClear) argv.emplace_back("--auth-in-clear");
        if (options.cramMd5) argv.emplace_back("--cram-md5");
    }
    m_pid = Spawn(argv, {"PYTHONPATH=" NOTIFY_TEST_DATA_DIR});
    if (!WaitForPort(m_port, 10s, m_pid)) {
        StopChild(m_pid);
        throw std::runtime_error("aiosmtpd (secure) did not start");
    }
}

SecureSmtpServer::~SecureSmtpServer() { StopChild(m_pid); }

std::vector<ReceivedMail> SecureSmtpServer::Mails() const { return ReadSavedMails(m_dir.Path()); }

// Without an auth log, there were no attempts; otherwise each line is one attempt, with the empty
// part after the final newline dropped.
std::vector<std::string> SecureSmtpServer::AuthAttempts() const {
    const std::string path = m_dir.Path() + "/auth.log";
    if (!fs::exists(path)) return {};
    std::vector<std::string> lines = SplitOn(ReadFile(path), '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

WebhookReceiver::WebhookReceiver(const TestCertificates::Issued& certificate, Mode mode) {
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    m_pid = Spawn(
        {python, NOTIFY_TEST_DATA_DIR "/webhook_receiver.py", "--dir", m_dir.Path(), "--cert",
         certificate.certificate, "--key", certificate.key, "--mode", mode == Mode::Hang ? "hang" : "record"},
        {});
    // The receiver binds port 0 and tells which port it got.
    const std::string portFile = m_dir.Path() + "/port";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms for up to 10 s for the port file the script writes.
    while (!fs::exists(portFile) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (fs::exists(portFile)) m_port = std::stoi(ReadFile(portFile));
    // A missing or zero port, or a port that never accepts a connection, stops the child and
    // throws.
    if (m_port == 0 || !WaitForPort(m_port, 10s, m_pid)) {
        StopChild(m_pid);
        throw std::runtime_error("webhook_receiver.py did not start");
    }
}

WebhookReceiver::~WebhookReceiver() { StopChild(m_pid); }

std::vector<WebhookReceiver::Request> WebhookReceiver::Requests() const {
    std::vector<Request> requests;
    // Requests are numbered from 1 without gaps; the first number with no .body file ends the
    // list.
    for (int n = 1;; ++n) {
        const std::string base = m_dir.Path() + "/" + std::to_string(n);
        if (!fs::exists(base + ".body")) break;
        requests.push_back({ReadFile(base + ".target"), ReadFile(base + ".type"), ReadFile(base + ".body")});
    }
    return requests;
}

bool WebhookReceiver::WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Rereads every request file on each 20 ms poll until count is reached or the timeout passes.
    while (Requests().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Writes the status code the receiver script is to answer with.
void WebhookReceiver::AnswerWith(int status) { WriteFile(m_dir.Path() + "/status", std::to_string(status)); }

Pop3Server::Pop3Server(const std::string& user, const std::string& password) : m_port(FreePort()) {
    const std::string& d = m_dir.Path();
    for (const char* sub : {"run", "state", "mail"}) fs::create_directories(d + "/" + sub);
    // Mode 01777 lets the static userdb's nobody user create its maildir under the test's own
    // directory.
    chmod((d + "/mail").c_str(), 01777);
    WriteFile(d + "/users", user + ":{PLAIN}" + password + "\n");
    // Plain-text POP3 on loopback only, with no delay after a failed login. The instance name
    // carries the port, so each server's name differs, and pop3s gets port 0.
    std::string conf =
        "base_dir = " + d + "/run\n" + "state_dir = " + d + "/state\n" + "log_path = " + d +
        "/dovecot.log\n" + "instance_name = zentrav-test-" + std::to_string(m_port) + "\n" +
        "protocols = pop3\n"
        "listen = 127.0.0.1\n"
        "ssl = no\n"
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = plain login\n"
        "auth_failure_delay = 0\n"
        "mail_location = maildir:" +
        d + "/mail/%u\n" + "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + d +
        "/users\n}\n" + "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" + d +
        "/mail/%u\n}\n" + "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n" +
        "    port = " + std::to_string(m_port) + "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
    WriteFile(d + "/dovecot.conf", conf);
    // -F keeps dovecot in the foreground, so m_pid is the server itself and StopChild reaches it.
    m_pid = Spawn({"/usr/sbin/dovecot", "-F", "-c", d + "/dovecot.conf"}, {});
    if (!WaitForPort(m_port, 10s, m_pid)) {
        StopChild(m_pid);
        // The error carries dovecot's log to show why it failed.
        throw std::runtime_error("dovecot did not start: " + LogText());
    }
}

Pop3Server::~Pop3Server() { StopChild(m_pid); }

std::string Pop3Server::LogText() const { return ReadFile(m_dir.Path() + "/dovecot.log"); }

RecordingProgram::RecordingProgram(const std::string& name) {
    const std::string& d = m_dir.Path();
    fs::create_directories(d + "/bin");
    fs::create_directories(d + "/calls");
    // Each call leaves <time>.<pid>.args (NUL-separated) and .input, renamed
    // into place only when complete.
    std::string script =
        "#!/bin/sh\n"
        "n=\"" +
        d +
        "/calls/$(date +%s%N).$$\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$n.tmp1\"\n"
        "cat > \"$n.tmp2\"\n"
        "mv \"$n.tmp2\" \"$n.input\"\n"
        "mv \"$n.tmp1\" \"$n.args\"\n";
    std::string path = d + "/bin/" + name;
    WriteFile(path, script);
    chmod(path.c_str(), 0755);
    const char* old = std::getenv("PATH");
    m_oldPath = old ? old : "/usr/bin:/bin";
    // PATH is changed for the whole process, so every program spawned afterwards finds the
    // recording script first; the destructor sets it back, using "/usr/bin:/bin" if PATH was
    // unset.
    setenv("PATH", (d + "/bin:" + m_oldPath).c_str(), 1);
}

RecordingProgram::~RecordingProgram() { setenv("PATH", m_oldPath.c_str(), 1); }

std::vector<RecordingProgram::Call> RecordingProgram::Calls() const {
    std::vector<std::string> stems;
    for (const auto& entry : fs::directory_iterator(m_dir.Path() + "/calls")) {
        if (entry.path().extension() == ".args") stems.push_back(entry.path().stem().string());
    }
    // Names start with the call time in nanoseconds followed by the pid, so sorting them puts
    // calls in call order.
    std::sort(stems.begin(), stems.end());
    std::vector<Call> calls;
    for (const auto& stem : stems) {
        std::string base = m_dir.Path() + "/calls/" + stem;
        Call call;
        std::string args = ReadFile(base + ".args");
        // Each argument ends with a NUL; dropping the last keeps SplitOn from adding an empty
        // argument. A call without arguments leaves an empty file and no arguments.
        if (!args.empty()) {
            args.pop_back();  // the last NUL
            call.args = SplitOn(args, '\0');
        }
        call.input = ReadFile(base + ".input");
        calls.push_back(std::move(call));
    }
    return calls;
}

void RecordingProgram::Clear() {
    // Removes every file in calls, including the temporary files of a call still running.
    for (const auto& entry : fs::directory_iterator(m_dir.Path() + "/calls")) fs::remove(entry.path());
}

}  // namespace zentrav::testing

namespace zentrav::testing {

namespace {

bool IsTitleLine(const std::string& line) {
    // "yyyy/mm/dd hh:mm:ss " then the title
    if (line.size() < 20) return false;
    // 'd' stands for any digit; every other position must match exactly, so only lines whose first
    // 20 characters have this shape start an entry.
    static const char* shape = "dddd/dd/dd dd:dd:dd ";
    for (size_t i = 0; i < 20; ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

int CodeOfTitle(const std::string& title) {
    // The titles are converted from UTF-8 to EUC-JP once, on first use, to compare byte for byte
    // with the log text.
    static const std::vector<std::pair<int, std::string>> titles = [] {
        std::vector<std::pair<int, std::string>> list = {
            {22,
             "アクセス権限の設定に失敗しました。指定フォルダがローカルディスク上かどうか確認してください。"},
            {30, "リモートコントロール接続に失敗しました。"},
            {55, "次のユーザが警告容量を超えたので、次のPopUpメッセージを送信しました。"},
            {56, "次のユーザが最大割当容量を超えたので、次のPopUpメッセージを送信しました。"},
            {57, "次のユーザに書込制限の解除PopUpメッセージを送信しました。"},
            {60, "次のユーザが、最大割当容量を超えたので、次のメッセージを送信しました。"},
            {61, "次のユーザに書込制限をかけました。"},
            {62, "次のユーザが、警告容量を超えたので、次のメッセージを送信しました。"},
            {63, "次のユーザの書込制限を解除しました。"},
            {64, "次のユーザに書込制限の解除メッセージを送信しました。"},
            {65, "ディスクの使用状況を送信しました。"},
            {99, "システムエラーが発生しました。"},
        };
        for (auto& [code, text] : list) text = Utf8ToEuc(text);
        return list;
    }();
    for (const auto& [code, text] : titles)
        if (text == title) return code;
    // A title not in the table gives -1.
    return -1;
}

}  // namespace

std::vector<LogEntry> ReadLogEntries(const std::string& path) {
    std::vector<LogEntry> entries;
    std::string text = ReadFile(path);
    std::vector<std::string> lines = SplitOn(text, '\n');
    // Drops the empty part after the final newline, so it is not counted as a detail line.
    if (!text.empty() && text.back() == '\n') lines.pop_back();
    size_t i = 0;
    while (i < lines.size()) {
        // Lines before the first title line belong to no entry and are skipped.
        if (!IsTitleLine(lines[i])) {
            ++i;
            continue;
        }
        LogEntry entry;
        entry.code = CodeOfTitle(lines[i].substr(20));
        size_t end = i + 1;
        while (end < lines.size() && !IsTitleLine(lines[end])) ++end;
        // Detail lines run up to the entry's closing line end and two empty lines.
        std::string detail;
        for (size_t k = i + 1; k < end; ++k) detail += lines[k] + "\n";
        // For detail lines "x", "" and "", the detail is "x\n\n\n", which becomes "x".
        if (detail.size() >= 3 && detail.compare(detail.size() - 3, 3, "\n\n\n") == 0)
            detail.resize(detail.size() - 3);
        entry.detail = detail;
        entries.push_back(std::move(entry));
        i = end;
    }
    return entries;
}

// The details of every entry with this code, in file order; an unknown code matches entries whose
// title is not in the table.
std::vector<std::string> LogDetails(const std::string& path, int code) {
    std::vector<std::string> details;
    for (auto& entry : ReadLogEntries(path))
        if (entry.code == code) details.push_back(std::move(entry.detail));
    return details;
}

}  // namespace zentrav::testing
