/*
 * Drives the telephone book window end to end through the main form and checks what the operator
 * sees and what reaches the store. Each test starts from a new folder with a fresh program holding
 * two extensions, opens the window with the main form's button and acts inside it with InWindow.
 * Any dialog a click will open gets its answer set up with AnswerModal before that click.
 * Questions and file names can instead be preset on the window through NextAnswer and
 * NextFileName. Message waits for the window's message box so its text can be read and then
 * accepted.
 */
#include "directory/import_window.h"
#include "directory/init_dialogs.h"
#include "directory/keyless_dialog.h"
#include "directory/live_query_model.h"
#include "directory/tel_book_window.h"
#include "widgets/exit_dialog.h"
#include "app/main_form.h"
#include "sheets/sheet_reader.h"
#include "support/modal.h"
#include "support/other_program.h"
#include "support/test_support.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDate>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>

// The fixture base supplies Form, Core, Dir, NewFolder, StartProgram, StopProgram and AnswerModal;
// Window is taken from the form after each start, so it is valid only between init and cleanup.
class TstTelBookWindow : public QObject, private TWindowFixture
{
    Q_OBJECT

    TTelBookForm *Window = nullptr;

    // Opens the window from the main window and runs act inside it; act may leave it open.
    // act starts once the window is active, as an operator's keys reach it: on a busy machine
    // the poll may see it shown first, and a focus set then is lost to the first button in the
    // tab order when the activation arrives.
    void InWindow(const std::function<void()> &act)
    {
        // The answer is registered before the button click below, so it is ready by the time the
        // window opens.
        AnswerModal(Window, [this, act] {
            QVERIFY(QTest::qWaitForWindowActive(Window));
            act();
        });
        // Tests that check the window is hidden after InWindow rely on this click not coming back
        // while the window is still open.
        Form->Button(QStringLiteral("TelBookBtn"))->click();
    }
    // Finds the button by its caption as written in UTF-8, so the caption must match a button's
    // text exactly.
    void Click(const char *caption) { Window->Button(QString::fromUtf8(caption))->click(); }
    // An extension whose name, place and remark are longer than a column may grow: together
    // they are wider than the window.
    void AddWideExtension()
    {
        // AddTelNumber gives an empty string on success; this extension is placed in groups 1 and
        // 12 with status 0.
        QVERIFY(Core->Directory()
                    .AddTelNumber(QStringLiteral("2003"), QStringLiteral("综采工作面运输顺槽机头硐室值班电话"),
                                  QStringLiteral("井下二水平东翼运输大巷三号联络巷口往北五十米处"), {"1", "12"},
                                  QStringLiteral("0"), QStringLiteral("每班交接时须核对通话质量，故障报调度室维修班处理并登记"))
                    .isEmpty());
    }
    // Polls up to 2000 ms for the window's child box named "MessageBox" and gives null if none
    // appears, so callers can assert on the result.
    QMessageBox *Message()
    {
        QMessageBox *box = nullptr;
        (void)QTest::qWaitFor([&] { return (box = Window->findChild<QMessageBox *>(QStringLiteral("MessageBox"))); }, 2000);
        return box;
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so no test sees rows, groups or keys
    // left by another.
    void init()
    {
        NewFolder();
        StartProgram();
        Window = Form->TelBookForm;
        // The two fixed rows: 2001 in group 1 and 2002 in group 2, both with status 0; tests index
        // them as rows 0 and 1.
        Core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"1"}, QStringLiteral("0"), {});
        Core->Directory().AddTelNumber(QStringLiteral("2002"), QStringLiteral("泵房"), {}, {"2"}, QStringLiteral("0"), {});
    }
    void cleanup()
    {
        // Stops the program so the next init can start one on a new folder.
        StopProgram();
    }

    void opensWithBothLists()
    {
        InWindow([this] {
            QCOMPARE(Window->windowTitle(), QStringLiteral("电话号码")); // as after 全部
            // The window opens at this fixed size.
            QCOMPARE(Window->size(), QSize(1310, 690));
            QCOMPARE(Window->TelCountLabel->text(), QStringLiteral("2"));
            // No groups exist yet because init stores extensions only.
            QCOMPARE(Window->GroupCountLabel->text(), QStringLiteral("0"));
            QCOMPARE(Window->TelModel->headerData(1, Qt::Horizontal).toString(), QStringLiteral("分机号码"));
            QCOMPARE(Window->TelModel->headerData(13, Qt::Horizontal).toString(), QStringLiteral("备注"));
            // Column 0 holds 序号, column 1 分机号码, column 2 the name, columns 4–11 the eight 所属组号
            // columns, and column 13 备注.
            QCOMPARE(Window->TelModel->columnCount(), 14);
            QCOMPARE(Window->GroupModel->headerData(3, Qt::Horizontal).toString(), QStringLiteral("组内用户数"));
            // Rows follow insertion order, so 2002 is row 1.
            QCOMPARE(Window->TelModel->index(1, 2).data().toString(), QStringLiteral("泵房"));
            for (const char *caption : {"导入", "全部", "初始化", "删除", "全删", "导出", "退出", "全部组", "组内分机", "初始化组",
                                        "刷新组内用户数", "删除组", "全删组"})
                QVERIFY2(Window->Button(QString::fromUtf8(caption)), caption);
            // Leaving through 退出 is the only way InWindow's act ends here; the check after it
            // confirms the window really closed.
            Click("退出");
        });
        QVERIFY(!Window->isVisible());
    }

    // 初始化's question defaults to 否: Enter on it writes nothing and opens nothing.
    void initialiseQuestionDefaultsToNo()
    {
        InWindow([this] {
            bool noFocused = false, runDialogOpened = false;
            const int rows = Window->TelModel->rowCount();
            // The 初始化 question is put by the main form's ExitForm. The check needs both default
            // and focus, because Return goes to the focused button and not only to the default
            // one.
            AnswerModal(Form->ExitForm, [this, &noFocused] {
                noFocused = Form->ExitForm->NoButton->isDefault() && Form->ExitForm->focusWidget() == Form->ExitForm->NoButton;
                QTest::keyClick(Form->ExitForm, Qt::Key_Return);
            });
            // Set up only to notice whether the run dialog opens; if it does, it is cancelled so
            // the test cannot hang.
            AnswerModal(Window->inituserfrm, [this, &runDialogOpened] {
                runDialogOpened = true;
                Window->inituserfrm->CancelButton->click();
            });
            Click("初始化");
            QVERIFY(noFocused);
            QVERIFY(!runDialogOpened);
            // The row count is unchanged, so no extensions were written.
            QCOMPARE(Window->TelModel->rowCount(), rows);
            Click("退出");
        });
    }

    // Esc on a new row that was never written gives it up: no message, the window stays, the
    // table is as it was; a second Esc closes the window.
    void escapeGivesUpANewRow()
    {
        InWindow([this] {
            const int rows = Window->TelModel->rowCount();
            Window->TelDBGrid->setFocus();
            // Insert adds a blank row at the end, whose index equals the old row count.
            QTest::keyClick(Window->TelDBGrid, Qt::Key_Insert);
            QCOMPARE(Window->TelModel->rowCount(), rows + 1);
            // Giving the new row a number makes it a pending edit, so the Esc below must discard a
            // real change and not just an empty row.
            QVERIFY(Window->TelModel->setData(Window->TelModel->index(rows, 1), QStringLiteral("2099")));
            QTest::keyClick(Window->TelDBGrid, Qt::Key_Escape);
            QCOMPARE(Window->TelModel->rowCount(), rows);
            QVERIFY(!Window->TelModel->Pending());
            // No wait here: a message about the dropped row would already be present.
            const QMessageBox *box = Window->findChild<QMessageBox *>(QStringLiteral("MessageBox"));
            QVERIFY2(!box, box ? qPrintable(box->text()) : "");
            QVERIFY(Window->isVisible());
            QTest::keyClick(Window->TelDBGrid, Qt::Key_Escape);
            // The second Esc closes the window, possibly through a queued event, hence the
            // retrying check.
            QTRY_VERIFY(!Window->isVisible());
        });
        // Read from the store after the window is gone: still only the two rows from init, so the
        // abandoned 2099 was never inserted.
        QCOMPARE(TestSupport::SqlRows(Core->DirectoryStore().Connection(), QStringLiteral("select count(*) from TelNumber")),
                 QStringList{QStringLiteral("2")});
    }

    // Each opening starts at the left, where 序号 and 分机号码 are, wherever it was left.
    void reopensScrolledToTheLeft()
    {
        // The wide row gives the grid a horizontal range; without it the scroll position could not
        // move away from 0.
        AddWideExtension();
        int maximum = 0;
        InWindow([this, &maximum] {
            QScrollBar *bar = Window->TelDBGrid->horizontalScrollBar();
            maximum = bar->maximum();
            // Scrolls to the far right before closing, so the second opening has a position to
            // reset.
            bar->setValue(maximum);
            Click("退出");
        });
        // Guards against a vacuous pass: with a zero range the value would be 0 anyway.
        QVERIFY(maximum > 0);
        int value = -1;
        InWindow([this, &value] {
            value = Window->TelDBGrid->horizontalScrollBar()->value();
            Click("退出");
        });
        QCOMPARE(value, 0);
    }

    // Columns are as wide as what they hold: a long name whole, a group number no wider than
    // its heading.
    void columnsFitTheirContent()
    {
        const QString name = QStringLiteral("综采工作面运输顺槽机头");
        // The same row in groups 1 and 12 fills at least two group columns.
        QVERIFY(Core->Directory().AddTelNumber(QStringLiteral("2003"), name, {}, {"1", "12"}, QStringLiteral("0"), {}).isEmpty());
        InWindow([this, &name] {
            QTableView *grid = Window->TelDBGrid;
            QHeaderView *header = grid->horizontalHeader();
            // The name column must fit the whole name as measured in the grid's own font.
            QVERIFY2(grid->columnWidth(2) >= grid->fontMetrics().horizontalAdvance(name),
                     qPrintable(QString::number(grid->columnWidth(2))));
            // Group column n sits at column n + 3: column 4 is 所属组号1 and column 11 is 所属组号8. Each
            // column may be no wider than its heading needs.
            for (int column = 4; column < 12; ++column) {
                QCOMPARE(Window->TelModel->headerData(column, Qt::Horizontal).toString(),
                         QStringLiteral("所属组号%1").arg(column - 3));
                QVERIFY2(grid->columnWidth(column) <= header->sectionSizeHint(column),
                         qPrintable(QStringLiteral("%1 > %2").arg(grid->columnWidth(column)).arg(header->sectionSizeHint(column))));
            }
            // Nothing to scroll to: 状态 and 备注 are in view beside the rest.
            QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
            // Leaves through the button so InWindow returns with the window closed.
            Click("退出");
        });
    }

    // Scrolled sideways, the grid keeps 分机号码 in view; a cell brought into view by the
    // keyboard is not hidden under it, and 分机号码 is edited where it is seen.
    void numberStaysInViewSideways()
    {
        // The wide row makes sideways scrolling possible; it lands at row 2, after 2001 and 2002.
        AddWideExtension();
        InWindow([this] {
            QTableView *grid = Window->TelDBGrid;
            TLiveQueryModel *model = Window->TelModel;
            grid->setFocus();
            // Making the 备注 cell of row 2 current scrolls the grid right to show it.
            grid->setCurrentIndex(model->index(2, 13));
            QVERIFY(grid->horizontalScrollBar()->value() > 0);
            // The overlay that keeps 分机号码 visible is a QTableView child of the grid.
            QTableView *frozen = grid->findChild<QTableView *>();
            QVERIFY(frozen && frozen->isVisible());
            const QRect number = frozen->visualRect(model->index(2, 1));
            // The number cell lies wholly inside the overlay's viewport even though the grid
            // itself is scrolled.
            QVERIFY(frozen->viewport()->rect().contains(number));
            QCOMPARE(frozen->indexAt(number.center()).data().toString(), QStringLiteral("2003"));
            // Both viewports start at the same point in grid coordinates, so overlay rows line up
            // with grid rows.
            QCOMPARE(frozen->viewport()->mapTo(grid, QPoint()), grid->viewport()->mapTo(grid, QPoint())); // rows line up
            // The overlay's width is the strip it hides; cells brought into view must begin right
            // of it and end inside the viewport.
            const int covered = frozen->width();
            QVERIFY(grid->visualRect(model->index(2, 13)).left() >= covered);
            QVERIFY(grid->visualRect(model->index(2, 13)).right() < grid->viewport()->width());

            // Eleven steps left from column 13 land on column 2, e.g. 13 − 11 = 2; it must scroll
            // clear of the overlay and not sit beneath it.
            for (int i = 0; i < 11; ++i)
                QTest::keyClick(grid, Qt::Key_Left);
            QCOMPARE(grid->currentIndex(), model->index(2, 2));
            QVERIFY2(grid->visualRect(model->index(2, 2)).left() >= covered,
                     qPrintable(QString::number(grid->visualRect(model->index(2, 2)).left())));

            // One more step reaches column 1, which is shown only by the overlay, so Return must
            // open the editor in the overlay's viewport.
            QTest::keyClick(grid, Qt::Key_Left);
            QCOMPARE(grid->currentIndex(), model->index(2, 1));
            QTest::keyClick(grid, Qt::Key_Return);
            QLineEdit *editor = frozen->viewport()->findChild<QLineEdit *>();
            QVERIFY(editor && editor->isVisible());
            QCOMPARE(editor->text(), QStringLiteral("2003"));
            QTest::keyClick(editor, Qt::Key_Escape);
            // After Esc closes the overlay's editor, keyboard focus must come back to the main
            // grid for the arrow key that follows.
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(grid)); // the keyboard goes back to the grid
            QTest::keyClick(grid, Qt::Key_Up);
            // Up moves from row 2 to row 1 in the same column, so the grid still steers the
            // current cell after the edit.
            QCOMPARE(grid->currentIndex(), model->index(1, 1));
            Click("退出");
        });
    }

    void initialiseThroughBothDialogs()
    {
        InWindow([this] {
            // Yes answers the confirming question, which lets the run dialog open next.
            AnswerModal(Form->ExitForm, [this] {
                QCOMPARE(Form->ExitForm->Label->text(), QStringLiteral("是否进行初始化？"));
                Form->ExitForm->YesButton->click();
            });
            AnswerModal(Window->inituserfrm, [this] {
                Tinituserfrm *d = Window->inituserfrm;
                QCOMPARE(d->windowTitle(), QStringLiteral("初始化用户参数"));
                // The run dialog opens with its presets already filled in: start 2001, the tooltip
                // naming the status values and the given remark.
                QCOMPARE(d->startNum->currentText(), QStringLiteral("2001"));
                QCOMPARE(d->status->toolTip(), QStringLiteral("0-正常 1-故障"));
                QCOMPARE(d->Msg->text(), QStringLiteral("井下电话"));
                // Ten extensions starting at 3001.
                d->startNum->setEditText(QStringLiteral("3001"));
                d->len->setEditText(QStringLiteral("10"));
                d->OkButton->click();
            });
            Click("初始化");
            // The list refreshes by itself after the run. Because 全部 also shows 10, the store
            // holds only the ten new extensions and no longer 2001 and 2002.
            QCOMPARE(Window->TelCountLabel->text(), QStringLiteral("10")); // without 全部
            QCOMPARE(Window->TelModel->rowCount(), 10);
            Click("全部");
            QCOMPARE(Window->TelCountLabel->text(), QStringLiteral("10"));
            QCOMPARE(Window->windowTitle(), QStringLiteral("电话号码"));

            // Saying no to the question writes nothing.
            AnswerModal(Form->ExitForm, [this] { Form->ExitForm->NoButton->click(); });
            // No answer to the group question, so no run dialog opens and no groups are written.
            Click("初始化组");
            Click("全部组");
            // 全部组 rereads the groups, and none were made.
            QCOMPARE(Window->GroupCountLabel->text(), QStringLiteral("0"));
            Click("退出");
        });
    }

    void editsAreWrittenWhenTheRowIsLeft()
    {
        InWindow([this] {
            QTableView *grid = Window->TelDBGrid;
            // Edits the name of row 0 while it is the current row.
            grid->setCurrentIndex(Window->TelModel->index(0, 2));
            QVERIFY(Window->TelModel->setData(Window->TelModel->index(0, 2), QStringLiteral("主井口")));
            // Moving to another row is what writes the edit.
            grid->setCurrentIndex(Window->TelModel->index(1, 2));
            // ListMembers gives the count and leaves Query on its result, which the next line
            // reads.
            QCOMPARE(Core->Directory().ListMembers(QStringLiteral("1"), false), 1);
            QCOMPARE(Core->Directory().Query().Value(QStringLiteral("TelName")).toString(), QStringLiteral("主井口"));

            // A repeated 序号 is refused: the store's reason is shown and the cursor goes back.
            QVERIFY(Window->TelModel->setData(Window->TelModel->index(1, 0), QStringLiteral("1")));
            // Row 1 now repeats row 0's 序号 of 1, so leaving it asks the store to write a
            // duplicate.
            grid->setCurrentIndex(Window->TelModel->index(0, 0));
            QMessageBox *box = Message();
            QVERIFY(box);
            box->accept();
            // After the refusal the current row goes back to the refused row, possibly after the
            // box closes, hence the retry.
            QTRY_COMPARE(grid->currentIndex().row(), 1);
            // Mended, it is written when the window closes.
            QVERIFY(Window->TelModel->setData(Window->TelModel->index(1, 0), QStringLiteral("7")));
            // Closing writes the pending row, just as leaving it would.
            Click("退出");
        });
        QVERIFY(!Window->isVisible());
        // Still two rows: the mended edit changed a row and added none.
        QCOMPARE(Core->Directory().ListTelNumbers(), 2);
        Core->Directory().Query().Last();
        // The last row is 2002, and its 序号 is now 7.
        QCOMPARE(Core->Directory().Query().Value(QStringLiteral("sequence")).toInt(), 7);
    }

    void idleCloseKeepsARefusedEditOpen()
    {
        InWindow([this] {
            // An empty 序号 makes the pending row impossible to write.
            QVERIFY(Window->TelModel->setData(Window->TelModel->index(1, 0), QString())); // 序号 emptied: refused
            // A countdown of 1 makes the next tick the one that tries to close.
            Core->TelBook().IdleCountdown = 1;
            // The tick writes first; the write is refused, so the window stays and the refusal is
            // shown.
            Window->IdleTimerTick();
            QVERIFY(Window->isVisible());
            QVERIFY(Message());
            Message()->accept();
            // After a refused close the countdown starts again at 1000.
            QCOMPARE(Core->TelBook().IdleCountdown, 1000);
            QTRY_VERIFY(!Window->findChild<QMessageBox *>(QStringLiteral("MessageBox")));
            // Esc takes the same path and also shows the refusal.
            QTest::keyClick(Window, Qt::Key_Escape); // Esc posts first too
            QVERIFY(Window->isVisible());
            QTRY_VERIFY(Message());
            Message()->accept();
            // With 2 in 序号 the row can be written, so the next tick that runs out may close the
            // window.
            QVERIFY(Window->TelModel->setData(Window->TelModel->index(1, 0), QStringLiteral("2")));
            Core->TelBook().IdleCountdown = 1;
            Window->IdleTimerTick();
            QVERIFY(!Window->isVisible());
        });
    }

    // The idle close waits while a write runs with the window's events served inside it
    // (初始化's progress, an import): the run goes to its end, then the window may close.
    void idleCloseWaitsForARunningWrite()
    {
        InWindow([this] {
            int told = 0;
            // Initialise is called directly, not through the dialog, so the progress callback can
            // tick the idle timer during the run.
            const QString error = Core->TelBook().Initialise(
                {QStringLiteral("5001"), QStringLiteral("1"), QStringLiteral("是"), QStringLiteral("1"), {}, {},
                 QStringLiteral("3000")},
                [&](int, int) {
                    ++told;
                    Core->TelBook().IdleCountdown = 1;
                    Window->IdleTimerTick();
                    return Window->isVisible();
                });
            QCOMPARE(error, QString());
            // At least three ticks fell inside the run, so the close was refused more than once.
            QVERIFY(told >= 3);
            QVERIFY(Window->isVisible());
            // The whole run finished: 3000 extensions, as the last field asked.
            QCOMPARE(Core->Directory().ListTelNumbers(), 3000);
            // Outside a run, the countdown left at its end closes the window on this plain tick.
            Window->IdleTimerTick(); // nothing runs now: the countdown ran out, the window closes
            QVERIFY(!Window->isVisible());
        });
    }

    void importThroughTheWindow()
    {
        InWindow([this] {
            // The import dialog belongs to the window and is shown modally by 导入.
            TFrloadNo *import = Window->FrloadNo;
            AnswerModal(import, [this, import] {
                // A window of its own with a frame and title, not a panel floating over the grid.
                QVERIFY(!(import->windowFlags() & Qt::FramelessWindowHint));
                QVERIFY(import->BrowseButton->isDefault());
                QCOMPARE(import->size(), QSize(482, 110));
                QCOMPARE(import->BrowseButton->text(), QStringLiteral("浏览"));
                // The label is preset to today's date in the system short format.
                QCOMPARE(import->LabelBox->currentText(), QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
                // The whole preset shows, also the longest short date ("2026/12/10", "12/10/26").
                for (const QString &date : {import->LabelBox->currentText(), QStringLiteral("2026/12/10")})
                    QVERIFY2(import->LabelBox->lineEdit()->width() >= import->LabelBox->fontMetrics().horizontalAdvance(date) + 4,
                             qPrintable(date));
                import->NextFileName = TestSupport::SourcePath(QStringLiteral("tests/data/spreadsheets/directory-sample.ods"));
                import->BrowseClick();
                // After a file is chosen, Return starts the import instead of browsing again.
                QVERIFY(import->StartButton->isDefault() && !import->BrowseButton->isDefault()); // Enter imports now
                import->StartImport();
                QCOMPARE(import->LastMessage, QStringLiteral("导入成功！"));
                // The sample file holds 50 rows.
                QCOMPARE(import->CountLabel->text(), QStringLiteral("导入数量:50"));
                QCOMPARE(import->Progress->value(), 100);
                // A bad cell stops the import: the message counts the rows stored before it.
                import->NextFileName = TestSupport::SourcePath(QStringLiteral("tests/data/spreadsheets/directory-bad-number.xlsx"));
                import->BrowseClick();
                import->StartImport();
                // The bad file stops at sheet row 8 with 6 rows already stored.
                QVERIFY2(import->LastMessage.startsWith(QStringLiteral("已导入 6 行；第 8 行")), qPrintable(import->LastMessage));
                import->LabelBox->setEditText(QString());
                import->StartImport();
                // An empty label is refused before any row is read.
                QCOMPARE(import->LastMessage, QStringLiteral("请输入本次导入的标注！"));
                import->ExitButton->click();
            });
            // All the answers above run while this click holds the dialog open.
            Click("导入");
            QCOMPARE(Window->TelCountLabel->text(), QStringLiteral("50")); // 2001 and 2002 were updated in place
            // Opened again, it shows nothing of the last run but the file, which Enter imports.
            bool fresh = false;
            // Reopening must reset progress and count but keep the path, with Start both default
            // and focused.
            AnswerModal(import, [import, &fresh] {
                fresh = import->Progress->value() == 0 && import->CountLabel->text() == QStringLiteral("导入数量:0")
                    && !import->PathEdit->text().isEmpty() && import->StartButton->isDefault()
                    && !import->BrowseButton->isDefault() && import->focusWidget() == import->StartButton;
                import->ExitButton->click();
            });
            Click("导入");
            QVERIFY(fresh);
            Click("退出");
        });
    }

    // 全删 then 导入: the imported rows are numbered from 1, not on from the rows deleted.
    void importAfterDeletingAllNumbersFromOne()
    {
        InWindow([this] {
            TFrloadNo *import = Window->FrloadNo;
            // Imports the sample through the dialog; used twice so the second run follows 全删.
            const auto importSample = [this, import] {
                AnswerModal(import, [import] {
                    import->NextFileName = TestSupport::SourcePath(QStringLiteral("tests/data/spreadsheets/directory-sample.ods"));
                    import->BrowseClick();
                    import->StartImport();
                    QCOMPARE(import->LastMessage, QStringLiteral("导入成功！"));
                    import->ExitButton->click();
                });
                Click("导入");
            };
            importSample();
            // A preset answer replaces the question box, so 全删 proceeds without a prompt.
            Window->NextAnswer = true;
            Click("全删");
            importSample();
            // All 50 rows came back after the wipe.
            QCOMPARE(Window->TelModel->rowCount(), 50);
            QCOMPARE(Window->TelModel->index(0, 0).data().toString(), QStringLiteral("1"));
            // Numbering restarts at 1, so row 49 is 50; numbering on from the deleted rows would
            // give higher values.
            QCOMPARE(Window->TelModel->index(49, 0).data().toString(), QStringLiteral("50"));
            Click("退出");
        });
    }

    // 删除 and 删除组 ask about the row they delete by its number and name.
    void deleteQuestionsNameTheRow_data()
    {
        // The flag picks the group grid or the extension grid; question is the exact text expected
        // in the box.
        QTest::addColumn<bool>("groups");
        QTest::addColumn<QString>("question");
        QTest::newRow("extension") << false << "是否删除当前记录？\n分机号码 2002（泵房）";
        QTest::newRow("group") << true << "是否删除当前记录？\n分组组号 2（2组）";
    }
    void deleteQuestionsNameTheRow()
    {
        QFETCH(bool, groups);
        QFETCH(QString, question);
        // Makes groups 1, 2 and 3, so the group list has a row 1 to select.
        Core->TelBook().InitialiseGroups({QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("是"), {}, {}, {}, QStringLiteral("3")});
        InWindow([this, groups, question] {
            QTableView *grid = groups ? Window->GroupDBGrid : Window->TelDBGrid;
            // Row 1 is 2002 in the extension grid and group 2 in the group grid.
            grid->setCurrentIndex(grid->model()->index(1, 1));
            QString asked;
            // The question opens inside the click, so a 5 ms timer owned by Window watches for the
            // visible box named "QuestionBox"; it is freed with the window.
            auto *poll = new QTimer(Window);
            connect(poll, &QTimer::timeout, Window, [&, poll] {
                auto *box = Window->findChild<QMessageBox *>(QStringLiteral("QuestionBox"));
                if (!box || !box->isVisible())
                    return;
                poll->stop();
                asked = box->text();
                // No is clicked after the text is copied, so nothing is deleted.
                box->button(QMessageBox::No)->click();
            });
            poll->start(5);
            Click(groups ? "删除组" : "删除");
            QCOMPARE(asked, question);
            Click("退出");
        });
        // Both counts are unchanged after 否.
        QCOMPARE(Core->Directory().ListTelNumbers(), 2); // 否 deletes nothing
        QCOMPARE(Core->Directory().ListGroups(), 3);
    }

    void exportThroughTheWindow()
    {
        // The file goes into the test folder, which each test creates anew.
        const QString path = Dir->filePath(QStringLiteral("电话号码.xlsx"));
        InWindow([this, path] {
            // Keeps the exported file from being opened after it is written.
            Window->OpenExported = false;
            // Supplies the save file name in place of asking for one.
            Window->NextFileName = path;
            Click("导出");
            QMessageBox *box = Message();
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("EXCEL数据导出成功!"));
            QCOMPARE(box->windowTitle(), QStringLiteral("提示信息"));
            QCOMPARE(box->icon(), QMessageBox::Information);
            box->accept();
            // Waits for the box to close before checking the file.
            QTRY_VERIFY(!Window->findChild<QMessageBox *>(QStringLiteral("MessageBox")));
            QVERIFY(QFile::exists(path));

            Window->NextAnswer = true;
            // Empties the list to show what export does when there is nothing to write.
            Click("全删");
            const QString none = Dir->filePath(QStringLiteral("none.xlsx"));
            Window->NextFileName = none;
            Click("导出");
            // An empty list is said before any file name is asked for.
            QVERIFY(Message());
            QCOMPARE(Message()->text(), TTelBookForm::EmptyExportText());
            QCOMPARE(Message()->icon(), QMessageBox::Information);
            Message()->accept();
            // NextFileName is still set, so the name was never taken: the empty list stops the
            // export before any name is asked for.
            QCOMPARE(Window->NextFileName, std::optional<QString>(none)); // no file name was asked for
            // No file is written for an empty list.
            QVERIFY(!QFile::exists(none));
            Click("退出");
        });
    }

    void groupButtonsActOnTheSelectedGroup()
    {
        InWindow([this] {
            // Yes to the question, then three groups from the group run dialog.
            AnswerModal(Form->ExitForm, [this] { Form->ExitForm->YesButton->click(); });
            AnswerModal(Window->InitGroupFrom, [this] {
                Window->InitGroupFrom->len->setEditText(QStringLiteral("3"));
                Window->InitGroupFrom->OkButton->click();
            });
            Click("初始化组");
            Click("全部组");
            // Marks group 2 in the group grid.
            Window->GroupDBGrid->setCurrentIndex(Window->GroupModel->index(1, 1));
            Click("组内分机");
            // 组内分机 filters the extension list to group 2, which holds only 2002.
            QCOMPARE(Window->TelCountLabel->text(), QStringLiteral("1"));
            QCOMPARE(Window->TelModel->index(0, 1).data().toString(), QStringLiteral("2002"));
            Click("退出");
        });
    }

    // After every reload no row is marked, so 删除 and 删除组 say so and delete nothing; after
    // 导出 the row still marked is the one deleted.
    void deletionsActOnlyOnTheMarkedRow_data()
    {
        // reload is a button caption clicked before the deletion, with an empty one meaning the
        // bare opening; groups chooses the list.
        QTest::addColumn<QString>("reload");
        QTest::addColumn<bool>("groups");
        // An empty caption would give an empty row name, so that row is called "opening".
        for (const char *reload : {"", "全部", "删除", "刷新组内用户数"})
            QTest::newRow(reload[0] ? reload : "opening") << QString::fromUtf8(reload) << false;
        for (const char *reload : {"全部组", "删除组", "刷新组内用户数"})
            QTest::addRow("%s (groups)", reload) << QString::fromUtf8(reload) << true;
    }
    void deletionsActOnlyOnTheMarkedRow()
    {
        QFETCH(QString, reload);
        QFETCH(bool, groups);
        // A third extension, 2003, with no name, in group 1.
        Core->Directory().AddTelNumber(QStringLiteral("2003"), {}, {}, {"1"}, QStringLiteral("0"), {});
        // Three groups, so a group deletion has rows to remove.
        Core->TelBook().InitialiseGroups({QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("是"), {}, {}, {}, QStringLiteral("3")});
        InWindow([this, reload, groups] {
            QTableView *grid = groups ? Window->GroupDBGrid : Window->TelDBGrid;
            TLiveQueryModel *model = groups ? Window->GroupModel : Window->TelModel;
            const char *deletion = groups ? "删除组" : "删除";
            // When the reload is itself a deletion, row 0 is marked and the answer is yes so that
            // deletion really removes a row, and the mark it leaves can be tested.
            if (reload.startsWith(QStringLiteral("删除"))) {
                grid->setCurrentIndex(model->index(0, 1));
                Window->NextAnswer = true;
            }
            if (!reload.isEmpty())
                Window->Button(reload)->click();
            const int rows = model->rowCount();
            // Yes is preset, so the deletion can only be held back by the missing mark.
            Window->NextAnswer = true;
            Click(deletion);
            // The row count is unchanged after the deletion under test.
            QCOMPARE(model->rowCount(), rows);
            QVERIFY(Message());
            // The message names the list the row is to be marked in.
            QCOMPARE(Message()->text(), TTelBookForm::NoMarkedRowText(groups));
            QVERIFY(Message()->text().contains(groups ? QStringLiteral("分组列表") : QStringLiteral("电话号码列表")));
            Message()->accept();
            QTRY_VERIFY(!Window->findChild<QMessageBox *>(QStringLiteral("MessageBox")));
            // 组内分机 also needs a marked group and says the same thing.
            if (groups) {
                Click("组内分机");
                QVERIFY(Message());
                QCOMPARE(Message()->text(), TTelBookForm::NoMarkedRowText(true));
                Message()->accept();
            }
            Click("退出");
        });
        // Only the 删除 reload removed an extension: 3 become 2. Every other case keeps all 3.
        QCOMPARE(Core->Directory().ListTelNumbers(), reload == QStringLiteral("删除") ? 2 : 3);
        // Likewise only the 删除组 reload removed a group.
        QCOMPARE(Core->Directory().ListGroups(), reload == QStringLiteral("删除组") ? 2 : 3);
    }

    void afterExportTheMarkedRowIsDeleted()
    {
        InWindow([this] {
            Window->OpenExported = false;
            // Marks row 1, 2002, before exporting.
            Window->TelDBGrid->setCurrentIndex(Window->TelModel->index(1, 1));
            Window->NextFileName = Dir->filePath(QStringLiteral("list.xlsx"));
            Click("导出");
            QVERIFY(Message());
            Message()->accept();
            QTRY_VERIFY(!Window->findChild<QMessageBox *>(QStringLiteral("MessageBox")));
            Window->NextAnswer = true;
            // The mark survives the export, so this deletes 2002.
            Click("删除");
            Click("退出");
        });
        QCOMPARE(Core->Directory().ListTelNumbers(), 1);
        // The one row left is 2001.
        QCOMPARE(Core->Directory().Query().Value(QStringLiteral("TelNum")).toInt(), 2001);
    }

    // A row deleted by another program is not reported as saved when edited; the list is read again.
    void anEditToAVanishedRowIsRefused()
    {
        InWindow([this] {
            // Another connection deletes 2002 straight from the store file while the window still
            // lists it.
            TOtherProgram other(Dir->filePath(QStringLiteral("DATA/ChaDB.sqlite")),
                                {QStringLiteral("DELETE FROM TelNumber WHERE TelNum = 2002")});
            QVERIFY(other.Ok);
            QTableView *grid = Window->TelDBGrid;
            grid->setCurrentIndex(Window->TelModel->index(1, 2));
            QVERIFY(Window->TelModel->setData(Window->TelModel->index(1, 2), QStringLiteral("新名称")));
            // Leaving the edited row asks the store to write a row that is gone.
            grid->setCurrentIndex(Window->TelModel->index(0, 2));
            QVERIFY(Message());
            QCOMPARE(Message()->text(), TLiveQuery::VanishedText());
            Message()->accept();
            // After the box closes the list is read again and shows only 2001.
            QTRY_COMPARE(Window->TelModel->rowCount(), 1);
            QCOMPARE(Window->TelModel->index(0, 1).data().toString(), QStringLiteral("2001"));
            Click("退出");
        });
        QVERIFY(!Window->isVisible());
        QCOMPARE(Core->Directory().ListTelNumbers(), 1);
    }

    // Deleting a number also held by another row takes both out of the list.
    void deletingANumberListsWhatRemains()
    {
        // A raw insert gives 2001 a second row, with 序号 9.
        Core->Directory().Query().Execute(QStringLiteral("insert into TelNumber(TelNum, sequence) values (2001, 9)"));
        InWindow([this] {
            QCOMPARE(Window->TelModel->rowCount(), 3);
            // Marks the first 2001 row.
            Window->TelDBGrid->setCurrentIndex(Window->TelModel->index(0, 1));
            Window->NextAnswer = true;
            Click("删除");
            // Both rows numbered 2001 are gone, leaving only 2002.
            QCOMPARE(Window->TelModel->rowCount(), 1);
            QCOMPARE(Window->TelModel->index(0, 1).data().toString(), QStringLiteral("2002"));
            Click("退出");
        });
    }

    void exportAddsTheExtension()
    {
        InWindow([this] {
            Window->OpenExported = false;
            // The name is given without an extension.
            Window->NextFileName = Dir->filePath(QStringLiteral("电话号码"));
            Click("导出");
            QVERIFY(Message());
            QCOMPARE(Message()->text(), QStringLiteral("EXCEL数据导出成功!"));
            Message()->accept();
            Click("退出");
        });
        QList<QStringList> rows;
        QString error;
        // The file is found under the name with .xlsx added.
        QVERIFY2(TSheetReader::Read(Dir->filePath(QStringLiteral("电话号码.xlsx")), &rows, &error), qPrintable(error));
        // One row comes before the two extensions, so 2002 is row 2 with its number in column 1.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[2][1], QStringLiteral("2002"));
    }

    void deleteWithAnswers()
    {
        InWindow([this] {
            // The row deleted is the one selected in the grid.
            Window->TelDBGrid->setCurrentIndex(Window->TelModel->index(1, 0));
            // A no answer deletes nothing.
            Window->NextAnswer = false;
            Click("删除");
            QCOMPARE(Core->Directory().ListTelNumbers(), 2);
            Window->NextAnswer = true;
            Click("删除");
            QCOMPARE(Core->Directory().ListTelNumbers(), 1);
            // ListTelNumbers leaves Query on the remaining row, 2001.
            QCOMPARE(Core->Directory().Query().Value(QStringLiteral("TelNum")).toInt(), 2001);
            Window->NextAnswer = true;
            Click("全删");
            QCOMPARE(Core->Directory().ListTelNumbers(), 0);
            // The list is emptied at once, before any reload.
            QCOMPARE(Window->TelModel->rowCount(), 0);
            Click("全部");
            // 全部 rereads the store and finds it empty.
            QCOMPARE(Window->TelCountLabel->text(), QStringLiteral("0"));
            Click("退出");
        });
    }

    // Enter edits in a grid instead of pressing a default button (导入 was one); Tab leaves a
    // grid, so both halves are reached from the keyboard.
    void keyboardInTheGrids()
    {
        InWindow([this] {
            // Only buttons in the window itself are checked; buttons of its dialogs, such as the
            // import dialog, are left out. A default button here would take Return away from the
            // grid.
            for (QPushButton *button : Window->findChildren<QPushButton *>())
                if (button->window() == Window)
                    QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));
            // Activated again so the key presses below reach the window.
            Window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(Window));
            QTableView *grid = Window->TelDBGrid;
            grid->setFocus();
            grid->setCurrentIndex(Window->TelModel->index(0, 2));
            QTest::keyClick(grid, Qt::Key_Return);
            // Return did not open the import dialog.
            QVERIFY(!Window->FrloadNo->isVisible());
            auto *editor = grid->viewport()->findChild<QLineEdit *>();
            QVERIFY(editor && editor->isVisible());
            // Return opened the cell editor on the name of 2001.
            QCOMPARE(editor->text(), QStringLiteral("井口"));
            QTest::keyClick(editor, Qt::Key_Escape);

            grid->setFocus();
            bool reachedGroups = false;
            // Tabs at most 40 times to reach the group grid, so a tab order that never gets there
            // fails instead of looping.
            for (int i = 0; i < 40 && !reachedGroups; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                reachedGroups = QApplication::focusWidget() == Window->GroupDBGrid;
            }
            QVERIFY(reachedGroups);
            QTest::keyClick(Window->GroupDBGrid, Qt::Key_Tab);
            // Tab also leaves the group grid, so the keyboard is not trapped there.
            QVERIFY(QApplication::focusWidget() != Window->GroupDBGrid);
            Click("退出");
        });
        // The import dialog never opened at any point in the test.
        QVERIFY(!Window->FrloadNo->isVisible());
    }

    // Extensions the current keyboard has no key for are tinted, and listed on request: the
    // keyboard named, every one of them in a list that scrolls, however many there are.
    void extensionsWithoutKey_data()
    {
        QTest::addColumn<int>("keyboard");
        QTest::addColumn<QList<int>>("withKey");
        // Extension 3000 + i is named 巷道i, for i from 1 to added.
        QTest::addColumn<int>("added"); // extensions 3001… without a key, after 2001 and 2002
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("firstLines");
        QTest::addColumn<int>("lines");
        QTest::newRow("one, keyboard 3") << 3 << QList<int>{2001} << 0
                                         << "当前键盘（键盘号 3）上没有键位的分机共 1 个：" << QStringList{"2002 泵房"} << 1;
        QTest::newRow("none, keyboard 5") << 5 << QList<int>{2001, 2002} << 0
                                          << "电话号码库中每个分机在当前键盘（键盘号 5）上都有键位。" << QStringList() << 0;
        QTest::newRow("61, more than a box shows") << 3 << QList<int>{2001} << 60
                                                   << "当前键盘（键盘号 3）上没有键位的分机共 61 个："
                                                   << QStringList{"2002 泵房", "3001 巷道1"} << 61;
    }
    void extensionsWithoutKey()
    {
        QFETCH(int, keyboard);
        QFETCH(QList<int>, withKey);
        QFETCH(int, added);
        QFETCH(QString, summary);
        QFETCH(QStringList, firstLines);
        QFETCH(int, lines);
        // Selects which keyboard counts as current.
        Core->Config().CurrentKeyboard = keyboard;
        for (int i = 0; i < withKey.size(); ++i)
            Core->Keys().KeyTable[size_t(keyboard * 1088 + 74 + i)] = withKey[i];
        // Adds the keyless extensions 3001 to 3000 + added.
        for (int i = 1; i <= added; ++i)
            QVERIFY(Core->Directory().AddTelNumber(QString::number(3000 + i), QStringLiteral("巷道%1").arg(i), {}, {"1"},
                                                   QStringLiteral("0"), {}).isEmpty());
        InWindow([&] {
            QCOMPARE(Window->TelModel->index(0, 1).data().toString(), QStringLiteral("2001"));
            // A keyed extension carries no tooltip.
            QCOMPARE(Window->TelModel->index(0, 1).data(Qt::ToolTipRole), QVariant());
            // When 2002 has no key, its cells carry the warning tooltip and a background tint.
            if (!withKey.contains(2002)) {
                QCOMPARE(Window->TelModel->index(1, 2).data(Qt::ToolTipRole).toString(), TTelBookForm::NoKeyWarning());
                QVERIFY(Window->TelModel->index(1, 0).data(Qt::BackgroundRole).isValid());
            }
            // The list opens in a dialog of its own and not in a message box.
            Click("无键位分机");
            TKeylessDialog *dialog = Window->KeylessDialog;
            QTRY_VERIFY(dialog->isVisible());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("无键位分机"));
            QCOMPARE(dialog->Summary->text(), summary);
            const QString listed = dialog->List->toPlainText();
            // An empty list gives zero lines, because splitting an empty string would give one
            // empty line.
            const QStringList shown = listed.isEmpty() ? QStringList() : listed.split(QLatin1Char('\n'));
            QCOMPARE(shown.size(), lines);
            QCOMPARE(shown.mid(0, firstLines.size()), firstLines);
            // The text list is hidden when no extension lacks a key.
            QCOMPARE(dialog->List->isVisible(), lines > 0);
            // With 60 added, the last line is "3060 巷道60". The list must scroll inside a dialog
            // kept under 700 pixels tall.
            if (lines > 20) {
                QCOMPARE(shown.last(), QStringLiteral("%1 巷道%2").arg(3000 + added).arg(added));
                QVERIFY(dialog->List->verticalScrollBar()->maximum() > 0); // scrolls, inside the dialog
                QVERIFY(dialog->height() < 700);
            }
            QVERIFY(dialog->List->isReadOnly());
            QVERIFY(!Window->findChild<QMessageBox *>(QStringLiteral("MessageBox")));
            // Esc closes only the dialog; the window stays open.
            QTest::keyClick(dialog, Qt::Key_Escape);
            QTRY_VERIFY(!dialog->isVisible());
            QVERIFY(Window->isVisible());
            Click("退出");
        });
    }

    void deletingEverythingDefaultsToNo()
    {
        InWindow([this] {
            bool defaultIsNo = false;
            QString noText;
            auto *poll = new QTimer(Window);
            // Reads the question box while it is shown and answers it with Return.
            connect(poll, &QTimer::timeout, Window, [&, poll] {
                auto *box = Window->findChild<QMessageBox *>(QStringLiteral("QuestionBox"));
                if (!box || !box->isVisible())
                    return;
                poll->stop();
                // The default button must be No, so Return refuses the deletion.
                defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
                noText = box->button(QMessageBox::No)->text();
                QTest::keyClick(box, Qt::Key_Return);
            });
            poll->start(5);
            Click("全删");
            QVERIFY(defaultIsNo);
            // The button text comes from Qt's translations and may carry an accelerator suffix, so
            // only its start is compared.
            QVERIFY2(noText.startsWith(QStringLiteral("否")), qPrintable(noText)); // Qt's own texts in Chinese
            // Return, and with it No, left both extensions in place.
            QCOMPARE(Core->Directory().ListTelNumbers(), 2);
            Click("退出");
        });
    }
};

// QTEST_MAIN builds the application and runs each private slot as a test, with init and cleanup
// around it and one run per data row.
QTEST_MAIN(TstTelBookWindow)
#include "tst_tel_book_window.moc"
