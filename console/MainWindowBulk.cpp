// The user page's bulk commands: CSV import and export, the registered-user
// import and the security-list import. The entries are made and checked by
// BulkEntries without a window; here they are asked for, measured on a
// worker thread, put into the grid and, for a CSV import, saved.
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <memory>

#include "console/BulkEntries.h"
#include "console/BusyIndicator.h"
#include "console/LocalPaths.h"
#include "console/MainWindow.h"
#include "console/MeasureRunner.h"
#include "console/Prompter.h"
#include "console/SystemAccounts.h"
#include "console/UserGridModel.h"
#include "core/records.h"
#include "ui_MainWindow.h"

namespace zentrav::console {
namespace {

constexpr std::string_view SecurityListPath = "./data/QuotaSecurity.txt";

const QString ImportQuestion = QStringLiteral(
    "ユーザ設定をCSVファイルから読み込みます。\r\nこの処理をt行うと現在の設定が消去されます。\r\n"
    "インポート処理を開始しますか?");
const QString RegisteredUserQuestion = QStringLiteral(
    "このコンピュータに登録されているユーザをもとにユーザ情報の設定を行います。\r\n"
    "現在設定されているユーザ 情報はクリアされます。\r\nよろしいですか? ");
const QString SecurityListQuestion = QStringLiteral(
    "「QuotaSecurity.txt」ファイルから容量監視フォルダ、ファイルを自動的に設定します。\r\n"
    "現在設定されているユーザ 情報はクリアされます。\r\nよろしいですか? ");
const QString MeasureCancelled =
    QStringLiteral("容量の計測が中止されました。\r\nユーザ設定は変更されていません。");

bool HostIsPlainDirectory(const std::string& path) { return HostPathProbe().IsPlainDirectory(path); }

std::string LocalFileName(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

void MainWindow::ConnectBulkCommands() {
    const std::tuple<QToolButton*, QAction*, void (MainWindow::*)()> commands[] = {
        {m_ui->BtnImport, m_ui->ActFileImport, &MainWindow::ImportUserCsv},
        {m_ui->BtnExport, m_ui->ActFileExport, &MainWindow::ExportUserCsv},
        {m_ui->BtnUserImport, m_ui->ActEditUserImport, &MainWindow::ImportRegisteredUsers},
        {m_ui->BtnSecurityImport, m_ui->ActEditSecurityImport, &MainWindow::ImportSecurityList},
    };
    for (const auto& [button, action, handler] : commands) {
        connect(button, &QToolButton::clicked, this, handler);
        connect(action, &QAction::triggered, this, handler);
    }
}

std::optional<std::string> MainWindow::ChooseCsvFile(bool forSaving) {
    QFileDialog*& dialog = forSaving ? m_csvSaveDialog : m_csvLoadDialog;
    if (dialog == nullptr) {
        // Qt's own dialog: the same on every desktop, and tests can fill it in.
        dialog = new QFileDialog(this);
        dialog->setObjectName(forSaving ? QStringLiteral("DlgQuotaSave") : QStringLiteral("DlgQuotaLoad"));
        dialog->setWindowTitle(forSaving ? QStringLiteral("名前を付けて保存") : QStringLiteral("開く"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    }
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    const QStringList filters = {QStringLiteral("CSVファイル (*.csv)"),
                                 QStringLiteral("テキストファイル (*.txt)"),
                                 QStringLiteral("すべてのファイル (*)")};
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.front());
    // A name from an earlier use is offered again as a CSV file.
    if (const QStringList earlier = dialog->selectedFiles(); !earlier.isEmpty()) {
        const QFileInfo info(earlier.front());
        if (!info.fileName().isEmpty() && !info.isDir())
            dialog->selectFile(info.dir().filePath(info.completeBaseName() + QStringLiteral(".csv")));
    }
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return LocalFileName(dialog->selectedFiles().front());
}

void MainWindow::MeasureForBulk(std::vector<SizeRequest> requests,
                                std::function<void(std::optional<std::vector<std::string>> sizes)> done) {
    if (requests.empty()) {
        done(std::vector<std::string>());
        return;
    }
    std::vector<MeasureRequest> measure;
    measure.reserve(requests.size());
    for (SizeRequest& request : requests)
        measure.push_back(
            {std::move(request.path), request.ownerBased, request.unit, std::move(request.userName)});
    MeasureInBackground(
        *this, *m_busy, m_state, std::move(measure),
        [done = std::move(done)](std::vector<std::optional<std::string>> sizes, bool cancelled) {
            std::vector<std::string> measured;
            measured.reserve(sizes.size());
            for (auto& size : sizes) {
                if (cancelled || !size) {
                    done(std::nullopt);
                    return;
                }
                measured.push_back(std::move(*size));
            }
            done(std::move(measured));
        });
}

void MainWindow::ImportUserCsv() {
    if (m_prompter.Ask(this, ImportQuestion, false, Answer::Yes) != Answer::Yes) return;
    const std::optional<std::string> file = ChooseCsvFile(false);
    if (!file) return;
    const bool local = m_state.SelectedService() == 0;
    // Local mode looks at every path, which may take a while on a network
    // file system: the file is read and checked on a worker.
    m_busy->Run([file = *file, local] { return ReadUserCsvFile(file, local); },
                [this, local](CsvImport import) {
                    // Nothing valid to import: the grid and the service keep their entries.
                    if (import.problem != CsvImportProblem::None) {
                        m_prompter.Tell(this, CsvImportProblemText(import));
                        return;
                    }
                    auto fill = [this, local](CsvImport import, const std::vector<std::string>& sizes) {
                        CompleteCsvEntries(import.entries, sizes, local, HostIsPlainDirectory);
                        UserGrid().SetEntries(import.entries, local);
                        SaveSelectedService([this, import = std::move(import)](bool saved) {
                            m_prompter.Tell(this, CsvImportSummary(import, saved));
                        });
                    };
                    if (!local) {
                        // A remote server's paths cannot be measured from here.
                        const std::vector<std::string> zeros(import.entries.size(), "0");
                        fill(std::move(import), zeros);
                        return;
                    }
                    std::vector<SizeRequest> requests = CsvSizeRequests(import.entries);
                    MeasureForBulk(std::move(requests),
                                   [this, import = std::move(import), fill = std::move(fill)](
                                       std::optional<std::vector<std::string>> sizes) mutable {
                                       if (!sizes) {
                                           m_prompter.Tell(this, MeasureCancelled);
                                           return;
                                       }
                                       fill(std::move(import), *sizes);
                                   });
                });
}

void MainWindow::ExportUserCsv() {
    const std::optional<std::string> file = ChooseCsvFile(true);
    if (!file) return;
    // The entries travel as a copy; the worker never sees the grid.
    m_busy->Run(
        [file = *file, entries = UserGrid().Entries()] {
            const Result<std::int64_t> written = WriteUserCsvFile(file, entries);
            return written.ok() ? ExportSummary(written.value()) : ExportFailureText(written.error());
        },
        [this](const QString& text) { m_prompter.Tell(this, text); });
}

void MainWindow::ImportRegisteredUsers() {
    if (m_prompter.Ask(this, RegisteredUserQuestion, false, Answer::Yes) != Answer::Yes) return;
    const bool local = m_state.SelectedService() == 0;
    // The snapshot is taken afresh, as for the pickers, so accounts added
    // since the start are offered (and owner lookups see them).
    const SystemAccountFiles& files = m_state.AccountFiles();
    (void)LoadAccountSnapshot(m_state.Accounts(), files.passwd, m_state.DataPath(paths::Passwd),
                              PasswdHeaderLine);
    auto entries = std::make_shared<std::vector<QuotaEntry>>(
        RegisteredUserEntries(ReadRegularAccounts(files.passwd, UserIdRange())));
    auto fill = [this, local, entries](const std::vector<std::string>& sizes) {
        CompleteRegisteredUserEntries(*entries, sizes);
        UserGrid().SetEntries(std::move(*entries), local);
    };
    if (!local) {
        fill(std::vector<std::string>(entries->size(), "0"));
        return;
    }
    MeasureForBulk(RegisteredUserSizeRequests(*entries),
                   [this, fill = std::move(fill)](std::optional<std::vector<std::string>> sizes) {
                       if (!sizes) {
                           m_prompter.Tell(this, MeasureCancelled);
                           return;
                       }
                       fill(*sizes);
                   });
}

void MainWindow::ImportSecurityList() {
    if (m_prompter.Ask(this, SecurityListQuestion, false, std::nullopt) != Answer::Yes) return;
    // Read before anything changes: a missing list leaves the grid as it is.
    const Result<std::vector<std::string>> paths = ReadSecurityList(m_state.DataPath(SecurityListPath));
    if (!paths.ok()) {
        m_prompter.Tell(this, SecurityListFailureText(paths.error()));
        return;
    }
    const bool local = m_state.SelectedService() == 0;
    auto entries = std::make_shared<std::vector<QuotaEntry>>(SecurityEntries(paths.value()));
    // The list names this host's system paths; they are measured here
    // whichever server is selected.
    MeasureForBulk(SecuritySizeRequests(*entries),
                   [this, local, entries](std::optional<std::vector<std::string>> sizes) {
                       if (!sizes) {
                           m_prompter.Tell(this, MeasureCancelled);
                           return;
                       }
                       CompleteSecurityEntries(*entries, *sizes, HostIsPlainDirectory);
                       UserGrid().SetEntries(std::move(*entries), local);
                   });
}

}  // namespace zentrav::console
