#include "directory/number_import.h"

#include "directory/directory.h"
#include "directory/directory_store.h"
#include "sheets/sheet_reader.h"

#include "common/configuration.h"
#include "directory/live_query.h"
#include "store/sql_engine.h"
#include "store/statement_deadline.h"

#include <QJsonObject>
#include <QSqlDatabase>

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <vector>

QString TNumberImport::TOutcome::Message() const
{
    if (StoppedAt > 0) {
        // What is stored comes first: an operator who read only the bad row's reason would
        // take the whole file for not imported, or import the rows before it again by hand.
        QString stored = Imported > 0 ? QStringLiteral("已导入 %1 行").arg(Imported) : QStringLiteral("未导入任何行");
        if (Refused > 0)
            stored += QStringLiteral("（另有 %1 行未能保存，第一个原因：%2）").arg(QString::number(Refused), FirstRefusal);
        return stored + QStringLiteral("；") + Error + QStringLiteral("，此行及其后的行未导入。");
    }
    if (!Error.isEmpty())
        return Error;
    if (Refused == 0)
        return QStringLiteral("导入成功！");
    return QStringLiteral("已导入 %1 行，%2 行未能保存（第一个原因：%3）。")
        .arg(QString::number(Imported), QString::number(Refused), FirstRefusal);
}

TNumberImport::TOutcome TNumberImport::NothingImported(TOutcome outcome, const QString &why)
{
    outcome.Imported = 0;
    outcome.Refused = 0;
    outcome.StoppedAt = 0;
    outcome.FirstRefusal.clear();
    outcome.Error = QStringLiteral("导入失败，未导入任何记录：") + why;
    return outcome;
}

TNumberImport::TNumberImport(TDirectory &directory, TDM &store) : Directory(directory), Store(store) {}

TNumberImport::TOutcome TNumberImport::Run(const QString &path, const QString &label, const TProgress &progress)
{
    TOutcome outcome;
    if (const QString unread = Directory.GetTelNumberAmount(); !unread.isEmpty())
        return NothingImported(std::move(outcome), unread);
    if (path.isEmpty()) {
        outcome.Error = QStringLiteral("请选择电话号码文件！");
        return outcome;
    }
    if (label.isEmpty()) {
        outcome.Error = QStringLiteral("请输入本次导入的标注！");
        return outcome;
    }
    QList<QStringList> rows;
    if (!TSheetReader::Read(path, &rows, &outcome.Error))
        return outcome;

    outcome.Rows = qMax(int(rows.size()) - 1, 0);
    if (outcome.Rows == 0) {
        const QString name = QFileInfo(path).fileName();
        outcome.Error = QStringLiteral("导入 0 条：")
            + (QFileInfo(path).size() == 0 ? QStringLiteral("文件 %1 是空的（0 字节）。").arg(name)
                                           : QStringLiteral("文件 %1 中标题行之下没有数据行（读到 A 列为空的第一行为止）。").arg(name));
        return outcome;
    }
    // The rows it changes are recorded under the import's label, tied to one entry of the whole.
    const TChangeSource source(Store, QStringLiteral("导入 ") + label, true);
    // One transaction: rows before a conversion error stay; a failed commit stores nothing.
    TWriteTransaction transaction(Store.Connection());
    if (!transaction.BeginError().isEmpty())
        return NothingImported(std::move(outcome), transaction.BeginError());
    // The import's rows are the record's entries after this one.
    qint64 recordedBefore = 0;
    if (Store.ChangeRecordReady()) {
        QString why;
        QSqlDatabase db = QSqlDatabase::database(Store.Connection(), false);
        const TStatementDeadline deadline(db, TDM::StatementDeadlineMs);
        if ((recordedBefore = TChangeRecord::LastId(db, &why)) < 0)
            return NothingImported(std::move(outcome), TSqlEngine::WithReason(QStringLiteral("变更记录无法读取"), why));
    }
    // Rows appended and then rolled back leave their sequence numbers free again.
    const int nextSequence = Directory.NextSequence;
    const auto undone = [&](TOutcome outcome, const QString &why) {
        transaction.Rollback();
        Directory.NextSequence = nextSequence;
        return NothingImported(std::move(outcome), Store.Cause(why));
    };
    if (Store.OnServer()) {
        if (const QString failure = WriteBatched(rows, label, progress, transaction, &outcome); !failure.isEmpty())
            return undone(std::move(outcome), failure);
    } else {
        for (int k = 1; k <= outcome.Rows; ++k) {
            const QStringList &cells = rows[k];
            if (!cells[1].isEmpty()) {
                bool conversion = false;
                const QString why =
                    Directory.AddTelNumber(cells[1], cells[2], cells[3], cells.mid(4, 8), cells[12], cells[13], label, &conversion);
                if (conversion) {
                    outcome.StoppedAt = k + 1;
                    outcome.Error = QStringLiteral("第 %1 行: ").arg(k + 1) + why;
                    break;
                }
                // A full disk, an I/O error or the other program's lock fails every further row too,
                // and SQLite may have rolled the whole transaction back by itself: later rows would
                // then be stored one by one, outside any transaction.
                if (!why.isEmpty() && (TDM::EndsWrites(why) || !transaction.StillOpen()))
                    return undone(std::move(outcome), why);
                if (why.isEmpty()) {
                    ++outcome.Imported;
                } else if (outcome.Refused++ == 0) {
                    outcome.FirstRefusal = QStringLiteral("第 %1 行: ").arg(k + 1) + why;
                }
            }
            if (progress)
                progress(k, outcome.Rows);
        }
    }
    if (const QString failure = Record(path, label, source.Context(), recordedBefore, outcome); !failure.isEmpty())
        return undone(std::move(outcome), failure);
    if (const QString failure = transaction.Commit(); !failure.isEmpty())
        return undone(std::move(outcome), failure);
    if (outcome.Error.isEmpty() && outcome.Imported == 0 && outcome.Refused == 0)
        outcome.Error = QStringLiteral("导入 0 条：%1 的 %2 个数据行都没有分机号码（B 列）。")
                            .arg(QFileInfo(path).fileName(), QString::number(outcome.Rows));
    return outcome;
}

QString TNumberImport::Record(const QString &path, const QString &label, const TChangeRecord::TContext &context,
                              qint64 recordedBefore, const TOutcome &outcome)
{
    if (!Store.ChangeRecordReady())
        return QString();
    QSqlDatabase db = QSqlDatabase::database(Store.Connection(), false);
    const TStatementDeadline deadline(db, TDM::StatementDeadlineMs);
    QString why;
    QJsonObject facts = TChangeRecord::Counts(db, context.Batch, recordedBefore, &why);
    facts.insert("label", label);
    facts.insert("file", QFileInfo(path).fileName());
    facts.insert("rows", outcome.Rows);
    facts.insert("imported", outcome.Imported);
    facts.insert("refused", outcome.Refused);
    if (why.isEmpty() && TChangeRecord::Note(db, context, QStringLiteral("import"), facts, &why))
        return QString();
    // Stored without its record, an import could not be told from another program's.
    return TSqlEngine::WithReason(QStringLiteral("变更记录无法写入"), why);
}

QString TNumberImport::WriteBatched(const QList<QStringList> &rows, const QString &label, const TProgress &progress,
                                    TWriteTransaction &transaction, TOutcome *outcome)
{
    // A lookup and a fenced write per row cost four round trips each: the table is read once
    // instead (where each number is), and the rows are written together in batches.
    TLiveQuery held(Store.Connection());
    QHash<int, int> at; // a number's first row in the listing held
    QSet<int> heldNumbers; // numbers of rows posted since the last batch was written
    std::vector<int> heldLines; // the file's row of every row posted since then
    const auto read = [&]() -> QString {
        at.clear();
        if (!held.Open(QStringLiteral("TelNumber")))
            return held.LastError();
        const int column = int(held.Columns().indexOf(QRegularExpression(QStringLiteral("^TelNum$"), QRegularExpression::CaseInsensitiveOption)));
        for (int row = 0; row < held.RecordCount(); ++row)
            if (const QVariant number = held.ValueAt(row, column); !number.isNull() && !at.contains(number.toInt()))
                at.insert(number.toInt(), row);
        return QString();
    };
    const auto refuse = [&](int line, const QString &why) {
        if (outcome->Refused++ == 0)
            outcome->FirstRefusal = QStringLiteral("第 %1 行: ").arg(line) + why;
    };
    // Empty, or why the whole import is undone.
    const auto flush = [&]() -> QString {
        std::vector<TLiveQuery::TRefusal> refused;
        const bool all = held.Flush(&refused, false);
        const std::vector<int> lines = std::move(heldLines);
        heldLines.clear();
        heldNumbers.clear();
        if (all)
            return QString();
        for (const TLiveQuery::TRefusal &r : refused) {
            if (TDM::EndsWrites(r.Why) || !transaction.StillOpen())
                return r.Why;
            --outcome->Imported;
            refuse(lines[size_t(r.Index)], r.Why);
        }
        // Refused rows are not in the table: where each number is is read again.
        return read();
    };
    if (const QString why = read(); !why.isEmpty())
        return why;
    held.BeginBatch();
    for (int k = 1; k <= outcome->Rows; ++k) {
        const QStringList &cells = rows[k];
        if (!cells[1].isEmpty()) {
            int number = 0;
            const bool isNumber = ParseDecimalInt(cells[1], &number);
            // A number repeated in the file: its earlier row is written first, so this one
            // finds it as stored (or not, when it was refused), as row by row.
            if (isNumber && heldNumbers.contains(number))
                if (const QString failure = flush(); !failure.isEmpty())
                    return failure;
            const int row = isNumber ? at.value(number, -1) : -1;
            if (row >= 0)
                held.MoveTo(row);
            bool conversion = false;
            const QString why = Directory.WriteTelNumber(held, row < 0, cells[1], cells[2], cells[3], cells.mid(4, 8), cells[12],
                                                         cells[13], label, &conversion);
            if (!why.isEmpty()) {
                // Rows before this one come first, in the counts and the first reason.
                if (const QString failure = flush(); !failure.isEmpty())
                    return failure;
            }
            if (conversion) {
                outcome->StoppedAt = k + 1;
                outcome->Error = QStringLiteral("第 %1 行: ").arg(k + 1) + why;
                break;
            }
            if (!why.isEmpty() && (TDM::EndsWrites(why) || !transaction.StillOpen()))
                return why;
            if (why.isEmpty()) {
                ++outcome->Imported;
                if (isNumber) {
                    if (row < 0)
                        at.insert(number, held.RecordCount() - 1);
                    heldNumbers.insert(number);
                }
                heldLines.push_back(k + 1);
            } else {
                refuse(k + 1, why);
            }
            if (held.Held() >= BatchRows)
                if (const QString failure = flush(); !failure.isEmpty())
                    return failure;
        }
        if (progress)
            progress(k, outcome->Rows);
    }
    return flush();
}
