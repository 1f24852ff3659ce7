// The text of the files that install the service: the init script made from
// a template and the systemd unit. The installation root is pasted into
// both, so a root that a shell or systemd would read as more than a path is
// refused before anything is written.
#pragma once

#include <QByteArray>
#include <QString>

#include "core/Result.h"

namespace zentrav::console {

inline constexpr char kServiceName[] = "ZentravService";
inline constexpr char kUnitName[] = "ZentravService.service";
inline constexpr char kSuSETemplate[] = "./data/ZentravService.rc.suse";
inline constexpr char kRedHatTemplate[] = "./data/ZentravService.rc.red";

// Empty when path (the installation root, a pid file) holds only characters
// that mean themselves in a shell script and a unit file, quoted or not:
// ASCII letters, digits and "/._+,@-", starting with "/". Otherwise a text
// naming the first offending character.
[[nodiscard]] QString UnsafePathProblem(const QString& path);

// The template with every "InstallPath" replaced by the installation root
// without its trailing "/"; an empty template stays empty. Refuses an
// unsafe root.
[[nodiscard]] Result<QByteArray> InitScriptFromTemplate(const QByteArray& templateText,
                                                        const QString& installationRoot);

// The unit that runs <root>bin/ZentravService in the foreground, with the
// service's own pid file, stopped by SIGTERM with time to save its tables.
[[nodiscard]] Result<QByteArray> SystemdUnitText(const QString& installationRoot, const QString& pidFile);

}  // namespace zentrav::console
