/*
 * Qt tests of the main form's channel windows: the eight channel boxes, the n路详情 notice detail
 * dialog and the channel settings dialog. Before each test, init starts a program in a fresh
 * folder with only channel index 2 enabled, and cleanup stops it afterwards; the fixture gives the
 * form as Form and the program's parts as Core. The tests drive the core directly (channel starts,
 * timer ticks, host-link sends and datagrams, history records) and then read the widgets, so they
 * check that the windows follow the model, even while a dialog is already open. Modal dialogs are
 * driven through ChannelSettings, which sets up the answer before the button opens the dialog.
 */
#include "keyboard/key_table.h"
#include "channels/channel_box.h"
#include "channels/channel_settings_dialog.h"
#include "history/history.h"
#include "history/notice_detail_dialog.h"
#include "platform_link/ldtx_frame.h"
#include "widgets/log_memo.h"
#include "app/main_form.h"
#include "support/modal.h"
#include "support/test_support.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>

class TstChannelWindows : public QObject, private TWindowFixture
{
    Q_OBJECT


    // Opens the channel settings through the button, lets `answer` act on the dialog, and waits
    // until the action has finished.
    void ChannelSettings(const std::function<void(TSetChnFrom &)> &answer)
    {
        TSetChnFrom *dialog = Form->SetChnFrom;
        // The answer is set up first because the click on the next line is what opens the dialog;
        // the lambda holds the dialog pointer, taken from the form before anything is shown.
        AnswerModal(dialog, [dialog, answer] { answer(*dialog); });
        Form->Button(QStringLiteral("SetChnBtn"))->click();
    }

private Q_SLOTS:
    void init()
    {
        NewFolder();
        // Setting keys count channels from 0, so ifUse2 is the box titled 第2路 and the settings
        // dialog's channel 3; every other channel is left blocked, as boxesAtStart checks.
        StartProgram({QStringLiteral("ifUse2=是"), QStringLiteral("CallerNumber2=2003")});
        Form->show();
    }
    void cleanup()
    {
        // Runs after every test function, so the next init starts with no program running.
        StopProgram();
    }

    void boxesAtStart()
    {
        // Eight boxes in two rows of four, each 297 by 321.
        QCOMPARE(Form->ChannelBoxes.size(), 8);
        for (int i = 0; i < 8; ++i) {
            const TChannelBox *box = Form->ChannelBoxes[i];
            QCOMPARE(box->title(), QStringLiteral("第%1路").arg(i));
            QCOMPARE(box->DetailButton->text(), QStringLiteral("%1路详情").arg(i));
            QCOMPARE(box->size(), QSize(297, 321));
            // x comes from the column list by i % 4, and y is 0 or 330 by row: box 5, for one,
            // sits at (306, 330).
            QCOMPARE(box->pos(), QPoint(QList<int>{2, 306, 611, 915}[i % 4], i < 4 ? 0 : 330));
            // Only channel 2 was enabled by init, so it alone is idle and carries its line number;
            // the rest read 闭塞.
            QCOMPARE(box->StatusPanel->text(), i == 2 ? QStringLiteral("空闲") : QStringLiteral("闭塞"));
            QCOMPARE(box->CallerLabel->text(), i == 2 ? QStringLiteral("2003") : QString());
            QCOMPARE(box->StartTimeLabel->text(), QString());
            QCOMPARE(box->CallTypeLabel->text(), QString());
            // The five counters all start at 0 before any play.
            for (const QLabel *zero : {box->PlayCountLabel, box->TotalLabel, box->RingLabel, box->OffHookLabel, box->HungUpLabel})
                QCOMPARE(zero->text(), QStringLiteral("0"));
            // Both memos hold their placeholder text until a channel plays.
            QCOMPARE(box->TextMemo->toPlainText(), QStringLiteral("播放的文字显示"));
            QCOMPARE(box->NumberMemo->toPlainText(), QStringLiteral("播放的号码显示"));
        }
    }

    void boxFollowsItsChannel()
    {
        // Works on the core directly, so the box has to catch up without any action on the form.
        TPlayChn &chn = Core->Channels().Channel(2);
        chn.PlayText = QStringLiteral("撤离5");
        Core->Channels().PlayManager(PlayStart, 2);
        const TChannelBox *box = Form->ChannelBoxes[2];
        // A start puts the channel off-hook with 8 ticks to go, on a red panel.
        QCOMPARE(box->StatusPanel->text(), QStringLiteral("摘机  8"));
        QCOMPARE(box->StatusPanel->palette().color(QPalette::Window), QColor(0xFF, 0, 0));
        QCOMPARE(box->TextMemo->toPlainText(), QStringLiteral("撤离5"));
        // The longest call type shows whole.
        const QString longest = QStringLiteral("单呼号码=20051234播放文本");
        box->CallTypeLabel->setText(longest);
        QVERIFY(box->CallTypeLabel->width() >= box->CallTypeLabel->fontMetrics().horizontalAdvance(longest));
        // One timer tick moves only this channel's countdown; channel 1 stays blocked.
        Core->Timer1Timer();
        QCOMPARE(box->StatusPanel->text(), QStringLiteral("摘机  7"));
        QCOMPARE(Form->ChannelBoxes[1]->StatusPanel->text(), QStringLiteral("闭塞"));
        QCOMPARE(Form->RecCommandShow->text(), QStringLiteral("模块: 0  行号: 8  列号:4 振铃"));
        // No datagram from the switch address has come yet, so the frame is reported as not sent,
        // and the longer text must still fit the label.
        Core->HostLink().SendData(0, 0, 3);
        QCOMPARE(Form->RecCommandShow->text(), QStringLiteral("未发送(主机中断):4     组0 行3 列0"));
        QVERIFY(Form->RecCommandShow->fontMetrics().horizontalAdvance(Form->RecCommandShow->text())
                <= Form->RecCommandShow->contentsRect().width());
        // An alive datagram from the configured switch address brings the link up, so the same
        // send is now reported as sent.
        Core->HostLink().CommToPabxUDPRead(QByteArray("alive"), Core->Config().IpAddress);
        Core->HostLink().SendData(0, 0, 3);
        QCOMPARE(Form->RecCommandShow->text(), QStringLiteral("发送:4     组0 行3 列0"));
    }

    // A long notification text wraps in its box: it is read whole, nothing is off to the side.
    void longTextWraps()
    {
        Form->show();
        TPlayChn &chn = Core->Channels().Channel(2);
        chn.PlayText = QStringLiteral("3号综采工作面回风巷瓦斯浓度超限，请井下全体人员立即停止作业，沿避灾路线撤离到地面");
        Core->Channels().PlayManager(PlayStart, 2);
        TLogMemo *memo = Form->ChannelBoxes[2]->TextMemo;
        memo->Flush();
        QCOMPARE(memo->toPlainText(), chn.PlayText);
        // A horizontal maximum of 0 means no sideways scrolling; a first row at least two font
        // lines tall and no wider than the viewport shows the text wrapped rather than clipped.
        QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
        const QRect row = memo->visualRect(memo->model()->index(0, 0));
        QVERIFY2(row.height() >= 2 * memo->fontMetrics().height(), qPrintable(QString::number(row.height())));
        QVERIFY(row.width() <= memo->viewport()->width());
    }

    // "n路详情" shows the channel's last notification: numbers, names, key positions, sent times.
    void detailShowsTheLastNotification()
    {
        // Channel 1 has nothing in the history, so the dialog opens with the empty summary.
        Form->ChannelBoxes[1]->DetailButton->click();
        QVERIFY(Form->NoticeDetail->isVisible());
        QCOMPARE(Form->NoticeDetail->Summary->text(), QStringLiteral("该通道还没有通知。"));

        // Recorded with its keys still waiting; box 0's detail then shows it, and the notice is
        // kept for its Id.
        const TNotice notice = Core->History().Notice(QStringLiteral("语音通知"), 7, QStringLiteral("5"), QStringLiteral("撤离"), 2, 0,
                               THistory::KeysWaiting(), {{QStringLiteral("2001"), QStringLiteral("井口")}});
        Form->ChannelBoxes[0]->DetailButton->click();
        // The dialog takes its title from the box that opened it, using the same channel index as
        // the box.
        QCOMPARE(Form->NoticeDetail->windowTitle(), QStringLiteral("0路详情"));
        QVERIFY(Form->NoticeDetail->Summary->text().contains(QStringLiteral("按键尚未发出")));
        QCOMPARE(Form->NoticeDetail->Numbers->rowCount(), 1);
        QCOMPARE(Form->NoticeDetail->Numbers->item(0, 1)->text(), QStringLiteral("井口"));
        QCOMPARE(Form->NoticeDetail->Numbers->item(0, 2)->text(), QStringLiteral("无键位")); // no key.dat here
        // Counted and marked out, so a keyless number is not missed at the end of a long list.
        QVERIFY2(Form->NoticeDetail->Summary->text().contains(QStringLiteral("1 个号码无键位")),
                 qPrintable(Form->NoticeDetail->Summary->text()));
        // The keyless row's first cell is shaded light red.
        QCOMPARE(Form->NoticeDetail->Numbers->item(0, 0)->background().color(), QColor(0xFF, 0xD0, 0xD0));
        Core->History().KeysSent(0, {notice.Id}, true); // follows while open
        // Its only number has no key: nobody was called, and it does not read as done.
        QVERIFY(Form->NoticeDetail->Summary->text().contains(QStringLiteral("没有按下任何分机键")));
        QVERIFY(Form->NoticeDetail->Summary->text().contains(THistory::NoKeys()));
        QCOMPARE(Form->NoticeDetail->Numbers->item(0, 3)->text(), QString()); // a number without a key is never sent
    }

    // A start that carries several requests: its box and n路详情 show every one of them, not
    // only the newest; each request's entry changes to 已启动 when the keys leave.
    void detailShowsEveryRequestOfTheStart()
    {
        Form->show();
        Core->Keys().KeyTable[3 * TKeyTable::KeysPerKeyboard + 74] = 2001;
        Core->Keys().KeyTable[3 * TKeyTable::KeysPerKeyboard + 75] = 2005;
        THistory &history = Core->History();
        const TNotice first = history.Notice(QStringLiteral("语音通知"), 7, QStringLiteral("5"), QStringLiteral("撤离"), 2, 0,
                                             THistory::KeysWaiting(), {{QStringLiteral("2001"), QStringLiteral("井口")}});
        const TNotice call = history.Notice(QStringLiteral("电话拨打"), 8, QStringLiteral("2005"), QStringLiteral("主叫2009"), 1, 0,
                                            THistory::KeysWaiting(), {{QStringLiteral("2005"), QStringLiteral("泵房")}});
        // Two requests recorded back to back show as one start: a single summary naming both
        // message numbers, and one row per called number.
        Form->ChannelBoxes[0]->DetailButton->click();
        const QString text = Form->NoticeDetail->Summary->text();
        QVERIFY2(text.startsWith(QStringLiteral("本次启动共 2 条请求")) && text.contains(QStringLiteral("消息号 7"))
                     && text.contains(QStringLiteral("消息号 8")),
                 qPrintable(text));
        QCOMPARE(Form->NoticeDetail->Numbers->rowCount(), 2);
        QCOMPARE(Form->NoticeDetail->Numbers->item(1, 1)->text(), QStringLiteral("泵房"));
        // Marking both ids sent updates the open dialog, and each request gets its own sent time
        // and 已启动 mark.
        history.KeysSent(0, {first.Id, call.Id}, true);
        QCOMPARE(Form->NoticeDetail->Summary->text().count(QStringLiteral("按键发出于")), 2);
        QCOMPARE(Form->NoticeDetail->Summary->text().count(THistory::Started()), 2);
        // The next start's first request shows alone.
        history.Notice(QStringLiteral("语音通知"), 9, QStringLiteral("6"), QStringLiteral("再"), 1, 0, THistory::KeysWaiting(), {});
        QVERIFY(!Form->NoticeDetail->Summary->text().contains(QStringLiteral("本次启动共")));
        QVERIFY(Form->NoticeDetail->Summary->text().contains(QStringLiteral("消息号 9")));
    }

    // After a restart, n路详情 shows the channel's last notification as the history has it, the
    // target and the called numbers named from the directory.
    void detailAfterRestart_data()
    {
        QTest::addColumn<uint8_t>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("numbers"); // number|name per row
        // Phone-call payload of 8 bytes with two 16-bit numbers stored low byte first: 2009
        // (0x07D9) goes to bytes 0 and 1 as D9 07, and 2002 to bytes 4 and 5; the other bytes stay
        // zero.
        QByteArray call(8, 0);
        call[0] = char(2009 & 0xFF);
        call[1] = char(2009 >> 8);
        call[4] = char(2002 & 0xFF);
        call[5] = char(2002 >> 8);
        // The group notification carries target 5, which the test's directory names 一采区, with
        // members 2001 and 2002.
        QTest::newRow("notification to a group")
            << uint8_t(LdtxFrame::VoiceNotify) << QByteArray(QByteArray(1, char(0)) + LdtxFrame::Le32(5) + char(2) + "go" + char(2))
            << QStringLiteral("对象 5（一采区）") << QStringList{"2001|井口", "2002|泵房"};
        QTest::newRow("phone call")
            << uint8_t(LdtxFrame::PhoneCall) << call << QStringLiteral("对象 2002（泵房）") << QStringList{"2002|泵房"};
    }
    void detailAfterRestart()
    {
        QFETCH(uint8_t, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, target);
        QFETCH(QStringList, numbers);
        // Bound to port 0 on loopback so the system picks a free port; that port then goes into
        // CommIpPort below.
        QUdpSocket platform;
        QVERIFY(platform.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QStringList settings{QStringLiteral("CommIpPort=%1").arg(platform.localPort()), QStringLiteral("ifUse0=是")};
        // Starts over in a new folder, so the settings carry this socket's port and channel index
        // 0 is enabled.
        NewFolder();
        StartProgram(settings);
        // Both numbers are in group 5 and the group gets a name, so the target and the members can
        // be named from the directory.
        Core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {});
        Core->Directory().AddTelNumber(QStringLiteral("2002"), QStringLiteral("泵房"), {}, {"5"}, QStringLiteral("0"), {});
        QVERIFY(Core->Directory().Query().Execute(
            QStringLiteral("insert into \"Group\"(GroupNum, sequence, GroupName) values (5, 1, '一采区')")));
        // A phone call is answered with its own frame type, a notification with CallNotifyResult;
        // Ask's result is checked against that type.
        const int reply = type == LdtxFrame::PhoneCall ? int(LdtxFrame::PhoneCall) : int(LdtxFrame::CallNotifyResult);
        QCOMPARE(TestSupport::Ask(platform, Core->Config().CommRecIpPort, type, payload, 7), reply);
        // Reads the numbers table as number|name strings, in the same form as the data column.
        const auto shown = [this] {
            QStringList rows;
            for (int row = 0; row < Form->NoticeDetail->Numbers->rowCount(); ++row)
                rows << Form->NoticeDetail->Numbers->item(row, 0)->text() + QLatin1Char('|') + Form->NoticeDetail->Numbers->item(row, 1)->text();
            return rows;
        };
        Form->ChannelBoxes[0]->DetailButton->click();
        QVERIFY2(Form->NoticeDetail->Summary->text().contains(target), qPrintable(Form->NoticeDetail->Summary->text()));
        QCOMPARE(shown(), numbers);
        // Kept to check that the restarted program rebuilds the very same summary.
        const QString before = Form->NoticeDetail->Summary->text();

        // Same folder this time, so the restarted program finds the history written before.
        StopProgram();
        StartProgram(settings);
        Form->show();
        Form->ChannelBoxes[0]->DetailButton->click();
        // QTRY polls the summary until it names the target or the timeout passes.
        QTRY_VERIFY2(Form->NoticeDetail->Summary->text().contains(target), qPrintable(Form->NoticeDetail->Summary->text()));
        QCOMPARE(Form->NoticeDetail->Summary->text(), before);
        QCOMPARE(shown(), numbers);
        // Other channels had none.
        Form->ChannelBoxes[1]->DetailButton->click();
        QCOMPARE(Form->NoticeDetail->Summary->text(), QStringLiteral("该通道还没有通知。"));
    }

    void settingsDialogFillsAndApplies()
    {
        // Channel numbers in the dialog count from 1, so entry 1 is channel index 0 (ifUse0,
        // CallerNumber0), which init left disabled with no line number.
        ChannelSettings([](TSetChnFrom &d) {
            QCOMPARE(d.windowTitle(), QStringLiteral("线路参数设置"));
            QCOMPARE(d.ChnNoBox->currentText(), QStringLiteral("1"));
            QCOMPARE(d.ChnNumberBox->currentText(), QString()); // channel 0 has no line number yet
            QCOMPARE(d.ifUseBox->currentText(), QStringLiteral("否")); // and is disabled
            QCOMPARE(d.ChnNoBox->count(), 9);
            QCOMPARE(d.ChnNumberBox->itemText(9), QStringLiteral("2010"));
            // Typing a channel number refills the other boxes: 3 is index 2, set up by init as
            // 2003 and enabled; 9 names no channel and leaves the number empty; back at 1, the
            // channel reads disabled again.
            d.ChnNoBox->setEditText(QStringLiteral("3"));
            QCOMPARE(d.ChnNumberBox->currentText(), QStringLiteral("2003"));
            QCOMPARE(d.ifUseBox->currentText(), QStringLiteral("是"));
            d.ChnNoBox->setEditText(QStringLiteral("9"));
            QCOMPARE(d.ChnNumberBox->currentText(), QString());
            d.ChnNoBox->setEditText(QStringLiteral("1"));
            QCOMPARE(d.ifUseBox->currentText(), QStringLiteral("否"));
            d.ChnNumberBox->setEditText(QStringLiteral("2001"));
            d.ifUseBox->setEditText(QStringLiteral("是"));
            QCOMPARE(d.SpeakBox->currentText(), QStringLiteral("否")); // off unless asked for
            d.SpeakBox->setEditText(QStringLiteral("是"));
            // Button1 applies the dialog, and Button1Tag records that it did.
            d.Button1->click();
        });
        QCOMPARE(Form->SetChnFrom->Button1Tag, 1);
        QCOMPARE(Form->ChannelBoxes[0]->StatusPanel->text(), QStringLiteral("空闲"));
        QCOMPARE(Form->ChannelBoxes[0]->CallerLabel->text(), QStringLiteral("2001"));
        // Reads the settings file through a store of its own, so the values are checked as written
        // to the file, not as held in memory.
        TSettingsStore stored(Core->Settings().Path());
        stored.Open();
        QCOMPARE(stored.Read(QStringLiteral("ifUse0")), QStringLiteral("是"));
        QCOMPARE(stored.Read(QStringLiteral("CallerNumber0")), QStringLiteral("2001"));
        QCOMPARE(stored.Read(QStringLiteral("SpeakText0")), QStringLiteral("是"));
        QVERIFY(Core->Channels().Channel(0).SpeakText);

        // The close box applies nothing, even after an earlier confirm; the next opening shows
        // the channel as it is, not the text left in the dialog.
        ChannelSettings([](TSetChnFrom &d) {
            QCOMPARE(d.ChnNumberBox->currentText(), QStringLiteral("2001"));
            // Changed but not confirmed, so this opening ends with Button1Tag 0 and the channel
            // still idle.
            d.ifUseBox->setEditText(QStringLiteral("否"));
        });
        QCOMPARE(Form->SetChnFrom->Button1Tag, 0);
        QCOMPARE(Form->ChannelBoxes[0]->StatusPanel->text(), QStringLiteral("空闲"));
        ChannelSettings([](TSetChnFrom &d) {
            QCOMPARE(d.ifUseBox->currentText(), QStringLiteral("是"));
            // Channel 0 is still idle afterwards: the 否 typed in the unconfirmed opening never
            // reached it.
            d.Button2->click();
        });
        QCOMPARE(Core->Channels().Channel(0).State, uint8_t(ChnIdle));
    }

    void channelNumberThatNamesNoChannel_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        // Text that is not an integer and numbers outside 1 to 8 each get their own message; empty
        // text counts as not an integer.
        QTest::newRow("not a number") << "x" << "通道号 \"x\" 不是整数。";
        QTest::newRow("nine") << "9" << "没有通道 9：通道号为 1 到 8。";
        QTest::newRow("zero") << "0" << "没有通道 0：通道号为 1 到 8。";
        QTest::newRow("empty") << "" << "通道号 \"\" 不是整数。";
    }
    void channelNumberThatNamesNoChannel()
    {
        QFETCH(QString, typed);
        QFETCH(QString, said);
        ChannelSettings([](TSetChnFrom &d) {
            d.ChnNumberBox->setEditText(QStringLiteral("2009"));
            d.Button1->click(); // channel 1, to have a line number to lose
        });
        // Read inside the answer right after the click, while the dialog is still up, and checked
        // outside once the answer has run.
        bool stayedOpen = false;
        ChannelSettings([&](TSetChnFrom &d) {
            d.ChnNoBox->setEditText(typed);
            d.Button1->click();
            stayedOpen = d.isVisible();
            QCOMPARE(d.ProblemLabel->text(), said);
            QVERIFY(d.ProblemLabel->isVisibleTo(&d));
            QCOMPARE(d.ChnNoBox->currentText(), typed); // kept to be corrected
            // An editable combo box can pass focus to its line edit, so either one holding focus
            // counts.
            QVERIFY(d.ChnNoBox->hasFocus() || QApplication::focusWidget() == d.ChnNoBox->lineEdit());
        });
        QVERIFY(stayedOpen);
        // No confirm was recorded, and the line number set earlier survives.
        QCOMPARE(Form->SetChnFrom->Button1Tag, 0);
        QCOMPARE(Core->Channels().Channel(0).CallerNumber, QStringLiteral("2009"));
        // Opened again, the dialog starts from channel 1 and shows its own line number.
        ChannelSettings([](TSetChnFrom &d) {
            QCOMPARE(d.ChnNoBox->currentText(), QStringLiteral("1"));
            QCOMPARE(d.ChnNumberBox->currentText(), QStringLiteral("2009"));
            QVERIFY(!d.ProblemLabel->isVisibleTo(&d));
        });
    }
};

QTEST_MAIN(TstChannelWindows)
#include "tst_channel_windows.moc"
