/*
 * Drives the main form's keyboard-data window end to end. Before each test, init writes key.dat
 * from Keys into a fresh folder, starts the program and shows the form. ShowKeyboard opens the
 * keyboard-number dialog through KeyDataBtn and answers it from inside the dialog. The tests then
 * check the grid, search, dialing, saving and error messages that follow. cleanup stops the
 * program after every test, including the data rows that start their own.
 */
#include "keyboard/key_grid.h"
#include "keyboard/keyboard_display.h"
#include "keyboard/keyboard_number_dialog.h"
#include "app/main_form.h"
#include "app/watch_panel.h"
#include "support/modal.h"
#include "support/test_support.h"
#include "support/window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TstKeyboardWindows : public QObject, private TWindowFixture
{
    Q_OBJECT

    QByteArray Keys = TestSupport::KeyFile({{3 * 1088 + 74, 2001}, {5 * 1088, 0x4007}});

    // The answer is registered with AnswerModal before the click so it can run once the dialog is
    // up. Every caller's act ends by clicking Ok or Cancel.
    void ShowKeyboard(const std::function<void(Teditfrom &)> &act)
    {
        // The dialog is taken as a pointer and act is copied into the lambda, so the lambda does
        // not depend on this frame's references.
        Teditfrom *dialog = Form->editfrom;
        AnswerModal(dialog, [dialog, act] { act(*dialog); });
        Form->Button(QStringLiteral("KeyDataBtn"))->click();
    }
    // Waits up to 2000 ms for a child QMessageBox named "MessageBox" and returns nullptr if none
    // appears, which is why callers QVERIFY the result.
    QMessageBox *Message()
    {
        QMessageBox *box = nullptr;
        (void)QTest::qWaitFor([&] { return (box = Form->findChild<QMessageBox *>(QStringLiteral("MessageBox"))); }, 2000);
        return box;
    }

private Q_SLOTS:
    // Truncate makes key.dat hold exactly Keys, even in a folder that already had one.
    void init()
    {
        NewFolder();
        QFile f(Dir->filePath(QStringLiteral("key.dat")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Keys);
        f.close();
        StartProgram();
        // The form must be shown for the grid's and the search field's isVisible checks to hold.
        Form->show();
    }

    // The keyboard number opens with the cursor in its field: typing replaces the number.
    void focusStartsInTheKeyboardField()
    {
        bool inField = false;
        ShowKeyboard([&inField](Teditfrom &d) {
            // Either the combo box or its line edit may hold focus when the box is editable; both
            // count as the field.
            inField = d.focusWidget() == d.KeyboardBox || d.focusWidget() == d.KeyboardBox->lineEdit();
            d.CancelButton->click();
        });
        QVERIFY(inField);
    }
    void cleanup()
    {
        // Runs after every test, including the rows of dialogOffersTheConfiguredKeyboard that
        // started their own program.
        StopProgram();
    }

    // The search field selects the next key whose number or name holds the text.
    void searchFindsAKey()
    {
        // Cancelling the dialog still brings up the grid, which the search works on.
        ShowKeyboard([](Teditfrom &d) { d.CancelButton->click(); });
        QTest::keyClicks(Form->KeySearchEdit, QStringLiteral("2001"));
        QCOMPARE(Form->table->SelectedGridColumn(), 10);
        QCOMPARE(Form->table->SelectedGridRow(), 3);
        QCOMPARE(Form->KeySearchNote->text(), QStringLiteral("键位：模块1 列1 行2"));
        QTest::keyClick(Form->KeySearchEdit, Qt::Key_Return); // the only one: found again
        QCOMPARE(Form->table->SelectedGridColumn(), 10);
        // The text becomes "20019", which no cell in Keys holds.
        QTest::keyClicks(Form->KeySearchEdit, QStringLiteral("9"));
        QCOMPARE(Form->KeySearchNote->text(), QStringLiteral("未找到该号码或名称的键位"));
        // Whitespace-only text finds nothing and gives a null QPoint.
        QCOMPARE(Core->KeyboardDisplay().FindKey(QStringLiteral("  ")), QPoint());
        QCOMPARE(Core->KeyboardDisplay().FindKey(QStringLiteral("200"), 10, 3), QPoint(10, 3)); // wraps round
    }

    void cancelShowsTheCurrentKeyboard()
    {
        // The message display is opened first so the test can see the keyboard window hide it.
        QTest::mouseClick(Form->Button(QStringLiteral("OpenMsgBtn")), Qt::LeftButton);
        QString offered;
        ShowKeyboard([&offered](Teditfrom &d) {
            offered = d.KeyboardBox->currentText();
            d.CancelButton->click();
        });
        // With no CurrentKeyboard given, the program's keyboard is 3, as
        // refusedKeyboardChangesNothing also checks.
        QCOMPARE(offered, QStringLiteral("3"));
        QVERIFY(!Core->CommMsg().Shown());
        QVERIFY(Form->watchPanel->isHidden());
        QVERIFY(Form->table->isVisible());
        QCOMPARE(Form->tablename->text(), QStringLiteral("  键   盘   数   据   设   置"));
        QCOMPARE(Form->table->pos(), QPoint(152, 172));
        QCOMPARE(Form->table->height(), 270);
        QCOMPARE(Form->table->geometry().right(), Form->centralWidget()->width() - 9); // the window's width
        QVERIFY(Form->KeySearchEdit->isVisible());
        QCOMPARE(Form->table->horizontalHeaderItem(9)->text(), QStringLiteral("1*1"));
        QCOMPARE(Form->table->Corner->text(), QStringLiteral("序 号"));
        QCOMPARE(Form->table->Cell(10, 3), QStringLiteral("2001"));
        // Column 129 is the spare column and holds nothing in this key.dat.
        QCOMPARE(Form->table->Cell(129, 3), QString());

        // Dial the selected cell, then the spare column.
        Form->table->SelectCell(10, 3);
        Form->table->DialAction->trigger();
        QCOMPARE(Form->RecCommandShow->text(), QStringLiteral("未发送(主机中断):75     组1 行2 列1"));
        Form->table->SelectCell(129, 3);
        Form->table->DialAction->trigger();
        // Counted after both dials, the empty spare cell included.
        QCOMPARE(Core->HostLink().HostSendRing.Count(), 12);

        // "打开消息显示" hides the grid again and collects traffic.
        QTest::mouseClick(Form->Button(QStringLiteral("OpenMsgBtn")), Qt::LeftButton);
        QVERIFY(Form->table->isHidden());
        QVERIFY(Form->tablename->isHidden());
        QVERIFY(Core->CommMsg().Shown());
    }

    void confirmOtherKeyboardAndSave()
    {
        ShowKeyboard([](Teditfrom &d) {
            d.KeyboardBox->setEditText(QStringLiteral("5"));
            d.OkButton->click();
        });
        // Keyboard 5 is taken, and the grid is refilled from that keyboard's part of key.dat.
        QCOMPARE(Core->Config().CurrentKeyboard, 5);
        QCOMPARE(Form->table->Cell(1, 1), QStringLiteral("网用7"));
        Form->table->item(0, 0)->setText(QStringLiteral("typed"));
        Form->table->SaveAction->trigger();
        QFile f(Dir->filePath(QStringLiteral("key.dat")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file is read back byte for byte equal to Keys, so the text typed into item (0,0)
        // does not reach key.dat.
        QCOMPARE(f.readAll(), Keys);
    }

    void refusedKeyboardChangesNothing()
    {
        // The first dialog shows the grid for keyboard 3, so the later checks compare against a
        // filled grid.
        ShowKeyboard([](Teditfrom &d) { d.CancelButton->click(); });
        bool stayedOpen = false;
        ShowKeyboard([&stayedOpen](Teditfrom &d) {
            d.KeyboardBox->setEditText(QString());
            d.OkButton->click();
            // Empty text with Ok leaves the dialog open. "16" is then refused with a message
            // naming it.
            stayedOpen = d.isVisible();
            d.KeyboardBox->setEditText(QStringLiteral("16"));
            d.OkButton->click();
        });
        QVERIFY(stayedOpen);
        QMessageBox *box = Message();
        QVERIFY(box);
        QVERIFY(box->text().contains(QStringLiteral("16")));
        box->accept();
        // After the refusal, both the configuration and the grid still hold keyboard 3.
        QCOMPARE(Core->Config().CurrentKeyboard, 3);
        QCOMPARE(Form->table->Cell(10, 3), QStringLiteral("2001"));
    }

    // The keyboard number offered is the configured one, whether key.dat is there or not.
    void dialogOffersTheConfiguredKeyboard_data()
    {
        QTest::addColumn<bool>("keyFile");
        QTest::newRow("key.dat there") << true;
        QTest::newRow("key.dat missing") << false;
    }
    void dialogOffersTheConfiguredKeyboard()
    {
        QFETCH(bool, keyFile);
        // This row sets up its own folder and starts the program with CurrentKeyboard=5. When
        // keyFile is false, the folder has no key.dat.
        NewFolder();
        if (keyFile) {
            QFile f(Dir->filePath(QStringLiteral("key.dat")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Keys);
        }
        StartProgram({QStringLiteral("CurrentKeyboard=5")});
        Form->show();
        QString offered;
        ShowKeyboard([&offered](Teditfrom &d) {
            offered = d.KeyboardBox->currentText();
            d.CancelButton->click();
        });
        QCOMPARE(offered, QStringLiteral("5"));
        // Only a missing key.dat gives a message. It is accepted so that the second dialog can
        // open.
        if (QMessageBox *box = keyFile ? nullptr : Message())
            box->accept();
        // Offered again after the grid showed (or said key.dat is missing): still the same.
        ShowKeyboard([&offered](Teditfrom &d) {
            offered = d.KeyboardBox->currentText();
            d.CancelButton->click();
        });
        QCOMPARE(offered, QStringLiteral("5"));
    }

    void missingKeyFileIsReported()
    {
        // The file is removed after the program started, so its absence is met when the dialog
        // loads the grid.
        QFile::remove(Dir->filePath(QStringLiteral("key.dat")));
        ShowKeyboard([](Teditfrom &d) { d.CancelButton->click(); });
        QMessageBox *box = Message();
        QVERIFY(box);
        QVERIFY(box->text().contains(QStringLiteral("key.dat")));
        box->accept();
        QVERIFY(Form->table->isVisible());
        // The grid still shows with its headers but has no key numbers.
        QCOMPARE(Form->table->Cell(10, 3), QString());
        QCOMPARE(Form->table->horizontalHeaderItem(9)->text(), QStringLiteral("1*1"));
    }
};

// moc output is included because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstKeyboardWindows)
#include "tst_keyboard_windows.moc"
