/*
 * Names this machine as its host name plus a short id read from pair-id in the data folder, saving
 * a new random eight-character id when none is there.
 */
#include "common/machine_name.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QUuid>

QString MachineName(const QString &dataFolder)
{
    QFile file(QDir(dataFolder).filePath(QStringLiteral("pair-id")));
    QString id;
    if (file.open(QIODevice::ReadOnly))
        id = QString::fromUtf8(file.readAll()).trimmed();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(id.toUtf8() + '\n');
    }
    return QHostInfo::localHostName() + QLatin1Char('/') + id;
}
