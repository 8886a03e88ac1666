// Texts that no line of the programs may show: the update service's token.
// Once one is added, every message logged through Qt passes through
// masked() before it reaches the handler that was installed before (the
// framework's log); results and messages that the programs print are
// passed through masked() by their printers.
#pragma once

#include <QString>

namespace SvSecrets {

// Adds a secret (an empty text is ignored); safe from any thread.
void add(const QString &secret);

// `text` with every secret replaced by "***", in any letter case, and the
// user info (name, password) of every link in it, also of a
// percent-encoded link, replaced the same way.
QString masked(const QString &text);

} // namespace SvSecrets
