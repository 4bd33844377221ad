/*
 * Writes the directory rows to a fresh SQLite file beside the copy's path, forces it to disk and
 * renames it over the old copy, and reads such a file back into rows along with the time they were
 * read. Each save or load opens its own uniquely named QSqlDatabase connection through
 * TConnection, which closes and removes that connection when its scope ends. Save builds three
 * tables inside one transaction: Copy with a single timestamp row, Group and TelNumber. Load reads
 * them back in rowid order and replaces the caller's rows and time only when every query
 * succeeded.
 */
#include "directory/last_copy.h"

#include "directory/directory_copy.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <filesystem>
#include <system_error>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A connection of its own for one save or load, on whatever thread calls, removed after.
class TConnection
{
public:
    // The name carries a fresh UUID, so concurrent saves and loads on different threads never
    // share a connection name. Opened records whether open() succeeded, and callers check it
    // before using the connection.
    TConnection(const QString &path, bool readOnly)
        : Name(QStringLiteral("LastCopy-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
        db.setDatabaseName(path);
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        Opened = db.open();
    }
    // The inner scope lets the local QSqlDatabase handle go before removeDatabase, which expects
    // no handle on the connection to be alive.
    ~TConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(Name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(Name);
    }
    // Passing false looks the connection up without opening it again.
    QSqlDatabase Db() const { return QSqlDatabase::database(Name, false); }
    bool Opened = false;

private:
    QString Name;
};

QString Failed(const QSqlQuery &q) { return q.lastError().text(); }

// What the rename made visible survives a power cut: the file's data and the folder's entry.
bool SyncToDisk(const QString &path, QString *why)
{
#ifdef Q_OS_UNIX
    // A read-only descriptor is enough for fsync, and given a folder path it syncs the folder's
    // entries. Off Unix nothing is done and true is returned.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    // When open fails the reason is the errno from open; when fsync fails it is the errno from
    // fsync, and the descriptor is still closed.
    if (fd < 0 || ::fsync(fd) != 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
#else
    Q_UNUSED(path);
    Q_UNUSED(why);
#endif
    return true;
}

} // namespace

// The new copy is built at Path plus ".new", after removing any leftover from an earlier failed
// save. It is renamed over Path only once every insert, the commit and the sync have succeeded. On
// any failure the .new file is removed and *why holds the reason, so Path keeps the copy from
// before.
bool TLastCopy::Save(const TDirectoryRows &rows, const QDateTime &readAt, QString *why) const
{
    const QString next = Path + QStringLiteral(".new");
    QFile::remove(next);
    {
        // The braces close and remove the connection before the file is synced and renamed.
        TConnection c(next, false);
        if (!c.Opened) {
            *why = c.Db().lastError().text();
            return false;
        }
        QSqlDatabase db = c.Db();
        QSqlQuery q(db);
        // A new file nobody reads yet: no journal; its data reaches the disk before the rename.
        bool ok = q.exec(QStringLiteral("PRAGMA journal_mode=OFF")) && q.exec(QStringLiteral("PRAGMA synchronous=OFF"))
                  && q.exec(QStringLiteral("CREATE TABLE Copy (ReadAt TEXT NOT NULL)"))
                  && q.exec(QStringLiteral("CREATE TABLE \"Group\" (GroupNum INTEGER, GroupName TEXT)"))
                  && q.exec(QStringLiteral("CREATE TABLE TelNumber (TelNum INTEGER, TelName TEXT, Status INTEGER, GroupNo1 TEXT, "
                                           "GroupNo2 TEXT, GroupNo3 TEXT, GroupNo4 TEXT, GroupNo5 TEXT, GroupNo6 TEXT, "
                                           "GroupNo7 TEXT, GroupNo8 TEXT)"))
                  && db.transaction();
        if (ok) {
            q.prepare(QStringLiteral("INSERT INTO Copy VALUES (?)"));
            q.addBindValue(readAt.toUTC().toString(Qt::ISODateWithMs));
            ok = q.exec();
        }
        // Rowids keep the sequence order the rows were read in.
        QSqlQuery group(db);
        // Each step runs only while ok holds, so after the first failure no further statement is
        // prepared or run and both loops stop.
        ok = ok && group.prepare(QStringLiteral("INSERT INTO \"Group\" VALUES (?, ?)"));
        for (size_t i = 0; ok && i < rows.Groups.size(); ++i) {
            group.bindValue(0, rows.Groups[i].Number);
            group.bindValue(1, rows.Groups[i].Name);
            ok = group.exec();
        }
        QSqlQuery phone(db);
        ok = ok && phone.prepare(QStringLiteral("INSERT INTO TelNumber VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (size_t i = 0; ok && i < rows.Phones.size(); ++i) {
            const TDirectoryRows::TPhone &p = rows.Phones[i];
            phone.bindValue(0, p.Number);
            phone.bindValue(1, p.Name);
            phone.bindValue(2, p.Status);
            for (int slot = 0; slot < 8; ++slot)
                phone.bindValue(3 + slot, p.Groups[size_t(slot)].isNull() ? QVariant() : QVariant(p.Groups[size_t(slot)]));
            ok = phone.exec();
        }
        ok = ok && db.commit();
        // The reason is taken from the most specific place that recorded an error. The order is
        // the database (transaction or commit), then the phone inserts, then the group inserts,
        // then the query shared by the schema and the Copy row.
        if (!ok) {
            *why = db.lastError().isValid() ? db.lastError().text()
                   : phone.lastError().isValid() ? Failed(phone)
                   : group.lastError().isValid() ? Failed(group)
                                                 : Failed(q);
            db.rollback();
        }
        // The queries are finished while the connection is still open, before its destructor
        // closes and removes it.
        group.finish();
        phone.finish();
        q.finish();
        if (!ok) {
            QFile::remove(next);
            return false;
        }
    }
    // Synced only after the connection is gone, so the bytes written with synchronous=OFF are on
    // the disk before the rename makes them the copy.
    if (!SyncToDisk(next, why)) {
        QFile::remove(next);
        return false;
    }
    std::error_code error;
    // std::filesystem::rename replaces an existing file at Path, so the old copy is swapped for
    // the new one in a single step.
    std::filesystem::rename(QFile::encodeName(next).toStdString(), QFile::encodeName(Path).toStdString(), error);
    if (error) {
        *why = QString::fromLocal8Bit(error.message());
        QFile::remove(next);
        return false;
    }
#ifdef Q_OS_UNIX
    // The new file's bytes are on the disk already; a folder that cannot be synced risks only
    // the rename after a power cut, which leaves the copy before: not worth a failure.
    const int slash = int(Path.lastIndexOf(QLatin1Char('/')));
    QString ignored;
    // For "data/ChaDB.last-copy.sqlite" this syncs "data"; a path with no slash syncs the current
    // folder.
    SyncToDisk(slash > 0 ? Path.left(slash) : QStringLiteral("."), &ignored);
#endif
    return true;
}

bool TLastCopy::Load(TDirectoryRows *rows, QDateTime *readAt, QString *why) const
{
    // A missing file gets its own message naming the path, rather than the driver's error from a
    // read-only open.
    if (!QFile::exists(Path)) {
        *why = QStringLiteral("没有本机副本 %1").arg(Path);
        return false;
    }
    TConnection c(Path, true);
    if (!c.Opened) {
        *why = c.Db().lastError().text();
        return false;
    }
    // Forward-only, so the driver can stream rows without keeping them for moves backward.
    QSqlQuery q(c.Db());
    q.setForwardOnly(true);
    // Rows are collected into a local value so the caller's rows stay untouched on any failure.
    TDirectoryRows read;
    // An empty Copy table counts as an incomplete copy. A query error, when there is one, is
    // preferred as the reason.
    if (!q.exec(QStringLiteral("SELECT ReadAt FROM Copy")) || !q.next()) {
        *why = q.lastError().isValid() ? Failed(q) : QStringLiteral("本机副本 %1 不完整").arg(Path);
        return false;
    }
    // Save stored this as UTC ISO text with milliseconds; it is turned to local time only when
    // handed back.
    const QDateTime at = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
    // Rowids keep the order the rows were read from the server in.
    if (!q.exec(QStringLiteral("SELECT %1 FROM \"Group\" ORDER BY rowid").arg(TDirectoryRows::GroupColumns()))) {
        *why = Failed(q);
        return false;
    }
    while (q.next())
        read.Groups.push_back(TDirectoryRows::GroupFrom(q));
    // An error that ended the group loop early is checked before the query is reused for the
    // phones.
    if (q.lastError().isValid() || !q.exec(QStringLiteral("SELECT %1 FROM TelNumber ORDER BY rowid").arg(TDirectoryRows::PhoneColumns()))) {
        *why = Failed(q);
        return false;
    }
    while (q.next())
        read.Phones.push_back(TDirectoryRows::PhoneFrom(q));
    if (q.lastError().isValid()) {
        *why = Failed(q);
        return false;
    }
    *rows = std::move(read);
    *readAt = at.toLocalTime();
    return true;
}
