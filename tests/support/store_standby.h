#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

// The store's standby as a site runs it, on 127.0.0.1: a pg_auto_failover monitor, a primary
// and a synchronous standby, each made and run by the shipped share/store-standby/varnex-store-node
// (as the postgres user when the tests run as root), with the tests' short timers. Every node
// runs in a process group of its own, so a node can be killed hard, server and all.
class TStoreStandby
{
public:
    // firstPort: the monitor's; the nodes take the next two.
    explicit TStoreStandby(int firstPort);
    ~TStoreStandby();

    // Why the standby cannot be made here (pg_autoctl missing), for QSKIP; empty when it can.
    static QString Missing();
    // Makes and starts the three, waits for a primary and a standby, and gives the varnex role
    // the database. False with why.
    bool Start(QString *why);
    // The programs' DatabaseUrl: both nodes, read-write.
    QString Url() const { return DatabaseUrl; }
    // The node that is primary now ("" when none), as the monitor says.
    QString Primary();
    // Each node's settled state (primary, secondary, …) by name; *output: what the monitor said.
    std::map<QString, QString> States(QString *output);
    // Primary() without waiting for the monitor (the event loop runs on, traffic with it):
    // done is called on context's thread with the answer.
    void AskPrimary(QObject *context, const std::function<void(const QString &)> &done);
    // SIGKILL to the node's whole process group: its keeper, its server and every backend.
    bool Kill(const QString &node);
    // What the node's keeper said (for a failure's message).
    QString Log(const QString &node) const;

private:
    static std::map<QString, QString> Settled(const QByteArray &json);
    static QString PrimaryOf(const std::map<QString, QString> &states);
    bool Step(const QStringList &arguments, QString *output, int timeoutMs = 60000) const;
    bool Run(const QString &node);
    QStringList Command(const QStringList &arguments) const;

    QTemporaryDir Folder{QStringLiteral("/tmp/varnex-standby-XXXXXX")};
    int FirstPort;
    QString Script;
    QString RunAs; // the postgres user, when the tests run as root
    QString DatabaseUrl;
    std::map<QString, std::unique_ptr<QProcess>> Nodes; // "monitor", "n1", "n2"
};
