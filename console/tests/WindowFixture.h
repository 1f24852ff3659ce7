// The main window on a throw-away installation root, for window tests:
// account files, a settings file on the root's port with discovery kept on
// loopback (127.255.255.255), the window started there, and a teardown that
// waits for the window's background work before the window and the state it
// reports to are gone.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleFakes.h"
#include "TempRoot.h"
#include "console/ConsoleState.h"
#include "console/MainWindow.h"
#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav::console::testing {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        zentrav::testing::WriteFile(root.Path("accounts/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
        zentrav::testing::WriteFile(root.Path("accounts/group"), "root:x:0:\n");
        zentrav::testing::WriteFile(root.Path("data/license"), "[System]\nRootDir=" + root.Root() +
                                                                   "\nPort=" + std::to_string(root.Port()) +
                                                                   "\nDiscoveryAddress=127.255.255.255\n");
    }
    void TearDown() override {
        if (window) (void)QTest::qWaitFor([&] { return !window->IsBusy(); }, 30000);
        window.reset();
        QThreadPool::globalInstance()->waitForDone(30000);
    }

    // data/server.csv with these (name, address) rows.
    void WriteServers(const std::vector<std::pair<std::string, std::string>>& rows) {
        RecordTable servers;
        SetUpPlainCsvTable(servers);
        DefineFields(servers, ServerFields);
        for (const auto& [name, address] : rows) {
            servers.AppendRow();
            servers.SetValue(fields::server::ServerName, name);
            servers.SetValue(fields::server::Address, address);
        }
        zentrav::testing::WriteFile(root.Path("data/server.csv"), servers.SaveToText());
    }

    // Creates and starts the window; broadcast replies count during collect.
    void StartWindow(std::chrono::milliseconds collect) {
        state = std::make_unique<ConsoleState>(
            root.Root(), SystemAccountFiles{root.Path("accounts/passwd"), root.Path("accounts/group")});
        window = std::make_unique<MainWindow>(*state, service, prompter);
        window->SetDiscovery("127.255.255.255", collect);
        window->show();
        window->Start();
    }
    [[nodiscard]] bool Started() {
        return QTest::qWaitFor([&] { return window->IsStarted() && !window->IsBusy(); }, 30000);
    }
    [[nodiscard]] bool Settled() {
        return QTest::qWaitFor([&] { return !window->IsBusy(); }, 30000);
    }
    template <typename T>
    T* Child(const char* name) {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    zentrav::testing::TempRoot root;
    FakeLocalService service;
    ScriptedPrompter prompter;
    std::unique_ptr<ConsoleState> state;
    std::unique_ptr<MainWindow> window;
};

}  // namespace zentrav::console::testing
