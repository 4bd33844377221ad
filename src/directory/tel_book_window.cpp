/*
 * Builds and drives the directory dialog: an extension grid and a group grid, each over a
 * TLiveQueryModel bound to one of the book's queries, with a bar of buttons above each grid.
 * Buttons are found again by their captions, which double as object names, and most actions first
 * post pending grid edits through PostEdits before asking the book to act, showing any returned
 * error text in a warning box. The book's Changed signal drives ShowState, which refreshes the
 * title, both counts and both models. Open runs the dialog modally with an application-wide event
 * filter that resets the book's idle count on input here, while a one-second timer lets the book
 * decide when the window closes itself.
 */
#include "directory/tel_book_window.h"

#include "directory/change_window.h"

#include "directory/import_window.h"
#include "directory/init_dialogs.h"
#include "directory/keyless_dialog.h"
#include "directory/sheet_export.h"
#include "directory/live_query_model.h"
#include "directory/directory_store.h"
#include "directory/tel_book.h"
#include "widgets/exit_dialog.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

TTelBookForm::TTelBookForm(TTelBook &book, TNumberImport &import, TExitForm &confirm, QWidget *parent)
    : QDialog(parent), Book(book), Confirm(confirm)
{
    setObjectName(QStringLiteral("TTelBookForm"));
    setWindowTitle(QStringLiteral("电话号码"));
    setFixedSize(1310, 690);
    TelModel = new TLiveQueryModel(book.Query, TTelBook::TelNumberColumns(), TTelBook::TelNumberTitles(), this);
    // The group grid's titles are looked up column by column through TDM::Caption, so the two
    // lists always have the same length and order.
    const QStringList groupColumns{"sequence", "GroupNum", "GroupName", "GroupMembers", "GroupMsg"};
    QStringList groupTitles;
    for (const QString &column : groupColumns)
        groupTitles << TDM::Caption(column);
    GroupModel = new TLiveQueryModel(book.GroupQuery, groupColumns, groupTitles, this);
    inituserfrm = new Tinituserfrm(this);
    InitGroupFrom = new TInitGroupFrom(this);
    FrloadNo = new TFrloadNo(import, this);
    KeylessDialog = new TKeylessDialog(this);

    // Builds one button row: each button's object name is set to its caption so that Button can
    // find it later, followed by a caption label and a count label whose pointer is handed back
    // through count.
    const auto bar = [this](const QStringList &captions, QLabel *&count, const QString &countCaption) {
        auto *row = new QHBoxLayout;
        for (const QString &caption : captions) {
            auto *button = new QPushButton(caption, this);
            button->setObjectName(caption);
            // No default button: Enter belongs to the grids (a default 导入 opened on every Enter).
            button->setAutoDefault(false);
            row->addWidget(button);
        }
        row->addSpacing(20);
        row->addWidget(new QLabel(countCaption, this));
        count = new QLabel(this);
        row->addWidget(count);
        row->addStretch();
        return row;
    };
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar({"导入", "全部", "初始化", "删除", "全删", "导出", "无键位分机", "退出"}, TelCountLabel,
                          QStringLiteral("记录总数:")));
    TelDBGrid = MakeGrid(TelModel);
    TelDBGrid->setObjectName(QStringLiteral("TelDBGrid"));
    // 序号 and 分机号码 say which extension a row is: they stay while 状态 and 备注 are scrolled to.
    TelDBGrid->SetFrozenColumns(2);
    TelDBGrid->SetTextColumns({2, 3}); // 分机名称, 安装地址
    layout->addWidget(TelDBGrid, 1);
    layout->addLayout(bar({"全部组", "组内分机", "初始化组", "刷新组内用户数", "删除组", "全删组", "变更记录"}, GroupCountLabel,
                          QStringLiteral("分组总数:")));
    GroupDBGrid = MakeGrid(GroupModel);
    GroupDBGrid->setObjectName(QStringLiteral("GroupDBGrid"));
    GroupDBGrid->SetTextColumns({2}); // 分组名称
    // A fixed height leaves all the stretch to the extension grid, which was added with stretch
    // factor 1.
    GroupDBGrid->setFixedHeight(201);
    layout->addWidget(GroupDBGrid);

    connect(Button(QStringLiteral("导入")), &QPushButton::clicked, this, &TTelBookForm::ImportClick);
    connect(Button(QStringLiteral("导出")), &QPushButton::clicked, this, &TTelBookForm::ExportClick);
    // ShowAll returns error text; an empty string means success and shows nothing.
    connect(Button(QStringLiteral("全部")), &QPushButton::clicked, this, [this] { ShowError(Book.ShowAll()); });
    connect(Button(QStringLiteral("初始化")), &QPushButton::clicked, this, [this] { InitClick(false); });
    connect(Button(QStringLiteral("删除")), &QPushButton::clicked, this, [this] {
        // MarkRow runs first, so the cells read by MarkedCell (column 1 the number, column 2 the
        // name) belong to the row the statement now points at; a refused mark ends the chain
        // before any question is asked.
        if (MarkRow(TelDBGrid, TelModel) && Ask(DeleteQuestion(false, MarkedCell(TelDBGrid, 1), MarkedCell(TelDBGrid, 2))))
            ShowError(Book.DeleteCurrent());
    });
    connect(Button(QStringLiteral("全删")), &QPushButton::clicked, this, [this] {
        if (Ask(AllRowsQuestion()))
            ShowError(Book.DeleteAll());
    });
    connect(Button(QStringLiteral("退出")), &QPushButton::clicked, this, &TTelBookForm::CloseWindow);
    connect(Button(QStringLiteral("变更记录")), &QPushButton::clicked, this, [this] {
        // A refused post leaves the change window unopened.
        if (!PostEdits())
            return;
        // Created once, on the first click, and reused afterwards; it is parented to this form.
        if (!Changes)
            Changes = new TChangeWindow(Book.Place(), this);
        Changes->Open();
    });
    connect(Button(QStringLiteral("无键位分机")), &QPushButton::clicked, this, &TTelBookForm::ListWithoutKey);
    connect(Button(QStringLiteral("全部组")), &QPushButton::clicked, this, [this] { Book.ShowAllGroups(); });
    connect(Button(QStringLiteral("组内分机")), &QPushButton::clicked, this, [this] {
        // Pending edits are posted before the marked group moves the group statement's cursor.
        if (PostEdits() && MarkRow(GroupDBGrid, GroupModel))
            Book.ShowMembers();
    });
    connect(Button(QStringLiteral("初始化组")), &QPushButton::clicked, this, [this] { InitClick(true); });
    connect(Button(QStringLiteral("刷新组内用户数")), &QPushButton::clicked, this, [this] {
        if (PostEdits())
            ShowError(Book.RecountMembers());
    });
    connect(Button(QStringLiteral("删除组")), &QPushButton::clicked, this, [this] {
        if (MarkRow(GroupDBGrid, GroupModel) && Ask(DeleteQuestion(true, MarkedCell(GroupDBGrid, 1), MarkedCell(GroupDBGrid, 2))))
            ShowError(Book.DeleteGroup());
    });
    connect(Button(QStringLiteral("全删组")), &QPushButton::clicked, this, [this] {
        if (Ask(AllRowsQuestion()))
            ShowError(Book.DeleteAllGroups());
    });
    // Every change the book reports refreshes the whole window, not only the part that changed.
    connect(&book, &TTelBook::Changed, this, &TTelBookForm::ShowState);
    // A row the store refuses while the cursor moves on is reported through the same warning box
    // as the button actions.
    for (TLiveQueryModel *model : {TelModel, GroupModel})
        connect(model, &TLiveQueryModel::PostFailed, this, &TTelBookForm::ShowError);

    // The timer runs only while Open is inside exec; each tick asks the book whether the idle time
    // has run out.
    IdleTimer = new QTimer(this);
    IdleTimer->setInterval(1000);
    connect(IdleTimer, &QTimer::timeout, this, &TTelBookForm::IdleTimerTick);
}

TDataGrid *TTelBookForm::MakeGrid(TLiveQueryModel *model)
{
    auto *grid = new TDataGrid(this);
    grid->setModel(model);
    // Single cells are selected, not whole rows, so MarkRow's selection check looks at the current
    // cell.
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setTabKeyNavigation(false); // Tab leaves the grid, so the group half can be reached
    grid->verticalHeader()->setDefaultSectionSize(22);
    // Leaving a row writes it; a refused row keeps the cursor so the operator can mend it.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [grid, model](const QModelIndex &current, const QModelIndex &previous) {
                // Moving to nothing, or within the same row, does not post anything.
                if (!current.isValid() || current.row() == previous.row())
                    return;
                // Back to a refused row only while it still waits to be mended.
                if (!model->SetCurrentRow(current.row()) && previous.isValid() && model->Pending())
                    QTimer::singleShot(0, grid, [grid, previous] { grid->setCurrentIndex(previous); });
            });
    // Key presses on the grid reach eventFilter, which handles Insert, Esc and Enter.
    grid->installEventFilter(this);
    return grid;
}

bool TTelBookForm::MarkRow(QTableView *grid, TLiveQueryModel *model)
{
    // The row acted on is the one the operator sees marked, never a cursor left by a reload.
    const QModelIndex current = grid->currentIndex();
    // A current index that is not also selected counts as no mark, since the cursor alone may sit
    // on a row the operator never chose.
    if (!current.isValid() || !grid->selectionModel()->isSelected(current)) {
        ShowError(NoMarkedRowText(grid == GroupDBGrid));
        return false;
    }
    // The result of moving the statement's cursor is returned, so a refused post of the row being
    // left also stops the action.
    return model->SetCurrentRow(current.row());
}

QString TTelBookForm::MarkedCell(QTableView *grid, int column) const
{
    // Reads the display value in the current row, whatever the selection is.
    return grid->model()->index(grid->currentIndex().row(), column).data().toString();
}

QString TTelBookForm::DeleteQuestion(bool groups, const QString &number, const QString &name)
{
    // For example, DeleteQuestion(false, "8001", "") gives "是否删除当前记录？\n分机号码 8001"; with the name
    // "值班室" it also gets "（值班室）" at the end.
    const QString what = groups ? QStringLiteral("分组组号 %1").arg(number) : QStringLiteral("分机号码 %1").arg(number);
    return QStringLiteral("是否删除当前记录？\n") + what + (name.isEmpty() ? QString() : QStringLiteral("（%1）").arg(name));
}

void TTelBookForm::SetKeyCheck(std::function<bool(int number)> hasKey, std::function<int()> keyboard)
{
    HasKey = std::move(hasKey);
    Keyboard = std::move(keyboard);
    // The model calls RowWarning with an accessor for one row's values; a row whose TelNum is set
    // but has no key gets NoKeyWarning, and any other row gets an empty string.
    TelModel->RowWarning = [this](const std::function<QVariant(const QString &)> &value) {
        const QVariant number = value(QStringLiteral("TelNum"));
        return HasKey && !number.isNull() && !HasKey(number.toInt()) ? NoKeyWarning() : QString();
    };
}

void TTelBookForm::ListWithoutKey()
{
    // Without both callbacks there is no keyboard to check against, so the button does nothing.
    if (!HasKey || !Keyboard)
        return;
    QString error;
    // Errors come back through the out parameter, and any error is shown instead of the list.
    const QStringList keyless = Book.WithoutKey(HasKey, &error);
    if (!error.isEmpty()) {
        ShowError(error);
        return;
    }
    KeylessDialog->Show(Keyboard(), keyless);
}

QPushButton *TTelBookForm::Button(const QString &caption) const
{
    // A caption that no bar created gives a null pointer.
    return findChild<QPushButton *>(caption);
}

void TTelBookForm::Open()
{
    Book.Open();
    // Each opening starts at the left, where 序号 and 分机号码 are.
    for (QTableView *grid : {TelDBGrid, GroupDBGrid})
        grid->horizontalScrollBar()->setValue(0);
    IdleTimer->start();
    // The application-wide filter exists only while exec runs; once it returns, the filter is
    // removed and the timer stopped.
    qApp->installEventFilter(this);
    exec();
    qApp->removeEventFilter(this);
    IdleTimer->stop();
}

void TTelBookForm::ShowState()
{
    // The title and both counts come from the book's fields, and then both models are reloaded.
    setWindowTitle(Book.Title);
    TelCountLabel->setText(QString::number(Book.TelCount));
    GroupCountLabel->setText(QString::number(Book.GroupCount));
    TelModel->Reload();
    GroupModel->Reload();
}

bool TTelBookForm::Ask(const QString &question)
{
    // A test answer is used once and cleared, so the next question is asked again.
    if (NextAnswer) {
        const bool answer = *NextAnswer;
        NextAnswer.reset();
        return answer;
    }
    // Deleting everything is not what Enter should do by mistake: those questions default to 否.
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示信息"), question, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("QuestionBox"));
    KeepTitleWhole(&box);
    // The 全删 and 全删组 question defaults to 否; the single-row delete questions default to 是.
    box.setDefaultButton(question == AllRowsQuestion() ? QMessageBox::No : QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void TTelBookForm::InitClick(bool groups)
{
    // Its yes overwrites rows from the start position on: Enter twice must not do that.
    if (!PostEdits() || !Confirm.Ask(QStringLiteral("是否进行初始化？"), false))
        return;
    (groups ? static_cast<QDialog *>(InitGroupFrom) : inituserfrm)->exec();
    RunInit(groups);
}

void TTelBookForm::RunInit(bool groups)
{
    const TInitRunDialog *dialog = groups ? static_cast<TInitRunDialog *>(InitGroupFrom) : inituserfrm;
    // A parameter dialog the operator did not accept writes nothing.
    if (!dialog->Answer())
        return;
    // The range is 0..1 until the first report sets the real total; the progress box shows up only
    // once the run has lasted 500 ms.
    QProgressDialog progress(QStringLiteral("正在写入…"), QStringLiteral("取消"), 0, 1, this);
    progress.setObjectName(QStringLiteral("InitProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // Returning false after 取消 lets the book stop writing part way.
    const auto report = [&progress](int written, int total) {
        progress.setMaximum(total);
        progress.setValue(written);
        return !progress.wasCanceled();
    };
    const TTelBook::TRun run = dialog->Run();
    const QString error = groups ? Book.InitialiseGroups(run, report) : Book.Initialise(run, report);
    // The list and its count show what is stored now, the new rows included.
    if (groups)
        Book.ShowAllGroups();
    else
        Book.ShowAll();
    ShowError(error);
}

void TTelBookForm::ImportClick()
{
    if (!PostEdits())
        return;
    // The import dialog is reset each time: its browse caption, and a label defaulting to today's
    // date in the system's short format.
    FrloadNo->BrowseButton->setText(QStringLiteral("浏览"));
    FrloadNo->LabelBox->setEditText(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    FrloadNo->exec();
    // The extensions are reloaded however the import dialog was closed.
    ShowError(Book.ShowAll());
}

void TTelBookForm::ExportClick()
{
    if (!PostEdits())
        return;
    // Said before a file name is asked for: there is nothing to write into it.
    if (Book.Query.RecordCount() == 0) {
        OpenMessage(this, QMessageBox::Information, QStringLiteral("提示信息"), EmptyExportText());
        return;
    }
    // A pending NextFileName is passed on so that tests skip the file chooser; an empty path means
    // the operator cancelled.
    QString path = AskExportFile(this, NextFileName, QStringLiteral("导出"), TSheetExport::DefaultFileName());
    if (path.isEmpty())
        return;
    path = TSheetExport::WithExtension(path); // so that 导入 reads it back
    const QString error = TSheetExport::Write(Book.Query, path);
    Book.Query.Last();
    Book.Query.Next(); // the list's cursor ends past the last row
    OpenMessage(this, error.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("提示信息"),
                error.isEmpty() ? QStringLiteral("EXCEL数据导出成功!")
                                : TSheetExport::FailureText(error, QStringLiteral("\n")));
    // The exported file is opened only after a successful write, and only when OpenExported is
    // set.
    if (error.isEmpty() && OpenExported)
        QDesktopServices::openUrl(QUrl::fromLocalFile(path)); // no application to open it is no error
}

bool TTelBookForm::PostEdits()
{
    // Extension edits are posted first; when they are refused, the group edits are not posted.
    return TelModel->Post() && GroupModel->Post();
}

bool TTelBookForm::CloseWindow()
{
    // A refused post keeps the window open and resets the book's idle count.
    if (!PostEdits()) {
        Book.ResetIdle();
        return false;
    }
    // The query is closed and the model reloaded from it before the dialog accepts.
    Book.Query.Close();
    TelModel->Reload();
    accept();
    return true;
}

void TTelBookForm::IdleTimerTick()
{
    // A write is running (a statement waiting for a lock, 初始化's progress, an import's rows):
    // the window's event loop runs nested inside it, and closing now would close the list under it.
    if (TDM::Writing())
        return;
    // IdleTick reports that the idle time is up; when the close is refused by a failing post, the
    // one-second timer is restarted.
    if (Book.IdleTick() && !CloseWindow())
        IdleTimer->start();
}

bool TTelBookForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only mouse, key and wheel input counts as activity, and only for this window or its child
    // widgets.
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && (widget == this || isAncestorOf(widget)))
            Book.ResetIdle();
        break;
    default:
        break;
    }
    // Only key presses on the two grids get special handling; all other events go on to QDialog.
    if (event->type() == QEvent::KeyPress && (watched == TelDBGrid || watched == GroupDBGrid)) {
        auto *grid = static_cast<QTableView *>(watched);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Insert) {
            auto *model = static_cast<TLiveQueryModel *>(grid->model());
            // Insert appends a row and moves to its first cell; the key is consumed even when
            // AppendRow refuses.
            if (model->AppendRow())
                grid->setCurrentIndex(model->index(model->rowCount() - 1, 0));
            return true;
        }
        // Esc gives up a new row that was never written, instead of trying to write it (and
        // saying again what it lacks) on the way to closing the window.
        if (key == Qt::Key_Escape && static_cast<TLiveQueryModel *>(grid->model())->CancelNewRow())
            return true;
        // Enter opens the editor only when a cell is current; otherwise it falls through to the
        // dialog.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && grid->currentIndex().isValid()) {
            grid->edit(grid->currentIndex()); // Enter edits the cell (an open editor takes Enter itself)
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TTelBookForm::ShowError(const QString &error)
{
    // An empty string means success, so callers can pass a result straight through.
    if (error.isEmpty())
        return;
    OpenMessage(this, QMessageBox::Warning, QStringLiteral("提示信息"), error);
}
