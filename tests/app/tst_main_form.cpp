/*
 * Qt Test suite for the program's main window and its dialogs. The TWindowFixture base supplies a
 * fresh folder, a started program (Core) and its main form (Form), and each test starts from that
 * state through init and ends through cleanup. Tests act through the form's buttons and widgets or
 * call the core's links directly, then check captions, geometry, colours and log lines.
 * Data-driven tests fill rows in a matching _data function and read them back with QFETCH. Modal
 * dialogs are answered from inside their own event loop, so no test waits on a person.
 */
#include "platform_link/input_play_dialog.h"
#include "channels/channel_box.h"
#include "keyboard/key_grid.h"
#include "widgets/exit_dialog.h"
#include "common/line_log.h"
#include "widgets/log_memo.h"
#include "widgets/messages.h"
#include "app/main_form.h"
#include "app/varnex_core.h"
#include "app/watch_panel.h"
#include "support/modal.h"
#include "support/test_support.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Inherits the fixture privately: Form, Core, NewFolder, StartProgram and StopProgram come from it
// and are used unqualified throughout.
class TstMainForm : public QObject, private TWindowFixture
{
    Q_OBJECT


private Q_SLOTS:
    // Qt Test runs this before every test function, so each test gets its own folder and program
    // rather than the previous test's leftovers.
    void init()
    {
        NewFolder();
        StartProgram();
        // Shown and exposed before any test body runs, because isVisible and laid-out geometry
        // only mean something for a window that is on screen.
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    }
    void cleanup()
    {
        // Runs after every test function, including one that failed, so a failed test does not
        // leave the program running into the next.
        StopProgram();
    }

    // A program of a standby pair shows its part in the title bar and the status bar, and
    // follows each change; a program alone shows neither.
    void roleShowsInTitleAndStatusBar_data()
    {
        QTest::addColumn<QString>("setting");
        // The row's role is passed as an int so it can sit in a test column; -1 keeps the role the
        // program starts with.
        QTest::addColumn<int>("told"); // -1: not told
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label"); // empty: hidden
        // A program alone must keep the bare title and an empty expected label, which the test
        // reads as a hidden status-bar label.
        QTest::newRow("alone") << QString() << -1 << TMainForm::Title() << QString();
        // With no role told, the pair's start role must already be in both places.
        QTest::newRow("pair at start") << "Role=pair" << -1 << TMainForm::Title() + " [备用]" << "备用";
        QTest::newRow("pair master") << "Role=pair" << int(TRole::Master) << TMainForm::Title() + " [主用]" << "主用";
        QTest::newRow("pair fault") << "Role=pair" << int(TRole::Fault) << TMainForm::Title() + " [故障]" << "故障";
    }
    void roleShowsInTitleAndStatusBar()
    {
        QFETCH(QString, setting);
        QFETCH(int, told);
        QFETCH(QString, title);
        QFETCH(QString, label);
        // The row needs its own setting, so this test starts the program again on a fresh folder,
        // with no setting line for the alone row.
        NewFolder();
        StartProgram(setting.isEmpty() ? QStringList{} : QStringList{setting});
        // Shown again so RoleLabel's isVisible reflects the label's own state and not a hidden
        // window.
        Form->show();
        // An empty string back from Change is what the test takes as the role being taken; the
        // title and label are then checked straight away, with no event-loop wait.
        if (told >= 0)
            QCOMPARE(Core->PairRole().Change(TRole(told), QStringLiteral("test")), QString());
        QCOMPARE(Form->windowTitle(), title);
        QCOMPARE(Form->RoleLabel->isVisible(), !label.isEmpty());
        if (!label.isEmpty())
            QCOMPARE(Form->RoleLabel->text(), label);
    }

    // Lines reach a memo in batches, in order; at the bottom it follows them, scrolled up it
    // stays where the operator left it.
    void memosShowLinesInBatches()
    {
        // The log starts with one line, which the memo shows at once; this is the 1 counted before
        // any batch.
        TLineLog log(QStringLiteral("first"));
        TLogMemo memo(log);
        memo.resize(300, 100);
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        // All 3000 lines are added synchronously, with no event loop run in between.
        for (int i = 0; i < 3000; ++i)
            log.Add(QString::number(i));
        // Still 1 right after the loop: the memo takes the added lines only in a later batch, not
        // one by one.
        QCOMPARE(memo.LineCount(), 1); // nothing shown line by line
        // 3001 is the first line plus 3000 added; QTRY lets the event loop run so the batch
        // arrives within a second.
        QTRY_COMPARE_WITH_TIMEOUT(memo.LineCount(), 3001, 1000);
        // Index 0 is the first line, so index 3000 holds the last number added and index 1 the
        // first.
        QCOMPARE(memo.Line(3000), QStringLiteral("2999"));
        QCOMPARE(memo.Line(1), QStringLiteral("0"));
        QScrollBar *bar = memo.verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());

        bar->setValue(10);
        log.Add(QStringLiteral("later"));
        // Flush applies waiting lines at once, so this check needs no wait.
        memo.Flush();
        // The operator's place at 10 survives a new line while not at the bottom.
        QCOMPARE(bar->value(), 10);
        bar->setValue(bar->maximum());
        log.Add(QStringLiteral("newest"));
        memo.Flush();
        // Back at the bottom, the memo follows again once the new line lands.
        QTRY_COMPARE(bar->value(), bar->maximum());
        QCOMPARE(memo.Line(memo.LineCount() - 1), QStringLiteral("newest"));

        // The log's cap holds for the memo too, and a long line can be scrolled to.
        for (int i = 0; i < int(TLineLog::MaxLines); ++i)
            log.Add(QString(500, QLatin1Char('A')));
        memo.Flush();
        // Exactly MaxLines after the flush, so the memo drops lines with the log.
        QCOMPARE(memo.LineCount(), int(TLineLog::MaxLines));
        // A 500-character line is wider than the 300-pixel memo, so a horizontal scroll range must
        // exist.
        QVERIFY(memo.horizontalScrollBar()->maximum() > 0);
        // Clear empties the memo with no Flush or wait, unlike adding lines.
        log.Clear();
        QCOMPARE(memo.LineCount(), 0);
    }

    void opensWithTitleAndCaptions()
    {
        // Every expected text here is the caption the form shows on a fresh start.
        QCOMPARE(Form->windowTitle(), QStringLiteral("Varnex 煤炭安全监控系统联动控制通讯平台"));
        QCOMPARE(Form->findChild<QLabel *>(QStringLiteral("BannerCaption"))->text(),
                 QStringLiteral("Varnex 煤炭安全监控系统联动控制通讯平台 "));
        // Both link labels must start disconnected, since no datagram has arrived yet.
        QCOMPARE(Form->display->text(), QStringLiteral("调度主机通讯状态:通讯中断"));
        QCOMPARE(Form->CommConectedIp->text(), QStringLiteral("安检监控平台通讯状态:通讯中断"));
        QCOMPARE(Form->RecCommandShow->text(), QStringLiteral("模块: 0  行号: 8  列号:4 振铃"));
        QCOMPARE(Form->DisplayCheckBox->text(), QStringLiteral("显示调度主机消息"));
        QVERIFY(!Form->DisplayCheckBox->isChecked());
        // Only the memo's first line is compared, because starting the program may add further
        // lines below it.
        QCOMPARE(Form->LogMemo->toPlainText().section(QLatin1Char('\n'), 0, 0), QStringLiteral("系统运行消息"));
        // The fixed widths of the side panel and the channel area at their start size.
        QCOMPARE(Form->Panel2->width(), 143);
        QCOMPARE(Form->ChannelArea->width(), 1222);
        // The message panel starts hidden while its dial-number edit and memo already hold their
        // start texts.
        QVERIFY(Form->watchPanel->isHidden());
        QCOMPARE(Form->watchPanel->DialNumEdit->text(), QStringLiteral("2005"));
        QCOMPARE(Form->watchPanel->CommMsg->toPlainText(), QStringLiteral("消息发包显示"));

        // Group-box titles in the order findChildren returns them, compared as a whole list so any
        // change of order fails.
        QStringList groups;
        for (const QGroupBox *box : Form->Panel2->findChildren<QGroupBox *>())
            groups << box->title();
        QCOMPARE(groups, (QStringList{"通信IP地址设置", "数据设置", "自环测试", "Watch Massegw"}));
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        // An empty hint means the button must have no tooltip at all.
        QTest::newRow("host settings") << "HostCommSetBtn" << "主机侧通讯设置" << "";
        QTest::newRow("platform settings") << "MonitorCommSetBtn" << "安检侧通讯设置" << "";
        QTest::newRow("channels") << "SetChnBtn" << "通道设置" << "";
        QTest::newRow("directory") << "TelBookBtn" << "编组号码设置" << "";
        QTest::newRow("key data") << "KeyDataBtn" << "键位数据显示" << "从维护终端将key.dat拷入";
        QTest::newRow("history") << "HistoryBtn" << "通知记录" << "查看、筛选和导出通知与通讯事件的记录";
        QTest::newRow("group list test") << "GroupListTestBtn" << "分组信息列表获取" << "模拟对端系统发码测试";
        QTest::newRow("device status test") << "DeviceStatusTestBtn" << "设备状态获取" << "模拟对端系统发码测试";
        QTest::newRow("phone call test") << "PhoneCallTestBtn" << "电话拨打" << "电话拨打";
        QTest::newRow("voice notify test") << "VoiceNotifyTestBtn" << "组呼语音通知" << "播放语音通知";
        QTest::newRow("open messages") << "OpenMsgBtn" << "打开消息显示" << "";
        QTest::newRow("close messages") << "CloseMsgBtn" << "关闭消息显示" << "";
        QTest::newRow("clear messages") << "ClearMsgBtn" << "清空消息显示" << "";
    }
    void buttons()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        // Buttons are looked up by object name; the QVERIFY stops the test before a null button is
        // used.
        QPushButton *button = Form->Button(name);
        QVERIFY(button);
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->toolTip(), hint);
        // Every button shares one size of 121 by 35.
        QCOMPARE(button->size(), QSize(121, 35));
    }

    void messageDisplayButtons()
    {
        TTrafficLog &traffic = Core->CommMsg();
        // A line appended while the panel is hidden must still appear when it opens, after the
        // memo's caption line.
        traffic.Append(QStringLiteral("line collected while hidden"));
        QTest::mouseClick(Form->Button(QStringLiteral("OpenMsgBtn")), Qt::LeftButton);
        QVERIFY(Form->watchPanel->isVisible());
        // Opened at the start size, the panel takes its design rectangle.
        QCOMPARE(Form->watchPanel->geometry(), QRect(152, 48, 609, 641));
        QCOMPARE(Form->watchPanel->CommMsg->toPlainText(), QStringLiteral("消息发包显示\nline collected while hidden"));

        QTest::mouseClick(Form->Button(QStringLiteral("CloseMsgBtn")), Qt::LeftButton);
        QVERIFY(Form->watchPanel->isHidden());
        // Closing only hides the panel: the traffic log goes on collecting.
        QVERIFY(traffic.Shown()); // still collecting
        traffic.Append(QStringLiteral("second"));
        // Clearing empties both the traffic log and the panel's memo, the hidden panel included.
        QTest::mouseClick(Form->Button(QStringLiteral("ClearMsgBtn")), Qt::LeftButton);
        QCOMPARE(traffic.Lines(), QStringList());
        QCOMPARE(Form->watchPanel->CommMsg->toPlainText(), QString());

        // Clicked at x 5, half-way down, so the click lands on the check box's indicator and
        // toggles it.
        QTest::mouseClick(Form->DisplayCheckBox, Qt::LeftButton, {}, QPoint(5, Form->DisplayCheckBox->height() / 2));
        QVERIFY(traffic.HostMessagesShown());

        // Opened again after a burst, the memo shows the newest lines and follows new ones.
        QTest::mouseClick(Form->Button(QStringLiteral("CloseMsgBtn")), Qt::LeftButton);
        // 500 lines while closed, enough to need a vertical scroll range once opened.
        for (int i = 0; i < 500; ++i)
            traffic.Append(QStringLiteral("line %1").arg(i));
        QTest::mouseClick(Form->Button(QStringLiteral("OpenMsgBtn")), Qt::LeftButton);
        QScrollBar *bar = Form->watchPanel->CommMsg->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // Reopened, the memo must be scrolled to the newest line without any scrolling by the
        // test.
        QTRY_COMPARE(bar->value(), bar->maximum());
        traffic.Append(QStringLiteral("newest"));
        QTRY_COMPARE(Form->watchPanel->CommMsg->Line(Form->watchPanel->CommMsg->LineCount() - 1), QStringLiteral("newest"));
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    // The message panel and the key grid go beside the channels where the window has room for
    // them, and keep their design place, over the channels, where it has not.
    void overlaysBesideTheChannels_data()
    {
        QTest::addColumn<QSize>("size");
        // designPlace: the overlays keep their fixed design rectangles; otherwise they must sit
        // beside the channels.
        QTest::addColumn<bool>("designPlace");
        QTest::addColumn<bool>("both"); // room for the panel and the grid at once
        // At 1366×768 and at the design size there is no room beside the channels; at 1920×700
        // there is room beside them, but the both column says not for the panel and the grid at
        // once.
        QTest::newRow("1366×768, narrower than the design") << QSize(1366, 768) << true << false;
        QTest::newRow("design size") << TMainForm::DesignSize() << true << false;
        QTest::newRow("1920×1080") << QSize(1920, 1080) << false << true;
        QTest::newRow("2560×1440") << QSize(2560, 1440) << false << true;
        QTest::newRow("1920×700, the channels scroll") << QSize(1920, 700) << false << false;
    }
    void overlaysBesideTheChannels()
    {
        QFETCH(QSize, size);
        QFETCH(bool, designPlace);
        Form->resize(size);
        QWidget *central = Form->centralWidget();
        // Waits until the central widget has taken the new width, so the overlays are placed for
        // this size before they are measured.
        QTRY_COMPARE(central->width(), size.width());
        // Maps each widget into the central widget's coordinates, so rectangles of widgets with
        // different parents can be compared.
        const auto place = [central](const QWidget *w) { return QRect(w->mapTo(central, QPoint()), w->size()); };

        QTest::mouseClick(Form->Button(QStringLiteral("OpenMsgBtn")), Qt::LeftButton);
        const QRect watch = place(Form->watchPanel);
        // The panel's rect is in its own coordinates and the memo's geometry is relative to the
        // panel, so this checks the memo lies wholly inside it.
        QVERIFY(Form->watchPanel->rect().contains(Form->watchPanel->CommMsg->geometry())); // the memo inside its panel
        // The panel is closed before the key grid is shown, so the grid is measured alone.
        QTest::mouseClick(Form->Button(QStringLiteral("CloseMsgBtn")), Qt::LeftButton);
        Form->ShowKeyboard();
        // The grid's four parts: caption, table, search edit and note.
        const QList<QRect> grid{place(Form->tablename), place(Form->table), place(Form->KeySearchEdit),
                                place(Form->KeySearchNote)};

        if (designPlace) {
            QCOMPARE(watch, QRect(152, 48, 609, 641));
            QCOMPARE(grid[0].topLeft(), QPoint(244, 140));
            // The table's width follows the window: with a 1366-wide central widget it is 1206.
            QCOMPARE(grid[1], QRect(152, 172, central->width() - 160, 270));
            QCOMPARE(grid[2], QRect(152, 446, 300, 24));
            QCOMPARE(grid[3], QRect(458, 446, 300, 24));
            return;
        }
        // Inside the channel area's view: neither the status bar nor a scroll bar covered.
        const QRect view = place(Form->RunPanel->viewport());
        // The panel and each grid part must lie in the view and clear of every channel box; a
        // failure names the overlay's rectangle or the channel's index.
        for (const QRect &overlay : QList<QRect>{watch} + grid) {
            QVERIFY2(view.contains(overlay), qPrintable(QStringLiteral("%1,%2 %3×%4")
                                                            .arg(overlay.x()).arg(overlay.y())
                                                            .arg(overlay.width()).arg(overlay.height())));
            for (const TChannelBox *box : Form->ChannelBoxes)
                QVERIFY2(!overlay.intersects(place(box)), qPrintable(QStringLiteral("channel %1").arg(Form->ChannelBoxes.indexOf(box))));
        }
        // The grid's parts do not cover one another either.
        for (int i = 0; i < grid.size(); ++i)
            for (int j = i + 1; j < grid.size(); ++j)
                QVERIFY2(!grid[i].intersects(grid[j]), qPrintable(QStringLiteral("parts %1 and %2").arg(i).arg(j)));
        // Alone, the grid has the height down to the status bar: its eight rows without a
        // vertical scroll bar.
        QCOMPARE(std::max(grid[2].bottom(), grid[3].bottom()), place(Form->Panel3).top() - 5);
        // A vertical scroll range of 0 means all of the table's rows fit its height.
        QCOMPARE(Form->table->verticalScrollBar()->maximum(), 0);
    }

    // Where there is room for both beside the channels, the message panel and the key grid
    // show together, the panel above the grid; where there is not, each replaces the other.
    void bothOverlaysWhereThereIsRoom_data() { overlaysBesideTheChannels_data(); }
    // Shares the previous test's rows but fetches only the size and the both column.
    void bothOverlaysWhereThereIsRoom()
    {
        QFETCH(QSize, size);
        QFETCH(bool, both);
        Form->resize(size);
        QWidget *central = Form->centralWidget();
        QTRY_COMPARE(central->width(), size.width());
        const auto place = [central](const QWidget *w) { return QRect(w->mapTo(central, QPoint()), w->size()); };

        QTest::mouseClick(Form->Button(QStringLiteral("OpenMsgBtn")), Qt::LeftButton);
        // Showing the key grid while the panel is open keeps the panel only where both fit.
        Form->ShowKeyboard();
        QCOMPARE(Form->watchPanel->isVisible(), both);
        QVERIFY(Form->table->isVisible());
        // Opening the panel again keeps the grid only where both fit, and leaves the core
        // collecting traffic.
        QTest::mouseClick(Form->Button(QStringLiteral("OpenMsgBtn")), Qt::LeftButton);
        QVERIFY(Form->watchPanel->isVisible());
        QCOMPARE(Form->table->isVisible(), both);
        QVERIFY(Core->CommMsg().Shown());
        // The layout checks below only apply where both are shown.
        if (!both)
            return;
        const QRect view = place(Form->RunPanel->viewport());
        const QRect watch = place(Form->watchPanel);
        // Each grid part must clear the panel, stay inside the view and start at or right of the
        // channel area's right edge.
        for (const QWidget *part : QList<QWidget *>{Form->tablename, Form->table, Form->KeySearchEdit, Form->KeySearchNote}) {
            QVERIFY2(!watch.intersects(place(part)), part->objectName().toLatin1());
            QVERIFY(view.contains(place(part)));
            QVERIFY(place(part).left() >= place(Form->ChannelArea).right());
        }
        QVERIFY(view.contains(watch));
        // The table keeps at least its design height of 270 and shows all its rows.
        QVERIFY(Form->table->height() >= 270);
        QCOMPARE(Form->table->verticalScrollBar()->maximum(), 0);

        // Narrowed to where both no longer fit, the one opened last stays.
        Form->resize(TMainForm::DesignSize());
        QTRY_COMPARE(central->width(), TMainForm::DesignSize().width());
        QVERIFY(Form->watchPanel->isVisible());
        QVERIFY(Form->table->isHidden());
    }

    void statusFollowsTheCore()
    {
        // A datagram from an address the test takes to differ from the configured CommIpAddress
        // turns the platform label into a wrong-address line in red.
        Core->PlatformLink().CommToMonitorUDPRead(QByteArray("x"), QStringLiteral("10.9.9.9"));
        QCOMPARE(Form->CommConectedIp->text(), QStringLiteral("安检监控平台通讯状态:不正确IP 10.9.9.9"));
        QCOMPARE(Form->CommConectedIp->palette().color(QPalette::WindowText), QColor(Qt::red));
    }

    // A platform that sends nothing for CommSilenceSeconds is shown quiet, in grey, with the
    // seconds since its last datagram: nothing is known to be wrong, and nothing goes into the
    // history. Red stays for what is: replies that cannot be sent.
    void platformQuietAndWrong_data()
    {
        QTest::addColumn<int>("silenceSeconds");
        QTest::newRow("default 60 s") << 60;
        QTest::newRow("0 turns it off") << 0;
    }
    void platformQuietAndWrong()
    {
        QFETCH(int, silenceSeconds);
        // Set before any traffic, so the supervision below uses the row's value; 0 turns the quiet
        // state off.
        Core->Config().CommSilenceSeconds = silenceSeconds;
        TPlatformLink &link = Core->PlatformLink();
        const QColor green(0x00, 0x80, 0x00);
        const QString up = QStringLiteral("安检监控平台通讯状态:连上 ") + Core->Config().CommIpAddress;
        const auto colour = [this] { return Form->CommConectedIp->palette().color(QPalette::WindowText); };
        // The memo's line count is taken now, to show later that the quiet state writes nothing to
        // it.
        const int memo = int(Core->LogMemo().Lines().size());
        // A datagram from the configured address brings the platform up, in green, with that
        // address in the label.
        link.CommToMonitorUDPRead(QByteArray("x"), Core->Config().CommIpAddress);
        QCOMPARE(Form->CommConectedIp->text(), up);
        QCOMPARE(colour(), green);
        // Supervise is given the link's clock plus an offset: at 59 seconds the link has not yet
        // been quiet for 60, so the label is unchanged.
        link.Supervise(link.ClockMs() + 59000);
        QCOMPARE(Form->CommConectedIp->text(), up);
        // At 61 seconds, past the 60-second default, the label shows the quiet state with those 61
        // seconds in grey; with 0 it stays green. Either way the link stays up.
        link.Supervise(link.ClockMs() + 61000);
        QVERIFY(link.IsUp());
        if (silenceSeconds > 0) {
            QCOMPARE(Form->CommConectedIp->text(), QStringLiteral("安检监控平台通讯状态:无数据 61 秒"));
            QCOMPARE(colour(), QColor(0x60, 0x60, 0x60));
            QCOMPARE(link.Health(), TPlatformLink::THealth::Quiet);
        } else {
            QCOMPARE(colour(), green);
        }
        QCOMPARE(Core->LogMemo().Lines().size(), memo);
        // Any datagram from the configured address ends the quiet state.
        link.CommToMonitorUDPRead(QByteArray("x"), Core->Config().CommIpAddress);
        QCOMPARE(Form->CommConectedIp->text(), up);
        QCOMPARE(colour(), green);

        // Replies that cannot leave: red until one does.
        QVERIFY(!link.sendComm(QByteArray(1, '\0'), 0, 1, 1, QStringLiteral("0.0.0.0"), 0));
        QCOMPARE(Form->CommConectedIp->text(), TPlatformLink::SendFailedText());
        QCOMPARE(colour(), QColor(Qt::red));
        QVERIFY(link.sendComm(QByteArray(1, '\0'), 0, 1, 1, QStringLiteral("127.0.0.1"), 9));
        QCOMPARE(Form->CommConectedIp->text(), up);
        QCOMPARE(colour(), green);
        // The switch link's label too.
        QCOMPARE(Form->display->palette().color(QPalette::WindowText), QColor(Qt::red));
        Core->HostLink().CommToPabxUDPRead(QByteArray("alive"), Core->Config().IpAddress);
        QCOMPARE(Form->display->palette().color(QPalette::WindowText), green);
    }

    void startupErrorsInOneBox()
    {
        // Both errors are passed in one call and must end up in one box.
        Form->ShowStartupErrors({QStringLiteral("设置值 IpPort = \"x\" 不是十进制整数"), QStringLiteral("端口 1 无法打开")});
        QMessageBox *box = nullptr;
        // Waits because the box appears later; it is found by its object name and must also be
        // visible.
        QTRY_VERIFY((box = Form->findChild<QMessageBox *>(QStringLiteral("StartupErrorBox"))) && box->isVisible());
        QVERIFY(box->text().contains(QStringLiteral("IpPort")));
        QVERIFY(box->text().contains(QStringLiteral("端口 1")));
        // Accepting closes the box so it does not outlive the test.
        box->accept();
    }

    void testRequestButtons()
    {
        TTestRequests &requests = Core->TestRequests();
        // The CRC button fills its edit with the expected text and sends nothing, so the message
        // id stays 0.
        QTest::mouseClick(Form->watchPanel->TestCrcBtn, Qt::LeftButton);
        QTRY_COMPARE(Form->watchPanel->SndCrcEdit->text(), QStringLiteral("0X616D/24941"));
        QCOMPARE(requests.CommMsgId, uint16_t(0));
        // A non-numeric dial number must not stop the phone-call request.
        Form->watchPanel->DialNumEdit->setText(QStringLiteral("abc"));
        for (const char *name : {"GroupListTestBtn", "DeviceStatusTestBtn", "PhoneCallTestBtn"})
            QTest::mouseClick(Form->Button(QString::fromLatin1(name)), Qt::LeftButton);
        // One request per button click: three clicks raise the id to 3, and the last traffic line
        // starts with the expected bytes.
        QCOMPARE(requests.CommMsgId, uint16_t(3));
        QVERIFY(Core->CommMsg().Lines().last().startsWith(
            QStringLiteral("发送:4C 44 54 58 0C 00 02 00 00 06 D1 07 00 00 00 00 00 00 ")));
    }

    void voiceNotifyDialog()
    {
        // The voice-notify dialog is built with the form; these are its start values and item
        // counts.
        TInputPlayFrom *dialog = Form->InputPlayFrom;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("初始化用户参数"));
        QCOMPARE(dialog->PlayTypeBox->currentText(), QStringLiteral("0"));
        QCOMPARE(dialog->GroupOrNumberBox->currentText(), QStringLiteral("1"));
        QCOMPARE(dialog->GroupOrNumberBox->count(), 19);
        QCOMPARE(dialog->PlayTxtTypeBox->currentText(), QStringLiteral("2"));
        QCOMPARE(dialog->PlayTimesBox->count(), 6);
        QCOMPARE(dialog->PlayTxtEdit->text(), QStringLiteral("瓦斯监测联动测试，请挂机"));
        QCOMPARE(dialog->PlayTypeBox->toolTip(), QStringLiteral("0：分组拨打1：指定号码"));

        // Arms AnswerModal to act inside the dialog's modal loop, then clicks the button that
        // opens it, looked up among the dialog's parent's children.
        const auto answer = [dialog](const std::function<void()> &act) {
            AnswerModal(dialog, act);
            QTest::mouseClick(dialog->parentWidget()->findChild<QPushButton *>(QStringLiteral("VoiceNotifyTestBtn")),
                              Qt::LeftButton);
        };
        // OK on the defaults sends one request, id 1.
        answer([dialog] { dialog->OkButton->click(); });
        QCOMPARE(Core->TestRequests().CommMsgId, uint16_t(1));
        QVERIFY(Core->CommMsg().Lines().last().startsWith(QStringLiteral("发送:4C 44 54 58 2F 00 00 00 00 02 ")));

        // An empty group or number sends nothing and raises a message box naming the missing
        // field.
        answer([dialog] { dialog->GroupOrNumberBox->setEditText(QString()); dialog->OkButton->click(); });
        QCOMPARE(Core->TestRequests().CommMsgId, uint16_t(1)); // nothing sent
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = Form->findChild<QMessageBox *>(QStringLiteral("MessageBox"))));
        QVERIFY(box->text().contains(QStringLiteral("组号或号码")));
        box->accept();

        // The act edits a field without pressing OK.
        answer([dialog] { dialog->GroupOrNumberBox->setEditText(QStringLiteral("2")); }); // closed: cancel
        QCOMPARE(Core->TestRequests().CommMsgId, uint16_t(1));
    }

    // A short text makes a narrow box, whose title a window manager with narrow dialogs cut to
    // "提…": the boxes are wide enough for their whole title beside a title bar's icon and buttons.
    void boxesFitTheirTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("提示") << "提示" << "好";
        QTest::newRow("提示信息") << "提示信息" << "EXCEL数据导出成功!";
        QTest::newRow("启动错误") << "启动错误" << "端口 1 无法打开";
        QTest::newRow("是否选择") << "是否选择" << QString(); // the shared yes/no question
    }
    void boxesFitTheirTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The title-bar font in bold, as a title bar draws its caption.
        QFont font = QApplication::font("QMdiSubWindowTitleBar");
        font.setBold(true);
        // An icon and three buttons of a title bar, about 32 px each, and a margin either side.
        const int needed = QFontMetrics(font).horizontalAdvance(title) + 4 * 32 + 2 * 16;
        // The row with no text checks the exit dialog instead of a message box.
        if (text.isEmpty()) {
            TExitForm dialog;
            QCOMPARE(dialog.windowTitle(), title);
            QVERIFY2(dialog.width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(dialog.width()).arg(needed)));
            return;
        }
        // Waits until the box is exposed, so its width is its final one.
        QMessageBox *box = OpenMessage(Form.get(), QMessageBox::Information, title, text);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY2(box->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(needed)));
        QCOMPARE(box->text(), text);
        box->accept();
    }

    void exitForm_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        // Yes and Enter answer true; No, Esc and the close box answer false.
        QTest::newRow("是") << "yes" << true;
        QTest::newRow("Enter") << "enter" << true;
        QTest::newRow("否") << "no" << false;
        QTest::newRow("Esc") << "escape" << false;
        QTest::newRow("close box") << "close" << false;
    }
    void exitForm()
    {
        QFETCH(QString, action);
        QFETCH(bool, answer);
        TExitForm dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("是否选择"));
        bool yesHadFocus = false;
        // Answer from inside the modal loop; whatever happens the dialog is closed, so nothing blocks.
        QTimer::singleShot(0, &dialog, [&] {
            (void)QTest::qWaitFor([&] { return dialog.isVisible(); });
            // Recorded before any action: Yes must hold the focus when the dialog opens.
            yesHadFocus = dialog.focusWidget() == dialog.YesButton;
            if (action == QLatin1String("yes"))
                QTest::mouseClick(dialog.YesButton, Qt::LeftButton);
            else if (action == QLatin1String("no"))
                QTest::mouseClick(dialog.NoButton, Qt::LeftButton);
            else if (action == QLatin1String("enter"))
                QTest::keyClick(&dialog, Qt::Key_Return);
            else if (action == QLatin1String("escape"))
                QTest::keyClick(&dialog, Qt::Key_Escape);
            // Closed after every action, so Ask's loop always ends; for the close-box row this
            // close is the only action.
            dialog.close();
        });
        // Ask returns the answer and sets the label's text; Answer reports the same value
        // afterwards.
        QCOMPARE(dialog.Ask(QStringLiteral("是否进行初始化？")), answer);
        QCOMPARE(dialog.Label->text(), QStringLiteral("是否进行初始化？"));
        QCOMPARE(dialog.Answer(), answer);
        QVERIFY(yesHadFocus);
        // The dialog sits 130 pixels below the top of its screen's available area.
        QCOMPARE(dialog.y(), dialog.screen()->availableGeometry().y() + 130);
    }
};

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TstMainForm)
#include "tst_main_form.moc"
