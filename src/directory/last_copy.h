#pragma once

#include <QDateTime>
#include <QString>

struct TDirectoryRows;

// The directory as last read from the server, kept in a SQLite file of the data folder: a
// program started while the server is away answers the platform from it instead of from
// nothing. Replaced whole (a new file renamed over the old one) every time the rows are read
// anew, so a crash mid-save leaves the copy before; never edited.
class TLastCopy
{
public:
    static QString FileName() { return QStringLiteral("ChaDB.last-copy.sqlite"); }

    explicit TLastCopy(QString path) : Path(std::move(path)) {}
    QString FilePath() const { return Path; }

    // readAt: when the rows were read from the server.
    bool Save(const TDirectoryRows &rows, const QDateTime &readAt, QString *why) const;
    // The rows (with their reply rows built) and when they were read; false with *why when
    // there is no copy or it cannot be read.
    bool Load(TDirectoryRows *rows, QDateTime *readAt, QString *why) const;

private:
    QString Path;
};
