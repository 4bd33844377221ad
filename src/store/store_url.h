#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;

// Where the directory and the history are kept: empty for the SQLite files in DATA/, or a
// PostgreSQL address, postgresql://user[:password]@host[:port][,host[:port]…]/dbname?key=value&…
// (several hosts: a primary and its standby, tried in turn), where host may be a socket folder (percent-encoded, or as ?host=/run/postgresql). Without a
// password in it, libpq finds one in PGPASSWORD, ~/.pgpass or PGPASSFILE.
class TStoreUrl
{
public:
    TStoreUrl() = default;
    // Empty text is the files; anything else must be a PostgreSQL address. False, with the
    // reason (never the password), when it is not one.
    static bool Parse(const QString &text, TStoreUrl *url, QString *error);

    bool IsServer() const { return Server; }
    // The address as an operator may see it: the password left out.
    QString Shown() const;
    // Sets a connection's host, port, user, password, database and libpq options. Connections
    // give up quickly on a server that does not answer, so no window freezes on a cut network.
    void Apply(QSqlDatabase &db, const QString &applicationName) const;

    // What a failed opening of a server connection says, from the driver's text: a server
    // that cannot be reached (waited for), one that refuses this user, password or database
    // (a wrong address: waiting will not mend it), or anything else.
    enum class TRefusal { Unreachable, Refused, Other };
    static TRefusal Refusal(const QString &driverText);

    QString Host() const { return HostName; } // the first server's
    QStringList Hosts() const { return HostNames; }
    QString Database() const { return DatabaseName; }
    QString User() const { return UserName; }
    int Port() const { return PortNumber; }

private:
    bool Server = false;
    QString HostName;   // the first of HostNames
    int PortNumber = -1;
    QStringList HostNames;  // every server, in the order libpq tries them
    QList<int> PortNumbers; // each one's port, -1 for the default
    QString UserName;
    QString Password;
    QString DatabaseName;
    QStringList Options; // libpq keyword=value pairs from the query
};
