/*
 * Runs the change record dialog: a filter bar above a read-only table and a status line. Find
 * copies the filter into Used and clears the list. Load then reads one page on a worker thread
 * through TChangeQuery::Read and hands it to Show on the window's thread; More asks for the page
 * below the last shown id with the same Used. Busy allows one read at a time, and ExportClick
 * writes everything Used admits, on a worker thread too. The Read signal follows every read that
 * was started, and Exported follows every finished export and a refusal for an empty list.
 */
#include "directory/change_window.h"

#include "sheets/sheet_writer.h"
#include "store/sql_engine.h"
#include "widgets/messages.h"

#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {
// A column of whole rows stops here; the tooltip shows the rest.
constexpr int MaxColumnWidth = 420;
} // namespace

TChangeWindow::TChangeWindow(TStorePlace place, QWidget *parent) : QDialog(parent), Place(std::move(place))
{
    setObjectName(QStringLiteral("ChangeWindow"));
    setWindowTitle(QStringLiteral("变更记录"));
    resize(1200, 640);

    // The list opens on the last 30 days through today. A QDateEdit always holds a valid date, so
    // the window never sends an open-ended range.
    FromEdit = new QDateEdit(QDate::currentDate().addDays(-30), this);
    ToEdit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit *edit : {FromEdit, ToEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    NumberEdit = new QLineEdit(this);
    NumberEdit->setPlaceholderText(QStringLiteral("号码（含改号前的）"));
    NumberEdit->setClearButtonEnabled(true);
    GroupEdit = new QLineEdit(this);
    GroupEdit->setPlaceholderText(QStringLiteral("组号"));
    GroupEdit->setClearButtonEnabled(true);
    GroupEdit->setMaximumWidth(100);
    auto *find = new QPushButton(QStringLiteral("查询"), this);
    MoreButton = new QPushButton(QStringLiteral("更早的记录"), this);
    ExportButton = new QPushButton(QStringLiteral("导出"), this);
    // No other button takes Enter, so Enter in a field never exports or pages.
    for (QPushButton *b : {find, MoreButton, ExportButton})
        b->setAutoDefault(false);
    find->setDefault(true); // Enter in a field looks
    // Only Show enables it, once a page reports that older entries follow.
    MoreButton->setEnabled(false);

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("日期从"), this));
    bar->addWidget(FromEdit);
    bar->addWidget(new QLabel(QStringLiteral("到"), this));
    bar->addWidget(ToEdit);
    bar->addWidget(NumberEdit, 1);
    bar->addWidget(GroupEdit);
    bar->addWidget(find);
    bar->addWidget(MoreButton);
    bar->addWidget(ExportButton);

    Grid = new QTableWidget(0, int(TChangeQuery::Headings().size()), this);
    Grid->setHorizontalHeaderLabels(TChangeQuery::Headings());
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setDefaultSectionSize(22);
    Grid->horizontalHeader()->setStretchLastSection(true);
    Grid->setWordWrap(false);
    StateLabel = new QLabel(this);
    StateLabel->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(Grid, 1);
    layout->addWidget(StateLabel);

    connect(find, &QPushButton::clicked, this, &TChangeWindow::Find);
    connect(MoreButton, &QPushButton::clicked, this, &TChangeWindow::More);
    connect(ExportButton, &QPushButton::clicked, this, &TChangeWindow::ExportClick);
}

TChangeQuery::TFilter TChangeWindow::Filter() const
{
    return {FromEdit->date(), ToEdit->date(), NumberEdit->text().trimmed(), GroupEdit->text().trimmed()};
}

void TChangeWindow::Open()
{
    Find();
    show();
    raise();
    activateWindow();
}

void TChangeWindow::Find()
{
    if (Busy)
        return;
    const TChangeQuery::TFilter filter = Filter();
    // A reversed range empties the list without reading, emits no Read and leaves Used as it was.
    if (filter.From.isValid() && filter.To.isValid() && filter.From > filter.To) {
        Grid->setRowCount(0);
        Changes.clear();
        MoreButton->setEnabled(false);
        StateLabel->setText(QStringLiteral("起始日期晚于结束日期，没有记录可显示。"));
        return;
    }
    // Used, not the edits, drives More and Export, so editing a field without pressing 查询 cannot
    // mix two filters in one list.
    Used = filter;
    Changes.clear();
    Grid->setRowCount(0);
    Load(0);
}

void TChangeWindow::More()
{
    if (!Busy && !Changes.isEmpty())
        Load(Changes.last().Id);
}

void TChangeWindow::Load(qint64 before)
{
    // Busy and the disabled 更早的记录 button keep a second read from starting until Show runs.
    Busy = true;
    MoreButton->setEnabled(false);
    StateLabel->setText(QStringLiteral("正在读取变更记录…"));
    // If the window is destroyed while the worker reads, self becomes null and the result is
    // dropped. The worker works on copies of Place and Used, not on members.
    QPointer<TChangeWindow> self(this);
    QtConcurrent::run([place = Place, filter = Used, before] {
        QString why;
        // One more than shown tells whether older entries follow.
        QList<TChange> page = TChangeQuery::Read(place, filter, before, PageRows + 1, &why);
        return std::make_pair(page, why);
    }).then(this, [self](const std::pair<QList<TChange>, QString> &read) {
        if (!self)
            return;
        QList<TChange> page = read.first;
        // Example: with PageRows 500, 501 entries mean more follow. The extra one is dropped here
        // and reappears on the next page, because More reads below the 500th entry's id.
        const bool more = page.size() > PageRows;
        if (more)
            page.resize(PageRows);
        self->Show(page, more, read.second);
    });
}

void TChangeWindow::Show(const QList<TChange> &page, bool more, const QString &why)
{
    // Busy is cleared before the error check, so a failed read can be tried again; Read is emitted
    // on failure too.
    Busy = false;
    if (!why.isEmpty()) {
        StateLabel->setText(TSqlEngine::WithReason(QStringLiteral("变更记录无法读取"), why));
        Q_EMIT Read();
        return;
    }
    // Columns are sized from the first page only, so later pages keep the widths; each is capped
    // at MaxColumnWidth.
    const bool first = Changes.isEmpty();
    for (const TChange &change : page) {
        const int row = Grid->rowCount();
        Grid->insertRow(row);
        const QStringList cells = TChangeQuery::Cells(change);
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]);
            Grid->setItem(row, column, item);
        }
    }
    Changes += page;
    MoreButton->setEnabled(more);
    if (first && !page.isEmpty()) {
        Grid->resizeColumnsToContents();
        for (int column = 0; column < Grid->columnCount(); ++column)
            Grid->setColumnWidth(column, qMin(Grid->columnWidth(column), MaxColumnWidth));
    }
    StateLabel->setText(Changes.isEmpty() ? QStringLiteral("没有符合条件的变更记录。")
                        : more          ? QStringLiteral("显示最近的 %1 条；点“更早的记录”看更早的。").arg(Changes.size())
                                        : QStringLiteral("共 %1 条。").arg(Changes.size()));
    Q_EMIT Read();
}

void TChangeWindow::ExportClick()
{
    // An empty list ends with a message and still emits Exported.
    if (Changes.isEmpty()) {
        LastMessage = QStringLiteral("变更记录列表中没有记录，没有可导出的内容。");
        OpenMessage(this, QMessageBox::Information, QStringLiteral("提示信息"), LastMessage);
        Q_EMIT Exported();
        return;
    }
    const QString path = AskExportFile(this, NextFileName, QStringLiteral("导出变更记录"),
                                       QStringLiteral("变更记录-%1.xlsx").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    // A cancelled file choice ends here with no message and no Exported.
    if (path.isEmpty())
        return;
    LastMessage.clear();
    ExportButton->setEnabled(false); // one export at a time; it ends with a message
    // The name returned by WithExtension is both the file written and the path reported in the
    // message.
    const QString target = TSheetWriter::WithExtension(path);
    QPointer<TChangeWindow> self(this);
    // Export reads with Used, so the file holds every entry the list's filter admits, however many
    // pages are shown.
    QtConcurrent::run([place = Place, filter = Used, target] { return TChangeQuery::Export(place, filter, target); })
        .then(this, [self, target](const QString &error) {
            if (!self)
                return;
            // The button comes back and LastMessage is set before the message box and Exported, so
            // both see the outcome.
            self->ExportButton->setEnabled(true);
            self->LastMessage = error.isEmpty() ? QStringLiteral("变更记录已导出到 %1").arg(QDir::toNativeSeparators(target))
                                                : QStringLiteral("导出失败: ") + error;
            OpenMessage(self, error.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("提示信息"),
                        self->LastMessage);
            Q_EMIT self->Exported();
        });
}
