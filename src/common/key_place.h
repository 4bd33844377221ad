#pragma once

#include <QRegularExpression>
#include <QString>

// How every window, page and report names a key of a dispatch keyboard: by module, column and
// row, as the key grid's headings count them. "组" there would read as a call group, which
// the same windows show for a notification's target.
inline QString KeyPlaceText(int module, int column, int row)
{
    return QStringLiteral("模块%1 列%2 行%3").arg(module).arg(column).arg(row);
}

// A key position as the history stores it, named as above: entries written before the name
// changed hold "组m 行r 列c"; anything else (无键位) is shown as stored.
inline QString KeyPlaceShown(const QString &stored)
{
    static const QRegularExpression old(QStringLiteral("^组(\\d+) 行(\\d+) 列(\\d+)$"));
    const QRegularExpressionMatch m = old.match(stored);
    return m.hasMatch() ? KeyPlaceText(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt()) : stored;
}
