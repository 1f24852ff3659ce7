# Mail, popups, configured commands and the usage report (zentrav_notify), and
# the check cycle that drives them (zentrav_checkcycle).
find_package(CURL REQUIRED)

# The mail message and its delivery (SMTP, POP before SMTP, TLS and AUTH as
# ./data/license says, the connection check) on the core alone, so a program
# other than the service can check a mail server with the same code.
add_library(zentrav_mail STATIC
  MailMessage.cpp
  MailClient.cpp
  SmtpSecurity.cpp
)
target_include_directories(zentrav_mail PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(zentrav_mail PUBLIC zentrav_shared PRIVATE CURL::libcurl)

add_library(zentrav_notify STATIC
  MessageSet.cpp
  Notifier.cpp
  Placeholders.cpp
  TextLines.cpp
  CommandRunner.cpp
  Report.cpp
)
target_include_directories(zentrav_notify PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(zentrav_notify PUBLIC zentrav_shared zentrav_servicelog zentrav_measure zentrav_mail
  zentrav_metrics PRIVATE Threads::Threads)

add_library(zentrav_checkcycle STATIC CheckCycle.cpp EntryDecision.cpp)
target_include_directories(zentrav_checkcycle PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(zentrav_checkcycle PUBLIC zentrav_notify zentrav_measure)

if(ZENTRAV_BUILD_TESTS)
  # Loopback SMTP (aiosmtpd) and POP3 (dovecot) servers and a recording
  # smbclient for the notification tests.
  add_library(notify_test_support STATIC tests/MailTestServers.cpp)
  target_include_directories(notify_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(notify_test_support PUBLIC test_support GTest::gtest)
  target_compile_definitions(notify_test_support PRIVATE
    NOTIFY_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")

  # The POP3 server (dovecot) starts only as root; the reports count the
  # files of root.
  zentrav_add_test(PlaceholdersTest SOURCES tests/PlaceholdersTest.cpp LIBS zentrav_notify)
  zentrav_add_test(NotifierTest SOURCES tests/NotifierTest.cpp LIBS zentrav_checkcycle notify_test_support
    ROOT_TESTS "PopBeforeSmtpTest.*")
  # Mail over STARTTLS and TLS with SMTP AUTH, against aiosmtpd with
  # certificates the test makes with openssl.
  zentrav_add_test(SecureMailTest SOURCES tests/SecureMailTest.cpp LIBS zentrav_checkcycle notify_test_support)
  zentrav_add_test(ReportTest SOURCES tests/ReportTest.cpp LIBS zentrav_notify notify_test_support
    ROOT_TESTS "ReportTest.PlainReport:ReportTest.DetailedReportEndsWithTheEmptyLineOfTheLastBlock")
  # The rules of the check cycle's passes as a table, without files or mail.
  zentrav_add_test(EntryDecisionTest SOURCES tests/EntryDecisionTest.cpp LIBS zentrav_checkcycle)
  # The walks through a write restriction grow files in the restricted
  # directory, which only root can.
  zentrav_add_test(CheckCycleTest SOURCES tests/CheckCycleTest.cpp LIBS zentrav_checkcycle notify_test_support
    ROOT_TESTS "CheckCycleTest.WarningThenOverThenBackDownKeepsTheWarningState:\
CheckCycleTest.StraightToOverThenDownGivesReleaseAndWarning:\
CheckCycleTest.LightPassReleasesAnOverEntryOnTheSameTick:\
CheckCycleTest.AFailingMailRelayNeitherStopsTheChecksNorLosesTheNotices:EntryReplacedTest.*")
endif()
