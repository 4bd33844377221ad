#include "support/store_standby.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <unistd.h>

TStoreStandby::TStoreStandby(int firstPort) : FirstPort(firstPort)
{
    if (geteuid() == 0)
        RunAs = QStringLiteral("postgres");
}

TStoreStandby::~TStoreStandby()
{
    for (auto &[name, process] : Nodes)
        if (process->state() != QProcess::NotRunning) {
            ::kill(-pid_t(process->processId()), SIGKILL);
            process->waitForFinished(5000);
        }
    // The servers run in sessions of their own.
    for (const QString &node : {QStringLiteral("monitor"), QStringLiteral("n1"), QStringLiteral("n2")}) {
        QFile pid(Folder.filePath(node + QStringLiteral("/postmaster.pid")));
        if (const qint64 postmaster = pid.open(QIODevice::ReadOnly) ? pid.readLine().trimmed().toLongLong() : 0; postmaster > 0)
            ::kill(pid_t(postmaster), SIGKILL);
    }
}

QString TStoreStandby::Missing()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/pg_autoctl")) || !QFile::exists(QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl")))
        return QStringLiteral("pg_auto_failover is not installed (scripts/install-deps installs postgresql-15-auto-failover)");
    if (geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv (util-linux) is missing: the nodes cannot run as postgres");
    return QString();
}

QStringList TStoreStandby::Command(const QStringList &arguments) const
{
    // A clean environment: pg_autoctl looks for pg_ctl on PATH and keeps its state in the XDG
    // folders (else in the home folder and /tmp).
    QStringList command{QStringLiteral("env"), QStringLiteral("-i"),
                        QStringLiteral("PATH=/usr/lib/postgresql/15/bin:/usr/bin:/bin"),
                        QStringLiteral("HOME=") + Folder.path(),
                        QStringLiteral("XDG_CONFIG_HOME=") + Folder.filePath(QStringLiteral("config")),
                        QStringLiteral("XDG_DATA_HOME=") + Folder.filePath(QStringLiteral("share")),
                        QStringLiteral("XDG_RUNTIME_DIR=") + Folder.filePath(QStringLiteral("run")),
                        QStringLiteral("VARNEX_STORE_TIMERS=test"), QStringLiteral("VARNEX_STORE_SHARED_BUFFERS=32MB"),
                        QStringLiteral("/bin/sh"), Script};
    command << arguments;
    if (!RunAs.isEmpty())
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                              QStringLiteral("--init-groups"), QStringLiteral("--")}
                  + command;
    return command;
}

bool TStoreStandby::Step(const QStringList &arguments, QString *output, int timeoutMs) const
{
    QStringList command = Command(arguments);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.takeFirst(), command);
    const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

bool TStoreStandby::Run(const QString &node)
{
    // setsid: the node's own process group, which Kill takes down whole.
    QStringList command = QStringList{QStringLiteral("setsid")} + Command({QStringLiteral("run"), Folder.filePath(node)});
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(Folder.filePath(node + QStringLiteral(".log")));
    process->start(command.takeFirst(), command);
    const bool started = process->waitForStarted(10000);
    Nodes[node] = std::move(process);
    return started;
}

bool TStoreStandby::Start(QString *why)
{
    if (!Folder.isValid()) {
        *why = QStringLiteral("no folder for the standby");
        return false;
    }
    // The shipped script, where the postgres user can read it.
    Script = Folder.filePath(QStringLiteral("varnex-store-node"));
    if (!QFile::copy(TestSupport::SourcePath(QStringLiteral("share/store-standby/varnex-store-node")), Script)) {
        *why = QStringLiteral("cannot copy varnex-store-node");
        return false;
    }
    QDir().mkpath(Folder.filePath(QStringLiteral("run")));
    QFile::setPermissions(Folder.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!RunAs.isEmpty() && QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), RunAs, Folder.path()}) != 0) {
        *why = QStringLiteral("cannot give the standby's folder to postgres");
        return false;
    }
    QString out;
    const QString address = QStringLiteral("127.0.0.1");
    const QString monitor = QStringLiteral("%1:%2").arg(address).arg(FirstPort);
    if (!Step({QStringLiteral("monitor"), Folder.filePath(QStringLiteral("monitor")), QString::number(FirstPort), address}, &out)
        || !Run(QStringLiteral("monitor"))) {
        *why = QStringLiteral("the monitor: ") + out;
        return false;
    }
    for (int i = 1; i <= 2; ++i) {
        const QString node = QStringLiteral("n%1").arg(i);
        // The monitor takes a moment to listen; the first node then a moment to be primary.
        bool made = false;
        for (int attempt = 0; attempt < 20 && !made; ++attempt) {
            made = Step({QStringLiteral("node"), Folder.filePath(node), QString::number(FirstPort + i), address, monitor, node}, &out);
            if (!made)
                QTest::qWait(500);
        }
        if (!made || !Run(node)) {
            *why = node + QStringLiteral(": ") + out;
            return false;
        }
    }
    // Ready: one primary and one standby, as the monitor sees them.
    const bool ready = QTest::qWaitFor([&] {
        const std::map<QString, QString> states = States(&out);
        return states.size() == 2 && !Primary().isEmpty()
            && std::count_if(states.begin(), states.end(), [](const auto &s) { return s.second == QLatin1String("secondary"); }) == 1;
    }, 60000);
    if (!ready) {
        *why = QStringLiteral("no primary and standby within 60 s: ") + out;
        return false;
    }
    const QString primary = Primary();
    if (!Step({QStringLiteral("owner"), Folder.filePath(primary)}, &out)) {
        *why = QStringLiteral("the varnex role: ") + out;
        return false;
    }
    if (!Step({QStringLiteral("uri"), Folder.filePath(QStringLiteral("monitor"))}, &out)) {
        *why = QStringLiteral("the address: ") + out;
        return false;
    }
    DatabaseUrl = out.section(QLatin1Char('\n'), -1).trimmed();
    return true;
}

std::map<QString, QString> TStoreStandby::Settled(const QByteArray &json)
{
    // Each node's state where what it reports is what the monitor assigned.
    std::map<QString, QString> states;
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array()) {
        const QJsonObject node = value.toObject();
        const QString reported = node.value(QStringLiteral("current_group_state")).toString();
        if (reported == node.value(QStringLiteral("assigned_group_state")).toString())
            states[node.value(QStringLiteral("nodename")).toString()] = reported;
    }
    return states;
}

QString TStoreStandby::PrimaryOf(const std::map<QString, QString> &states)
{
    // wait_primary: a primary whose standby is gone; it takes writes alone.
    for (const auto &[node, state] : states)
        if (state == QLatin1String("primary") || state == QLatin1String("wait_primary"))
            return node;
    return QString();
}

std::map<QString, QString> TStoreStandby::States(QString *output)
{
    if (!Step({QStringLiteral("state"), Folder.filePath(QStringLiteral("monitor")), QStringLiteral("--json")}, output, 10000))
        return {};
    return Settled(output->toUtf8());
}

QString TStoreStandby::Primary()
{
    QString out;
    return PrimaryOf(States(&out));
}

void TStoreStandby::AskPrimary(QObject *context, const std::function<void(const QString &)> &done)
{
    QStringList command = Command({QStringLiteral("state"), Folder.filePath(QStringLiteral("monitor")), QStringLiteral("--json")});
    auto *ask = new QProcess(context);
    QObject::connect(ask, &QProcess::finished, context, [ask, done] {
        done(PrimaryOf(Settled(ask->readAllStandardOutput())));
        ask->deleteLater();
    });
    ask->start(command.takeFirst(), command);
}

bool TStoreStandby::Kill(const QString &node)
{
    const auto it = Nodes.find(node);
    if (it == Nodes.end() || it->second->state() == QProcess::NotRunning)
        return false;
    // The server runs in a session of its own: its postmaster goes too, and its backends
    // follow it at once.
    QFile pid(Folder.filePath(node + QStringLiteral("/postmaster.pid")));
    const qint64 postmaster = pid.open(QIODevice::ReadOnly) ? pid.readLine().trimmed().toLongLong() : 0;
    ::kill(-pid_t(it->second->processId()), SIGKILL);
    if (postmaster > 0)
        ::kill(pid_t(postmaster), SIGKILL);
    return it->second->waitForFinished(5000);
}

QString TStoreStandby::Log(const QString &node) const
{
    QFile file(Folder.filePath(node + QStringLiteral(".log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(4000)) : QString();
}
