#pragma once

#include "store/store_place.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QThread;
class TLineLog;

// What must be the same on both machines of a pair — key.dat and the settings that decide which
// keys are pressed and where key commands and replies go — published into the shared store and
// compared with what the other machine published there. A difference is said on both machines
// (only the one taking over would otherwise find it, by pressing the wrong keys). The store is
// asked on a thread of its own: a server that hangs holds neither link.
class TPairCheck : public QObject
{
    Q_OBJECT
public:
    // Setting (or file) → value as this machine has it now.
    using TFacts = QMap<QString, QString>;
    static constexpr int EveryMs = 10000;
    // Another machine's facts count while they are this fresh.
    static constexpr int FreshMs = 60000;
    // What is read of the others: a pair has one other machine; a store shared more widely, or
    // filled by something else, is read only so far, and a value only so long, on the memo.
    static constexpr int MaxRowsRead = 256;
    static constexpr int MaxValueShown = 80;

    TPairCheck(TStorePlace place, QString machine, std::function<TFacts()> facts, TLineLog &log);
    ~TPairCheck() override;

    // Publishes and compares at once, then every EveryMs (and at Check()).
    void Start();
    void Check();
    void Stop();

    // One line per setting that differs from another machine's: "key.dat: 本机 … ，b 为 …".
    QStringList Differences() const { return Diffs; }
    // The other machines whose facts the last comparison saw (none: nothing compared yet).
    QStringList Peers() const { return PeerNames; }
    QString Machine() const { return Name; }

    // This machine's name in the pair: its host name and an id kept in the data folder, so two
    // programs on one host (or two hosts of one name) are still told apart.
    static QString MachineName(const QString &dataFolder);
    static QString DiffersText() { return QStringLiteral("双机设置不一致，接管后会按错键或发错地址："); }
    static QString SameText() { return QStringLiteral("双机设置已一致。"); }
    static QString UncheckedText() { return QStringLiteral("双机设置无法与另一台比较"); }

Q_SIGNALS:
    void Changed();

private:
    // On the worker thread: this machine's facts written, the others' read.
    using TOthers = QMap<QString, TFacts>; // machine → facts
    bool Exchange(const TFacts &ours, TOthers *others, QString *why);
    void Compare(const TFacts &ours, const TOthers &others);

    TStorePlace Place;
    QString Name;
    std::function<TFacts()> Facts;
    TLineLog &Log;
    QString Connection;
    std::unique_ptr<QThread> Worker;
    std::unique_ptr<QObject> WorkerContext;
    std::unique_ptr<QObject> Receiver;
    QTimer Timer;
    QStringList Diffs;
    QStringList PeerNames;
    bool TableMade = false; // on the worker thread: the table is known to be there
    bool Busy = false;
    bool Failing = false;
    bool Stopped = false;
};
