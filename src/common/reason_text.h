#pragma once

#include <QString>

// The reason a line gives in the words of whatever failed (the system, Qt, the database),
// often English: in brackets after the operator's own sentence, never as a sentence of its own.
inline QString InBrackets(const QString &reason)
{
    const QString trimmed = reason.trimmed();
    return trimmed.isEmpty() ? QString() : QStringLiteral("（") + trimmed + QStringLiteral("）");
}
