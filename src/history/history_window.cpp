/*
 * Builds the history dialog from a filter bar, a table on THistoryModel, a side table of daily
 * totals and a state line. Every filter control ends in ApplyFilter, which hands Filter() to
 * Model->Show and resets the per-list flags. The model answers through signals: pages, totals,
 * export results and single entries, each of which updates the view here. THistory::Written feeds
 * new entries to the model and, while totals are shown, has them read again. Columns are sized
 * once for each list that is built, when its first page arrives.
 */
#include "history/history_window.h"

#include "history/history.h"
#include "history/notice_detail_dialog.h"
#include "sheets/sheet_writer.h"
#include "store/sql_engine.h"
#include "widgets/cut_text_delegate.h"
#include "widgets/messages.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Columns whose every text is a full time: always wide enough for one.
constexpr int ReceivedColumn = 0;
constexpr int SentColumn = 8;
// Columns of free text, cut (with a tooltip) so that the columns after them stay in view.
constexpr int ContentColumn = 4;
constexpr int NumbersColumn = 7;
constexpr int MinTextWidth = 120;
// A column sized to a long content or number list stops here; the tooltip shows the rest.
constexpr int MaxColumnWidth = 360;
} // namespace

THistoryWindow::THistoryWindow(THistory &history, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("通知记录"));
    resize(1200, 640);

    // The range starts as the last 30 days up to today.
    FromEdit = new QDateEdit(QDate::currentDate().addDays(-30), this);
    ToEdit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit *edit : {FromEdit, ToEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    KindBox = new QComboBox(this);
    KindBox->addItem(QStringLiteral("全部类型"));
    KindBox->addItems(THistoryQuery::Kinds());
    TextEdit = new QLineEdit(this);
    TextEdit->setPlaceholderText(QStringLiteral("号码或文字"));
    TextEdit->setClearButtonEnabled(true);
    auto *find = new QPushButton(QStringLiteral("查询"), this);
    TotalsButton = new QPushButton(QStringLiteral("每日合计"), this);
    ExportButton = new QPushButton(QStringLiteral("导出"), this);
    for (QPushButton *b : {find, TotalsButton, ExportButton})
        b->setAutoDefault(false);
    find->setDefault(true); // Enter in the text field looks

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("日期从"), this));
    bar->addWidget(FromEdit);
    bar->addWidget(new QLabel(QStringLiteral("到"), this));
    bar->addWidget(ToEdit);
    bar->addWidget(KindBox);
    bar->addWidget(TextEdit, 1);
    bar->addWidget(find);
    bar->addWidget(TotalsButton);
    bar->addWidget(ExportButton);

    Model = new THistoryModel(history.Where(), this);
    Grid = new QTableView(this);
    Grid->setModel(Model);
    // The delegate is owned by the grid, so it is destroyed with it.
    Cells = new TCutTextDelegate(Grid);
    Grid->setItemDelegate(Cells);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setDefaultSectionSize(22);
    Grid->setTabKeyNavigation(false);
    // Two columns, date and count, filled only by the TotalsRead handler below.
    Totals = new QTableWidget(0, 2, this);
    Totals->setHorizontalHeaderLabels({QStringLiteral("日期"), QStringLiteral("条数")});
    Totals->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Totals->verticalHeader()->hide();
    Totals->setFixedWidth(200);
    Totals->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch); // 日期 and 条数 whole, no scrolling
    StateLabel = new QLabel(this);
    Detail = new TNoticeDetailDialog(history, this);

    auto *middle = new QHBoxLayout;
    middle->addWidget(Grid, 1);
    middle->addWidget(Totals);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(middle, 1);
    layout->addWidget(StateLabel);

    connect(find, &QPushButton::clicked, this, &THistoryWindow::ApplyFilter);
    connect(TextEdit, &QLineEdit::returnPressed, this, &THistoryWindow::ApplyFilter);
    connect(KindBox, &QComboBox::currentIndexChanged, this, &THistoryWindow::ApplyFilter);
    connect(TotalsButton, &QPushButton::clicked, this, &THistoryWindow::ShowTotals);
    connect(ExportButton, &QPushButton::clicked, this, &THistoryWindow::ExportClick);
    connect(Grid, &QTableView::doubleClicked, this, &THistoryWindow::ShowDetail);

    // The model decides which written entries it takes.
    connect(&history, &THistory::Written, Model, &THistoryModel::Take);
    // Totals on show count what the list's filter admits: an entry just written may be one more.
    connect(&history, &THistory::Written, this, [this](const QList<TNotice> &written) {
        // Only once totals were asked for since the last ApplyFilter, and only when an entry
        // passes the filter the list was built with (Model->Shown()), not the fields as edited
        // since.
        if (TotalsShown && std::any_of(written.begin(), written.end(), [this](const TNotice &e) { return Model->Shown().Admits(e); }))
            Model->ReadTotals();
    });
    const auto showState = [this] { StateLabel->setText(Model->StateText()); };
    connect(Model, &THistoryModel::PageArrived, this, [this, showState] {
        showState();
        // Each list is sized once, at its first page; later pages leave the widths as they are.
        if (!Sized) {
            Sized = true;
            SizeColumns();
        }
    });
    connect(Model, &QAbstractItemModel::rowsInserted, this, showState);
    connect(Model, &QAbstractItemModel::modelReset, this, showState);
    connect(Model, &THistoryModel::TotalsRead, this, [this](const QList<QPair<QString, int>> &totals, const QString &why) {
        // The table is replaced whole by each reply. A reply with a reason still shows the rows it
        // brings, and the state line gives the reason instead of the list's state.
        Totals->setRowCount(int(totals.size()));
        for (int row = 0; row < totals.size(); ++row) {
            Totals->setItem(row, 0, new QTableWidgetItem(totals[row].first));
            Totals->setItem(row, 1, new QTableWidgetItem(QString::number(totals[row].second)));
        }
        if (!why.isEmpty())
            StateLabel->setText(TSqlEngine::WithReason(QStringLiteral("每日合计无法读取"), why));
    });
    connect(Model, &THistoryModel::Exported, this, [this](const QString &path, const QString &error) {
        ExportButton->setEnabled(true);
        // LastMessage is set before the message opens, so it holds the outcome whichever way it
        // went.
        LastMessage = error.isEmpty() ? QStringLiteral("通知记录已导出到 %1").arg(path) : QStringLiteral("导出失败: ") + error;
        OpenMessage(this, error.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("提示信息"), LastMessage);
    });
    connect(Model, &THistoryModel::EntryRead, this, [this](const TNotice &entry, bool found) {
        // A reply for an earlier double-click is ignored unless it reports the entry as not found;
        // a not-found reply shows Asked, the row as the list had it.
        if (entry.Id == Asked.Id || !found)
            Detail->ShowEntry(found ? entry : Asked);
    });
}

THistoryWindow::~THistoryWindow() = default;

THistoryQuery::TFilter THistoryWindow::Filter() const
{
    // Index 0 is the 全部类型 item added first, so it sends an empty kind.
    return {FromEdit->date(), ToEdit->date(), KindBox->currentIndex() > 0 ? KindBox->currentText() : QString(),
            TextEdit->text(), QString()}; // no number field: the text finds numbers too
}

void THistoryWindow::Open()
{
    // The end date only moves forward: a window last used yesterday includes today when it is
    // opened, and a later date already set is kept.
    ToEdit->setDate(std::max(ToEdit->date(), QDate::currentDate()));
    ApplyFilter();
    Grid->horizontalScrollBar()->setValue(0); // each opening starts at 收到时间
    show();
    raise();
    activateWindow();
}

void THistoryWindow::ApplyFilter()
{
    // A new list sizes its columns again at its first page, and totals stop following new entries
    // until they are asked for again.
    Sized = false;
    TotalsShown = false;
    Model->Show(Filter());
    // Totals from the previous filter are cleared rather than shown beside a list they no longer
    // match.
    Totals->setRowCount(0);
    // A new list starts at 收到时间, not where the last one was scrolled sideways to.
    Grid->horizontalScrollBar()->setValue(0);
}

void THistoryWindow::SizeColumns()
{
    Grid->resizeColumnsToContents();
    // The focus frame's horizontal margin plus one, on both sides, plus 8 pixels; a metric of 2
    // gives 2*(2+1)+8 = 14.
    const int margin = 2 * (Grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Grid) + 1) + 8;
    // The width of a sample full time as TimeText writes it; it is a floor for the two time
    // columns, which may already be wider.
    const int timeWidth = Grid->fontMetrics().horizontalAdvance(TNotice::TimeText(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58, 888))))
        + margin;
    for (int column = 0; column < Model->columnCount(); ++column) {
        if (column == ReceivedColumn || column == SentColumn)
            Grid->setColumnWidth(column, std::max(Grid->columnWidth(column), timeWidth));
        else if (Grid->columnWidth(column) > MaxColumnWidth)
            Grid->setColumnWidth(column, MaxColumnWidth);
    }
    // Every column fits the list's width, 用时 at its right end too: the free texts give way.
    // Room is kept for a vertical scroll bar, which comes with more rows.
    const QScrollBar *bar = Grid->verticalScrollBar();
    // When the vertical bar is not yet visible its width is taken off anyway, so the columns still
    // fit once more rows bring it.
    const int room = Grid->viewport()->width() - (bar->isVisible() ? 0 : Grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar));
    // Content gives way first, then numbers, each no narrower than MinTextWidth. With over = 150
    // and content at 300, content loses min(150, 180) = 150 and numbers lose nothing; a list that
    // already fits gives a negative cut and nothing changes.
    int over = Grid->horizontalHeader()->length() - room;
    for (int column : {ContentColumn, NumbersColumn}) {
        const int cut = std::min(over, Grid->columnWidth(column) - MinTextWidth);
        if (cut <= 0)
            continue;
        Grid->setColumnWidth(column, Grid->columnWidth(column) - cut);
        over -= cut;
    }
}

void THistoryWindow::ShowTotals()
{
    TotalsShown = true;
    Model->ReadTotals();
}

void THistoryWindow::ExportClick()
{
    // Said before a file name is asked for: there is nothing to write into it.
    if (Model->rowCount() == 0 && Model->IsComplete()) {
        // Only once the model is complete: an empty list still being read goes on to ask for a
        // file.
        LastMessage = EmptyExportText();
        OpenMessage(this, QMessageBox::Information, QStringLiteral("提示信息"), LastMessage);
        return;
    }
    // NextFileName is passed along with a default name made from today's date as yyyyMMdd.
    QString path = AskExportFile(
        this, NextFileName, QStringLiteral("导出通知记录"),
        QStringLiteral("通知记录-%1.xlsx").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    // An empty path ends here with nothing exported and the last message kept.
    if (path.isEmpty())
        return;
    LastMessage.clear();
    ExportButton->setEnabled(false); // one export at a time; it ends with a message
    // The button is enabled again only by the Exported handler, whatever the outcome.
    Model->Export(TSheetWriter::WithExtension(path));
}

void THistoryWindow::ShowDetail(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // Kept so that the reply can be matched by id, and shown as it stands if the entry is no
    // longer found.
    Asked = Model->EntryAt(index.row());
    Model->ReadEntry(Asked.Id);
}
