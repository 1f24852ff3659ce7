// The placeholders of notice bodies, popup texts and configured command
// lines, expanded from one quota entry.
//
// Texts get the values written in. Command lines never do: a value is a
// name a local user may choose (a file or folder name), and the command runs
// as root. A command template is rewritten once so that each placeholder
// becomes a reference to an environment variable, quoted for the place it
// stands in; the values travel in the child's environment and the shell
// never reads them as syntax.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/QuotaEntry.h"
#include "core/Result.h"

namespace zentrav::service {

enum class Substitution { PlainText, ShownCommand };

// %GrowthPerDay% (in the entry's unit) and %DaysUntilFull% of an entry,
// empty when it is not growing. The check cycle owns the usage history
// they come from and sets the lookup for as long as it lives; without one
// both are empty.
struct ForecastPlaceholders {
    std::string growthPerDay, daysUntilFull;
    std::optional<double> daysUntilFullValue;  // unrounded, for the metrics
};
using ForecastLookup = std::function<ForecastPlaceholders(const QuotaEntry&)>;
void UseForecasts(ForecastLookup lookup);
[[nodiscard]] ForecastPlaceholders ForecastOf(const QuotaEntry& row);

// Replaces %UserName% %UserAlias% %Directory% %NowSize% %WarningSize%
// %MaximumSize% %FileName% %Unit% %GrowthPerDay% %DaysUntilFull%, exact
// case, in one pass over text: the
// substituted values are never searched again. Plain-text values have their
// control bytes escaped (EscapeControlBytes), so each stays on its line.
// ShownCommand quotes each value as one shell word (control bytes escaped):
// only for showing a command in the log the way it has always been shown,
// never for running it.
[[nodiscard]] std::string ExpandPlaceholders(const QuotaEntry& row, std::string_view text,
                                             std::string_view size, std::string_view fileName,
                                             Substitution substitution = Substitution::PlainText);

// A command template with its placeholders turned into variable references.
struct BoundCommand {
    std::string commandLine;
    // The variables referenced (ZENTRAV_FILE_NAME, ...), each once, in the
    // order of first use.
    std::vector<std::string> variables;
    // Those referenced inside $(( )): a shell evaluates their values as
    // arithmetic (bash runs command substitutions found there), so they must
    // be whole numbers.
    std::vector<std::string> arithmeticVariables;
};

// Scans the template with the quoting rules of a POSIX shell (dash): an
// unquoted placeholder becomes "${VAR}", one inside double quotes ${VAR},
// one inside single quotes '"${VAR}"', one in arithmetic ${VAR}; $( ),
// backquotes and $(( )) start their own quoting. $'...' is not POSIX: it is
// a "$" and a single-quoted string. A backslash that would escape the first
// byte of a value is dropped outside quotes and kept literal inside double
// quotes; a bare "$" just before a placeholder stays a "$". Placeholders in
// a comment stay as written. Fails for a template that ends inside a quote, a
// substitution or backquotes: the shell would refuse it anyway, and where it
// ends is where the scan and the shell could disagree.
[[nodiscard]] Result<BoundCommand> BindCommandTemplate(std::string_view commandTemplate);

// The command line and environment entries ("NAME=value", for the child's
// environment beside the service's own) that run template for one entry.
struct NoticeCommand {
    std::string commandLine;
    std::vector<std::string> environment;
};
// Fails when the template cannot be bound or a value used in arithmetic is
// not a whole number; the error names the reason, never a value.
[[nodiscard]] Result<NoticeCommand> PrepareNoticeCommand(const QuotaEntry& row,
                                                         std::string_view commandTemplate,
                                                         std::string_view size, std::string_view fileName);

}  // namespace zentrav::service
