// The webhook channel: its settings and bodies as tables, then the check
// cycle's events posted to a real HTTPS receiver on loopback (a certificate
// from a test CA), a receiver that refuses or fails, and one that hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "NoticeFixture.h"
#include "check/CheckCycle.h"
#include "notify/Webhook.h"

namespace zentrav::service {
namespace {

using namespace zentrav::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

constexpr unsigned AllEvents = 0x1f;

TEST(WebhookSettingsTest, Table) {
    struct Case {
        const char* name;
        const char* url;
        const char* format;
        const char* events;
        bool usable;  // enabled and not invalid
        WebhookFormat expectedFormat;
        unsigned expectedEvents;
    };
    const Case cases[] = {
        {"https with everything by default", "https://hooks.example.com/services/X", "", "", true,
         WebhookFormat::Json, AllEvents},
        {"format and events, any case and spaces", " https://h.example/x ", " Slack ",
         "Warning, OVER ,release", true, WebhookFormat::Slack, 0x7},
        {"teams", "https://h.example/x", "teams", "error", true, WebhookFormat::Teams, 0x10},
        {"http to 127.0.0.1", "http://127.0.0.1:8065/hooks/x", "json", "", true, WebhookFormat::Json,
         AllEvents},
        {"http to 127.1.2.3", "http://127.1.2.3/x", "", "", true, WebhookFormat::Json, AllEvents},
        {"http to localhost", "http://localhost/x", "", "", true, WebhookFormat::Json, AllEvents},
        {"http to [::1]", "http://[::1]:9/x", "", "", true, WebhookFormat::Json, AllEvents},
        {"http to another host", "http://chat.example.com/hooks/x", "", "", false, WebhookFormat::Json,
         AllEvents},
        {"http to a name that starts like loopback", "http://127.0.0.1.example.com/x", "", "", false,
         WebhookFormat::Json, AllEvents},
        {"another scheme", "ftp://h.example/x", "", "", false, WebhookFormat::Json, AllEvents},
        {"not a URL", "hooks here", "", "", false, WebhookFormat::Json, AllEvents},
        {"unknown format", "https://h.example/x", "xml", "", false, WebhookFormat::Json, AllEvents},
        {"unknown event", "https://h.example/x", "", "warning,full", false, WebhookFormat::Json, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WebhookSettings settings = ParseWebhookSettings(c.url, c.format, c.events, " /etc/ca.pem ");
        EXPECT_EQ(settings.Enabled(), c.usable) << settings.invalid;
        EXPECT_EQ(settings.invalid.empty(), c.usable);
        EXPECT_EQ(settings.format, c.expectedFormat);
        EXPECT_EQ(settings.events, c.expectedEvents);
        EXPECT_EQ(settings.caFile, "/etc/ca.pem");
        // The refusal names where, never the secret path.
        EXPECT_THAT(settings.invalid, Not(HasSubstr("/x")));
    }
    const WebhookSettings none = ParseWebhookSettings("", "json", "", "");
    EXPECT_FALSE(none.Enabled());
    EXPECT_EQ(none.invalid, "");
    EXPECT_FALSE(none.Wants(WebhookEvent::Error));
}

TEST(WebhookSettingsTest, ShownUrlKeepsSchemeHostAndPortOnly) {
    EXPECT_EQ(ShownWebhookUrl("https://hooks.slack.com/services/T0/B0/SECRET?token=S2"),
              "https://hooks.slack.com:443");
    EXPECT_EQ(ShownWebhookUrl("http://127.0.0.1:8065/hooks/SECRET"), "http://127.0.0.1:8065");
    EXPECT_EQ(ShownWebhookUrl("https://user:SECRET@h.example:8443/x"), "https://h.example:8443");
}

TEST(WebhookSettingsTest, Rfc3339IsUtcWithSeconds) {
    EXPECT_EQ(Rfc3339(std::chrono::system_clock::from_time_t(1'797'271'623)), "2026-12-14T18:07:03Z");
}

// A user name with a quote, a line feed, a backslash, Slack's link syntax
// and Japanese (EUC-JP in the table, UTF-8 here).
const std::string HostileUser = "ta\"ro\n\\<!channel>&山田";

WebhookFacts OverFacts() {
    WebhookFacts facts;
    facts.event = WebhookEvent::Over;
    facts.host = "fs1";
    facts.time = "2026-12-14T18:07:03Z";
    facts.user = HostileUser;
    facts.alias = "山田 \"太郎\"";
    facts.path = "/home/taro";
    facts.sizeBytes = 125'829'120;
    facts.size = "120";
    facts.unit = "MByte";
    facts.warning = "80";
    facts.maximum = "100";
    facts.state = "over";
    facts.restricted = true;
    facts.latestFile = "/home/taro/big\tfile";
    return facts;
}

TEST(WebhookFormatTest, JsonHoldsEveryFactAsItsOwnValue) {
    const std::string body = FormatWebhookBody(OverFacts(), WebhookFormat::Json);
    EXPECT_EQ(body.find('\n'), std::string::npos) << "a line feed in a value must arrive escaped";
    const Json json = Json::parse(body);
    EXPECT_EQ(json, Json::parse(R"({"event":"over","host":"fs1","time":"2026-12-14T18:07:03Z",
        "user":"ta\"ro\n\\<!channel>&山田","alias":"山田 \"太郎\"","path":"/home/taro",
        "size_bytes":125829120,"size":"120","unit":"MByte","warning":"80","maximum":"100",
        "state":"over","restricted":true,"latest_file":"/home/taro/big\tfile"})"));

    WebhookFacts error;
    error.event = WebhookEvent::Error;
    error.host = "fs1";
    error.time = "2026-12-14T18:07:03Z";
    error.message = "MailSend.\n451 try later";
    EXPECT_EQ(Json::parse(FormatWebhookBody(error, WebhookFormat::Json)),
              Json::parse(R"({"event":"error","host":"fs1","time":"2026-12-14T18:07:03Z",
                  "message":"MailSend.\n451 try later"})"));
}

TEST(WebhookFormatTest, ReadableFormatsCarryTheSameFacts) {
    struct Case {
        const char* name;
        WebhookEvent event;
        const char* headline;
    };
    const Case cases[] = {
        {"warning", WebhookEvent::Warning, "is above the warning size: 120 MByte of 100 MByte"},
        {"over", WebhookEvent::Over, "is over the maximum: 120 MByte of 100 MByte, writing is restricted"},
        {"release", WebhookEvent::Release, "is back under the maximum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebhookFacts facts = OverFacts();
        facts.event = c.event;

        const Json slack = Json::parse(FormatWebhookBody(facts, WebhookFormat::Slack));
        ASSERT_TRUE(slack.contains("text"));
        const std::string text = slack["text"];
        EXPECT_THAT(text, HasSubstr(c.headline));
        // Slack's control syntax arrives as text, not as a mention.
        EXPECT_THAT(text, HasSubstr("User: ta\"ro\n\\&lt;!channel&gt;&amp;山田"));
        EXPECT_THAT(text, HasSubstr("Path: /home/taro"));
        EXPECT_THAT(text, HasSubstr("Latest file: /home/taro/big\tfile"));
        EXPECT_THAT(text, Not(HasSubstr("<!channel>")));

        const Json teams = Json::parse(FormatWebhookBody(facts, WebhookFormat::Teams));
        EXPECT_EQ(teams["type"], "message");
        const Json& card = teams["attachments"][0];
        EXPECT_EQ(card["contentType"], "application/vnd.microsoft.card.adaptive");
        EXPECT_EQ(card["content"]["type"], "AdaptiveCard");
        EXPECT_THAT(card["content"]["body"][0]["text"].get<std::string>(), HasSubstr(c.headline));
        std::map<std::string, std::string> shown;
        for (const Json& fact : card["content"]["body"][1]["facts"]) shown[fact["title"]] = fact["value"];
        EXPECT_EQ(shown["User"], HostileUser);
        EXPECT_EQ(shown["Alias"], "山田 \"太郎\"");
        EXPECT_EQ(shown["Size"], "120 MByte");
        EXPECT_EQ(shown["Bytes"], "125829120");
        EXPECT_EQ(shown["Maximum"], "100 MByte");
        EXPECT_EQ(shown["Restricted"], "yes");
        EXPECT_EQ(shown["Time"], "2026-12-14T18:07:03Z");
    }
}

// Certificates and receivers are made once per test: openssl and Python
// take a moment each.
class WebhookChannelTest : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        std::filesystem::create_directories(Home());
        SetMessageSet(1, FullMessageSet());
        ASSERT_NO_THROW(certificates = std::make_unique<TestCertificates>());
        ASSERT_NO_THROW(issued = certificates->Issue("receiver", "IP:127.0.0.1"));
    }

    std::string Home() const { return work.Path() + "/home"; }
    static std::string Secret() { return "/hooks/SECRET-PATH-1234?token=SECRET-QUERY-5678"; }
    std::string Url(int port) const { return "https://127.0.0.1:" + std::to_string(port) + Secret(); }

    void Resize(std::uint64_t kib) {
        const std::string path = Home() + "/data";
        if (!std::filesystem::exists(path)) WriteFile(path, "");
        std::filesystem::resize_file(path, kib * 1024);
    }

    static WebhookSender::Limits Quick() {
        WebhookSender::Limits limits;
        limits.firstBackoff = 50ms;
        limits.maxBackoff = 100ms;
        limits.retryFor = 1500ms;
        return limits;
    }

    [[nodiscard]] std::string LogText() const {
        return std::filesystem::exists(LogFile()) ? ReadFile(LogFile()) : std::string();
    }

    std::unique_ptr<TestCertificates> certificates;
    TestCertificates::Issued issued;
};

TEST_F(WebhookChannelTest, EventsOfTheCheckArriveOnceEachWithTheirFacts) {
    std::unique_ptr<WebhookReceiver> receiver;
    ASSERT_NO_THROW(receiver = std::make_unique<WebhookReceiver>(issued));
    context.webhook = {Url(receiver->Port()), "json", "", certificates->CaFile()};
    const std::string user = E(HostileUser);
    // Owner-based off, no restriction: the hostile name is only ever data.
    AddQuota({{"user_name", user},
              {"user_alias", E("山田 \"太郎\"")},
              {"dir_name", Home()},
              {"tani", "2"},
              {"dir_max", "100"},
              {"dir_keikoku", "80"}});
    {
        CheckCycle cycle(context, {}, Quick());
        for (std::uint64_t kib : {50, 90, 90, 120, 120, 50}) {
            Resize(kib);
            ASSERT_TRUE(cycle.FullCheck(mail).ok());
        }
        // A cell that is not a number ends the pass with a code 99 entry.
        context.quota.GoToRow(1);
        context.quota.SetValue("msg_no", "x");
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        ASSERT_TRUE(cycle.SendReport(mail).ok());
        ASSERT_TRUE(cycle.Webhook().Drain(20s));
    }
    const std::vector<WebhookReceiver::Request> requests = receiver->Requests();
    std::vector<Json> bodies;
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, Secret());
        EXPECT_EQ(request.contentType, "application/json; charset=utf-8");
        EXPECT_EQ(request.body.find('\n'), std::string::npos);
        bodies.push_back(Json::parse(request.body));
    }
    ASSERT_EQ(bodies.size(), 5U) << LogText();
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    struct Expected {
        const char* event;
        const char* state;
        std::uint64_t kib;
    };
    const Expected entryEvents[] = {
        {"warning", "warning", 90}, {"over", "over", 120}, {"release", "normal", 50}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(entryEvents[i].event);
        const Json& b = bodies[i];
        EXPECT_EQ(b["event"], entryEvents[i].event);
        EXPECT_EQ(b["host"], "testhost");
        EXPECT_EQ(b["user"], HostileUser);
        EXPECT_EQ(b["alias"], "山田 \"太郎\"");
        EXPECT_EQ(b["path"], Home());
        EXPECT_EQ(b["size_bytes"], entryEvents[i].kib * 1024);
        EXPECT_EQ(b["size"], std::to_string(entryEvents[i].kib));
        EXPECT_EQ(b["unit"], "KByte");
        EXPECT_EQ(b["warning"], "80");
        EXPECT_EQ(b["maximum"], "100");
        EXPECT_EQ(b["state"], entryEvents[i].state);
        EXPECT_EQ(b["restricted"], false);
        EXPECT_EQ(b["latest_file"], Home() + "/data");
        EXPECT_TRUE(std::regex_match(b["time"].get<std::string>(), rfc3339)) << b["time"];
    }
    EXPECT_EQ(bodies[3]["event"], "error");
    EXPECT_THAT(bodies[3]["message"].get<std::string>(), HasSubstr("EverySetupCheckSub."));
    EXPECT_EQ(bodies[4]["event"], "report");
    EXPECT_THAT(bodies[4]["message"].get<std::string>(), HasSubstr("1 entries"));
    EXPECT_THAT(LogText(), Not(HasSubstr("SECRET")));
}

TEST_F(WebhookChannelTest, OnlyTheChosenEventsInTheChosenFormat) {
    std::unique_ptr<WebhookReceiver> receiver;
    ASSERT_NO_THROW(receiver = std::make_unique<WebhookReceiver>(issued));
    context.webhook = {Url(receiver->Port()), "teams", "over", certificates->CaFile()};
    AddQuota({{"dir_name", Home()}, {"tani", "2"}, {"dir_max", "100"}, {"dir_keikoku", "80"}});
    {
        CheckCycle cycle(context, {}, Quick());
        for (std::uint64_t kib : {90, 120, 50}) {
            Resize(kib);
            ASSERT_TRUE(cycle.FullCheck(mail).ok());
        }
        ASSERT_TRUE(cycle.SendReport(mail).ok());
        ASSERT_TRUE(cycle.Webhook().Drain(20s));
    }
    const auto requests = receiver->Requests();
    ASSERT_EQ(requests.size(), 1U);
    const Json body = Json::parse(requests[0].body);
    EXPECT_EQ(body["type"], "message");
    EXPECT_THAT(body.dump(), HasSubstr("is over the maximum"));
}

TEST_F(WebhookChannelTest, RefusedFailedAndUntrustedSendsAreDroppedWithOneEntryWithoutTheSecret) {
    std::unique_ptr<WebhookReceiver> receiver;
    ASSERT_NO_THROW(receiver = std::make_unique<WebhookReceiver>(issued));
    const std::string shown = "https://127.0.0.1:" + std::to_string(receiver->Port());
    WebhookFacts facts = OverFacts();
    auto logged = [this] { return Logged(99); };
    auto sink = [this](LogCode code, const std::string& detail) { log.WriteLog(code, detail); };

    // 400: the receiver will not take it however often it is sent.
    receiver->AnswerWith(400);
    {
        WebhookSender sender(ParseWebhookSettings(Url(receiver->Port()), "json", "", certificates->CaFile()),
                             sink, Quick());
        sender.Post(facts);
        ASSERT_TRUE(sender.Drain(10s));
    }
    EXPECT_EQ(receiver->Requests().size(), 1U);
    ASSERT_EQ(logged().size(), 1U);
    EXPECT_EQ(logged()[0], "Webhook.\n" + shown + ": the over event is dropped: HTTP status 400");

    // 503: tried again with backoff until the retry time is up, then one entry.
    receiver->AnswerWith(503);
    {
        WebhookSender sender(ParseWebhookSettings(Url(receiver->Port()), "json", "", certificates->CaFile()),
                             sink, Quick());
        sender.Post(facts);
        ASSERT_TRUE(sender.Drain(20s));
    }
    EXPECT_GE(receiver->Requests().size(), 1U + 2U);
    ASSERT_EQ(logged().size(), 2U);
    EXPECT_EQ(logged()[1], "Webhook.\n" + shown + ": the over event is dropped: HTTP status 503");

    // Without the test CA the certificate is not trusted: nothing is sent.
    receiver->AnswerWith(200);
    const std::size_t before = receiver->Requests().size();
    {
        WebhookSender sender(ParseWebhookSettings(Url(receiver->Port()), "json", "", ""), sink, Quick());
        sender.Post(facts);
        ASSERT_TRUE(sender.Drain(20s));
    }
    EXPECT_EQ(receiver->Requests().size(), before);
    ASSERT_EQ(logged().size(), 3U);
    EXPECT_THAT(logged()[2], HasSubstr(shown + ": the over event is dropped: "));
    EXPECT_THAT(logged()[2], HasSubstr("certificate"));
    EXPECT_THAT(LogText(), Not(HasSubstr("SECRET")));
}

TEST_F(WebhookChannelTest, TheSendersOwnErrorEntriesAreNoEvents) {
    std::unique_ptr<WebhookReceiver> receiver;
    ASSERT_NO_THROW(receiver = std::make_unique<WebhookReceiver>(issued));
    receiver->AnswerWith(400);
    context.webhook = {Url(receiver->Port()), "json", "error", certificates->CaFile()};
    AddQuota({{"dir_name", Home()}, {"msg_no", "x"}});
    {
        CheckCycle cycle(context, {}, Quick());
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        ASSERT_TRUE(cycle.Webhook().Drain(10s));
        // A dropped error event logs an error: posting that would go round
        // for as long as the receiver refuses.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(cycle.Webhook().Drain(10s));
    }
    EXPECT_EQ(receiver->Requests().size(), 1U);
    const std::vector<std::string> errors = Logged(99);
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_THAT(errors[0], HasSubstr("EverySetupCheckSub."));
    EXPECT_THAT(errors[1], HasSubstr("the error event is dropped: HTTP status 400"));
}

TEST_F(WebhookChannelTest, UnusableSettingsAreLoggedAtStartAndSendNothing) {
    context.webhook = {"http://chat.example.com/hooks/SECRET-PATH", "json", "", ""};
    AddQuota({{"dir_name", Home()}, {"msg_no", "x"}});
    {
        CheckCycle cycle(context, {}, Quick());
        EXPECT_FALSE(cycle.Webhook().Settings().Enabled());
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
    }
    const std::vector<std::string> errors = Logged(99);
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(
        errors[0],
        "Webhook.\nWebhookUrl http://chat.example.com:80 must be https (http only to a loopback address); "
        "no events are sent");
    EXPECT_THAT(LogText(), Not(HasSubstr("SECRET")));
}

TEST_F(WebhookChannelTest, AFullQueueDropsNewEventsWithOneEntry) {
    std::unique_ptr<WebhookReceiver> hanging;
    ASSERT_NO_THROW(hanging = std::make_unique<WebhookReceiver>(issued, WebhookReceiver::Mode::Hang));
    WebhookSender::Limits limits = Quick();
    limits.queue = 3;
    WebhookSender sender(
        ParseWebhookSettings(Url(hanging->Port()), "json", "", certificates->CaFile()),
        [this](LogCode code, const std::string& detail) { log.WriteLog(code, detail); }, limits);
    for (int i = 0; i < 10; ++i) sender.Post(OverFacts());
    const std::vector<std::string> entries = Logged(99);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_THAT(entries[0], HasSubstr("3 events wait already"));
}

TEST_F(WebhookChannelTest, AReceiverThatHangsDoesNotDelayTheCheck) {
    std::unique_ptr<WebhookReceiver> hanging;
    ASSERT_NO_THROW(hanging = std::make_unique<WebhookReceiver>(issued, WebhookReceiver::Mode::Hang));
    context.webhook = {Url(hanging->Port()), "json", "", certificates->CaFile()};
    for (int i = 0; i < 5; ++i) {
        std::filesystem::create_directories(Home() + std::to_string(i));
        WriteFile(Home() + std::to_string(i) + "/data", std::string(120 * 1024, 'x'));
        AddQuota({{"dir_name", Home() + std::to_string(i)},
                  {"tani", "2"},
                  {"dir_max", "100"},
                  {"dir_keikoku", "80"}});
    }
    const auto started = std::chrono::steady_clock::now();
    {
        CheckCycle cycle(context, {}, Quick());
        // Five over events, each of which would wait the whole 10 s limit
        // if it were sent on the check.
        ASSERT_TRUE(cycle.FullCheck(mail).ok());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        context.quota.GoToRow(1);
        EXPECT_EQ(context.quota.GetValue("over_flg"), "1");
    }
    // Stopping the service does not wait for the receiver either.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

}  // namespace
}  // namespace zentrav::service
