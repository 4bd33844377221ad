/*
 * The main window of the core: the constructor builds a banner, a column of grouped command
 * buttons, a scrolling panel of channel boxes and a status bar, then wires each button, found by
 * its object name, to a dialog or to the core's operations. The message panel and the key grid,
 * with its title, search field and note, sit over the central widget outside any layout, so
 * PlaceOverlays positions them from Room() on every resize and every open or close. When the
 * window grows too narrow for both, KeyGridLast decides which one stays. Settings dialogs run
 * modally, and an Apply step then reads their answer.
 */
#include "app/main_form.h"

#include "common/key_place.h"

#include "channels/channel_box.h"
#include "channels/channel_settings_dialog.h"
#include "directory/tel_book_window.h"
#include "keyboard/key_grid.h"
#include "keyboard/keyboard_number_dialog.h"
#include "platform_link/input_play_dialog.h"
#include "settings/comm_settings_dialog.h"
#include "widgets/exit_dialog.h"
#include "widgets/log_memo.h"
#include "widgets/messages.h"
#include "app/varnex_core.h"
#include "app/watch_panel.h"
#include "app/window_place.h"
#include "history/history_window.h"
#include "history/notice_detail_dialog.h"
#include "keyboard/keyboard_display.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Fixed palette colours shared by the banner, the status bar, the run panel and the key grid
// title.
const QColor MoneyGreen(0xC0, 0xDC, 0xC0);
const QColor SkyBlue(0xA6, 0xCA, 0xF0);
const QColor Navy(0x00, 0x00, 0x80);

// Sizes in pixels rather than points, so the fixed widget sizes below hold whatever the screen's
// DPI.
QFont SongFont(int pixelSize = 12, bool bold = false)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A Window colour is only drawn when the widget fills its own background, so that role also turns
// on auto-fill; text and button colours need nothing more.
void Paint(QWidget *w, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = w->palette();
    palette.setColor(role, color);
    w->setPalette(palette);
    if (role == QPalette::Window)
        w->setAutoFillBackground(true);
}

// One command button: ObjectName is the key Button() looks it up by in the constructor, Caption
// and Hint are UTF-8 text, and an empty Hint leaves an empty tooltip.
struct TButtonDef
{
    const char *ObjectName;
    const char *Caption;
    const char *Hint;
};

// A captioned group box and its buttons, listed top to bottom in the order they appear.
struct TGroupDef
{
    const char *Caption;
    std::initializer_list<TButtonDef> Buttons;
};

} // namespace

// The order of steps matters: the make functions create the buttons, labels and channel boxes that
// the connections further down look up or dereference, so they must run before any of those
// connections.
TMainForm::TMainForm(TVarnexCore &core, QWidget *parent) : QMainWindow(parent), Core(core)
{
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(Title());
    setFont(QFont(QStringLiteral("MS Sans Serif")));
    resize(DesignSize());

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(MakeBanner());
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    middle->addWidget(MakeCommandColumn());
    middle->addWidget(MakeRunPanel(), 1); // meets the command column: no strip between them
    column->addLayout(middle, 1);
    column->addWidget(MakeStatusBar());
    setCentralWidget(central);

    // The overlays are children of the central widget but not of its layout, so they float over
    // the channels and start hidden until opened.
    watchPanel = new TWatchPanel(core, central);
    watchPanel->hide();
    SetChnFrom = new TSetChnFrom(core.Channels(), this);
    InputPlayFrom = new TInputPlayFrom(this);
    dialogform = new Tdialogform(this);
    editfrom = new Teditfrom(this);
    ExitForm = new TExitForm(this);
    TelBookForm = new TTelBookForm(core.TelBook(), core.NumberImport(), *ExitForm, this);
    // Both lambdas read the configured keyboard at call time, so a keyboard chosen later is the
    // one checked; a number counts as keyed when findkeycode gives anything but 0.
    TelBookForm->SetKeyCheck([&core](int number) { return core.Keys().findkeycode(number, core.Config().CurrentKeyboard) != 0; },
                             [&core] { return core.Config().CurrentKeyboard; });

    tablename = new QLabel(TKeyboardDisplay::Title(), central);
    tablename->setObjectName(QStringLiteral("tablename"));
    tablename->setFont(SongFont(21));
    Paint(tablename, QPalette::WindowText, Navy);
    Paint(tablename, QPalette::Window, SkyBlue);
    // Sized now because Room() counts the title's height in the grid's share of the window.
    tablename->adjustSize();
    tablename->hide();
    table = new TKeyGrid(core.KeyboardDisplay(), central);
    table->hide();
    KeySearchEdit = new QLineEdit(central);
    KeySearchEdit->setObjectName(QStringLiteral("KeySearchEdit"));
    KeySearchEdit->setPlaceholderText(QStringLiteral("查找键位：号码或名称，回车找下一个"));
    KeySearchEdit->setClearButtonEnabled(true);
    KeySearchEdit->hide();
    KeySearchNote = new QLabel(central);
    KeySearchNote->setObjectName(QStringLiteral("KeySearchNote"));
    Paint(KeySearchNote, QPalette::Window, SkyBlue);
    KeySearchNote->hide();
    connect(KeySearchEdit, &QLineEdit::returnPressed, this, &TMainForm::FindKey);
    connect(KeySearchEdit, &QLineEdit::textEdited, this, [this] {
        // With no current cell, FindKey starts from row 8 instead of the selected row, so the
        // search restarts rather than continuing after the previous hit.
        table->setCurrentCell(-1, -1); // a changed text is looked for from the start
        FindKey();
    });
    connect(table->SaveAction, &QAction::triggered, this, &TMainForm::savePopMenuClick);
    connect(table->DialAction, &QAction::triggered, this, &TMainForm::dialPopMenuClick);

    NoticeDetail = new TNoticeDetailDialog(core.History(), this);
    HistoryWindow = nullptr;
    connect(Button(QStringLiteral("HistoryBtn")), &QPushButton::clicked, this, [this] {
        // Until the first click HistoryWindow stays null, so nothing else may use it before then.
        if (!HistoryWindow) // made on first use: the history file exists by then
            HistoryWindow = new THistoryWindow(Core.History(), this);
        HistoryWindow->Open();
    });
    // ChannelBoxes was filled by MakeRunPanel above, one box per channel.
    for (int channel = 0; channel < ChannelBoxes.size(); ++channel)
        connect(ChannelBoxes[channel]->DetailButton, &QPushButton::clicked, this,
                [this, channel] { NoticeDetail->ShowChannel(channel); });
    connect(Button(QStringLiteral("OpenMsgBtn")), &QPushButton::clicked, this, &TMainForm::OpenMessageDisplay);
    connect(&core.PairRole(), &TPairRole::Changed, this, &TMainForm::ShowRole);
    // Called once by hand so the title and role label are right before the first Changed signal
    // arrives.
    ShowRole();
    connect(Button(QStringLiteral("CloseMsgBtn")), &QPushButton::clicked, this, &TMainForm::CloseMessageDisplay);
    connect(Button(QStringLiteral("ClearMsgBtn")), &QPushButton::clicked, &core.CommMsg(), &TTrafficLog::Clear);
    connect(DisplayCheckBox, &QCheckBox::toggled, &core.CommMsg(), &TTrafficLog::SetHostMessagesShown);
    connect(Button(QStringLiteral("SetChnBtn")), &QPushButton::clicked, this, &TMainForm::SetChnBtnClick);
    connect(Button(QStringLiteral("HostCommSetBtn")), &QPushButton::clicked, this,
            [this] { CommSettingsClick(TCommSettings::Host); });
    connect(Button(QStringLiteral("MonitorCommSetBtn")), &QPushButton::clicked, this,
            [this] { CommSettingsClick(TCommSettings::Platform); });
    connect(Button(QStringLiteral("KeyDataBtn")), &QPushButton::clicked, this, &TMainForm::KeyDataClick);
    connect(Button(QStringLiteral("TelBookBtn")), &QPushButton::clicked, TelBookForm, &TTelBookForm::Open);
    TTestRequests &requests = core.TestRequests();
    // These lambdas hold a reference into the core, so the core must outlive the window's buttons.
    connect(Button(QStringLiteral("GroupListTestBtn")), &QPushButton::clicked, this,
            [&requests] { requests.SendGroupListRequest(); });
    connect(Button(QStringLiteral("DeviceStatusTestBtn")), &QPushButton::clicked, this,
            [&requests] { requests.SendDeviceStatusRequest(); });
    connect(Button(QStringLiteral("PhoneCallTestBtn")), &QPushButton::clicked, this,
            [this, &requests] { requests.SendPhoneCall(watchPanel->DialNumEdit->text()); });
    connect(Button(QStringLiteral("VoiceNotifyTestBtn")), &QPushButton::clicked, this, &TMainForm::VoiceNotifyTestClick);
    connect(watchPanel->TestCrcBtn, &QPushButton::clicked, this, [&requests] { requests.TestCrc(); });

    // Link labels: green while the link is up, red while it is down.
    const auto show = [](QLabel *label, const QString &text, bool up) {
        label->setText(text);
        // Being up is not enough: the text must also say 连上, so an up link whose text lacks it
        // still shows red.
        up = up && text.contains(QStringLiteral("连上")); // a refused address is no link
        Paint(label, QPalette::WindowText, up ? QColor(0x00, 0x80, 0x00) : QColor(Qt::red));
    };
    show(display, core.HostLink().display(), core.HostLink().IsUp());
    connect(&core.HostLink(), &THostLink::displayChanged, display,
            [this, show](const QString &text) { show(display, text, Core.HostLink().IsUp()); });
    RecCommandShow->setText(core.HostLink().RecCommandShow());
    connect(&core.HostLink(), &THostLink::RecCommandShowChanged, RecCommandShow, &QLabel::setText);
    // The platform's label: green while heard, grey while merely quiet (a platform without
    // alarms sends nothing), red when something is known to be wrong or nothing was heard yet.
    const auto showPlatform = [this](const QString &text) {
        CommConectedIp->setText(text);
        // The colour follows the link's health at the moment of the change, not the text; of the
        // three states only Up is green.
        const TPlatformLink::THealth health = Core.PlatformLink().Health();
        Paint(CommConectedIp, QPalette::WindowText,
              health == TPlatformLink::THealth::Up      ? QColor(0x00, 0x80, 0x00)
              : health == TPlatformLink::THealth::Quiet ? QColor(0x60, 0x60, 0x60)
                                                        : QColor(Qt::red));
    };
    showPlatform(core.PlatformLink().CommConectedIp());
    connect(&core.PlatformLink(), &TPlatformLink::CommConectedIpChanged, CommConectedIp, showPlatform);
}

// Searches all descendants by object name, so each name in the command table must be unique; the
// lookup gives null when no button has that name.
QPushButton *TMainForm::Button(const QString &objectName) const
{
    return findChild<QPushButton *>(objectName);
}

QFrame *TMainForm::MakeBanner()
{
    // A fixed 41-pixel height keeps the banner from taking any of the stretch meant for the
    // channels.
    Panel1 = new QFrame;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Paint(Panel1, QPalette::Window, MoneyGreen);

    auto *picture = new QLabel(Panel1);
    picture->setFixedSize(44, 34);
    picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(34, 34));
    auto *caption = new QLabel(Title() + QLatin1Char(' '), Panel1);
    caption->setObjectName(QStringLiteral("BannerCaption"));
    QFont font = caption->font();
    font.setPixelSize(24);
    font.setBold(true);
    caption->setFont(font);
    Paint(caption, QPalette::WindowText, Navy);

    auto *row = new QHBoxLayout(Panel1);
    row->setContentsMargins(2, 2, 2, 2);
    row->addWidget(picture);
    row->addWidget(caption, 1);
    return Panel1;
}

QFrame *TMainForm::MakeCommandColumn()
{
    // Built once and reused; the group order here is the top-to-bottom order on screen.
    static const std::initializer_list<TGroupDef> Groups = {
        {"通信IP地址设置",
         {{"HostCommSetBtn", "主机侧通讯设置", ""}, {"MonitorCommSetBtn", "安检侧通讯设置", ""}}},
        {"数据设置",
         {{"SetChnBtn", "通道设置", ""},
          {"TelBookBtn", "编组号码设置", ""},
          {"KeyDataBtn", "键位数据显示", "从维护终端将key.dat拷入"},
          {"HistoryBtn", "通知记录", "查看、筛选和导出通知与通讯事件的记录"}}},
        {"自环测试",
         {{"GroupListTestBtn", "分组信息列表获取", "模拟对端系统发码测试"},
          {"DeviceStatusTestBtn", "设备状态获取", "模拟对端系统发码测试"},
          {"PhoneCallTestBtn", "电话拨打", "电话拨打"},
          {"VoiceNotifyTestBtn", "组呼语音通知", "播放语音通知"}}},
        {"Watch Massegw",
         {{"OpenMsgBtn", "打开消息显示", ""}, {"CloseMsgBtn", "关闭消息显示", ""}, {"ClearMsgBtn", "清空消息显示", ""}}},
    };

    Panel2 = new QFrame;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAutoFillBackground(true);
    // Buttons of 121 plus 2 × 5 button margins plus 2 × 4 column margins take 139 of these 143
    // pixels, leaving the rest for the group box frame.
    Panel2->setFixedWidth(143);
    auto *column = new QVBoxLayout(Panel2);
    column->setContentsMargins(4, 2, 4, 2);
    column->setSpacing(2); // tight, so the window fits a 1366 × 768 screen with its title bar and a taskbar
    for (const TGroupDef &group : Groups) {
        auto *box = new QGroupBox(QString::fromUtf8(group.Caption), Panel2);
        auto *buttons = new QVBoxLayout(box);
        buttons->setContentsMargins(5, 2, 5, 3);
        buttons->setSpacing(2);
        for (const TButtonDef &def : group.Buttons) {
            auto *button = new QPushButton(QString::fromUtf8(def.Caption), box);
            // Object names are plain ASCII, while captions and hints are Chinese and therefore
            // decoded as UTF-8.
            button->setObjectName(QString::fromLatin1(def.ObjectName));
            button->setFixedSize(121, 35);
            button->setFont(SongFont());
            Paint(button, QPalette::ButtonText, Navy);
            button->setToolTip(QString::fromUtf8(def.Hint));
            buttons->addWidget(button);
        }
        column->addWidget(box);
    }
    column->addStretch();
    return Panel2;
}

// For example, a paired program whose role text is R gets "Title [R]", while a single program gets
// the plain title.
QString TMainForm::TitleFor(bool pair, const QString &roleText)
{
    return pair ? Title() + QStringLiteral(" [") + roleText + QLatin1Char(']') : Title();
}

void TMainForm::ShowRole()
{
    const bool pair = Core.PairRole().IsPair();
    const TRole role = Core.PairRole().Current();
    setWindowTitle(TitleFor(pair, Role::Text(role)));
    // The role label shows only in pair mode, but its text and colour are kept current either way.
    RoleLabel->setVisible(pair);
    RoleLabel->setText(Role::Text(role));
    // A program that does not work is easy to tell from across the room.
    Paint(RoleLabel, QPalette::Window, Role::Works(role) ? QColor(0x00, 0x80, 0x00) : QColor(0x80, 0x80, 0x80));
}

QFrame *TMainForm::MakeStatusBar()
{
    Panel3 = new QFrame;
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedHeight(49);
    Paint(Panel3, QPalette::Window, MoneyGreen);

    // Both link labels start red until the constructor's show lambdas colour them from the links'
    // real state.
    display = new QLabel(Panel3);
    display->setObjectName(QStringLiteral("display"));
    CommConectedIp = new QLabel(Panel3);
    CommConectedIp->setObjectName(QStringLiteral("CommConectedIp"));
    for (QLabel *label : {display, CommConectedIp}) {
        label->setFont(SongFont());
        Paint(label, QPalette::WindowText, Qt::red);
    }

    RoleLabel = new QLabel(Panel3);
    RoleLabel->setObjectName(QStringLiteral("RoleLabel"));
    RoleLabel->setFont(SongFont(16, true));
    RoleLabel->setAlignment(Qt::AlignCenter);
    RoleLabel->setMinimumWidth(56);
    Paint(RoleLabel, QPalette::WindowText, Qt::white);
    // Hidden until ShowRole finds the program is one of a pair.
    RoleLabel->hide();

    RecCommandShow = new QLabel(Panel3);
    RecCommandShow->setObjectName(QStringLiteral("RecCommandShow"));
    RecCommandShow->setFixedSize(241, 25);
    RecCommandShow->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    DisplayCheckBox = new QCheckBox(QStringLiteral("显示调度主机消息"), Panel3);
    DisplayCheckBox->setObjectName(QStringLiteral("DisplayCheckBox"));

    LogMemo = new TLogMemo(Core.LogMemo(), Panel3);
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setFixedSize(329, 42);

    auto *row = new QHBoxLayout(Panel3);
    row->setContentsMargins(6, 3, 6, 3);
    row->addWidget(RoleLabel);
    row->addWidget(display);
    row->addSpacing(16);
    row->addWidget(CommConectedIp);
    row->addStretch();
    row->addWidget(RecCommandShow);
    row->addWidget(DisplayCheckBox);
    row->addWidget(LogMemo);
    return Panel3;
}

QScrollArea *TMainForm::MakeRunPanel()
{
    RunPanel = new QScrollArea;
    RunPanel->setObjectName(QStringLiteral("RunPanel"));
    RunPanel->setFrameShape(QFrame::NoFrame);
    Paint(RunPanel, QPalette::Window, SkyBlue);
    Paint(RunPanel->viewport(), QPalette::Window, SkyBlue);
    ChannelArea = new QWidget;
    ChannelArea->setObjectName(QStringLiteral("ChannelArea"));
    // A fixed area larger than a small window makes the scroll area scroll rather than squeeze the
    // channel boxes.
    ChannelArea->setFixedSize(1222, 656);
    Paint(ChannelArea, QPalette::Window, SkyBlue);
    RunPanel->setWidget(ChannelArea);
    RunPanel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two rows of four boxes, channel 0 at the top left.
    static constexpr int Lefts[] = {2, 306, 611, 915};
    for (int channel = 0; channel < TPlayChannels::Count; ++channel) {
        auto *box = new TChannelBox(Core.Channels(), channel, ChannelArea);
        // For example, channel 5 goes to left 306 in the row at 330, and channel 0 to left 2 at
        // the top.
        box->move(Lefts[channel % 4], channel < 4 ? 0 : 330);
        ChannelBoxes << box;
    }
    return RunPanel;
}

void TMainForm::RestorePlace()
{
    TWindowPlace::Restore(*this, Core.Settings(), DesignSize());
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    // The overlays have no layout, so every resize must place them again.
    QMainWindow::resizeEvent(event);
    PlaceOverlays();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    TWindowPlace::Save(*this, Core.Settings()); // a settings file that cannot be written costs only the place
    QMainWindow::closeEvent(event);
}

namespace {
// Design places, relative to the window's inside: over the channels, from channel 0 on.
constexpr int DesignLeft = 152, WatchTop = 48, WatchWidth = 609, WatchHeight = 641;
// Design places are used when the window is too narrow for the overlays to sit beside the
// channels: there they cover the channels at fixed sizes.
constexpr int GridTop = 172, GridWidth = 680, GridHeight = 270, SearchTop = 446, SearchWidth = 300;
// Narrower than this, the panel's fields and the grid's search row no longer fit side by
// side, and covering channels from the design place serves the operator better.
constexpr int MinBesideWidth = 400;
// Lower than this, the panel's memo shows too few lines to follow the traffic; sharing the
// height with the key grid, the panel keeps at least the second (a dozen memo lines).
constexpr int MinWatchHeight = 200, MinSharedWatchHeight = 320;
// The vertical space between the title and the grid, and between the message panel and the grid
// title when both show.
constexpr int Gap = 8;
} // namespace

TMainForm::TRoom TMainForm::Room() const
{
    // An empty room is returned until the central widget exists.
    TRoom room;
    const QWidget *central = centralWidget();
    if (!central)
        return room;
    // Everything right of the command column and the channel area; for example, a central width of
    // 1800 gives Left 143 + 1222 + 4 = 1369 and Width 1800 − 1369 − 8 = 423, which is beside.
    room.Left = Panel2->width() + ChannelArea->width() + 4;
    // A window too low for the channels scrolls them: the bar at its right edge stays uncovered.
    const QScrollBar *bar = RunPanel->verticalScrollBar();
    room.Width = central->width() - room.Left - 8 - (bar->isVisible() ? bar->width() : 0);
    room.Beside = room.Width >= MinBesideWidth;
    room.Bottom = Panel3->y() - 4; // beside the channels the overlays stay above the status bar
    // 2 × 300 + 6 = 606 pixels fit the field and the note in one row of 24; narrower, the note
    // moves under the field at 28 below, for 52 in all.
    room.SearchHeight = room.Width >= 2 * SearchWidth + 6 ? 24 : 52; // the note beside the field, or under it
    // The least height the grid needs: its title, the gap, the design grid height and the search
    // rows.
    room.GridPart = tablename->height() + Gap + GridHeight + 4 + room.SearchHeight;
    // Both overlays fit only when, beside the channels, the height from WatchTop to the bottom
    // holds a 320-high panel, a gap and the grid's least part.
    room.Both = room.Beside && room.Bottom - WatchTop >= MinSharedWatchHeight + Gap + room.GridPart;
    return room;
}

void TMainForm::PlaceOverlays()
{
    QWidget *central = centralWidget();
    if (!central)
        return;
    const TRoom room = Room();
    const bool watchShown = !watchPanel->isHidden(), gridShown = !table->isHidden();
    // Narrowed until both no longer fit: the one opened last stays.
    if (watchShown && gridShown && !room.Both) {
        if (KeyGridLast)
            watchPanel->hide();
        else
            for (QWidget *w : KeyGridParts())
                w->hide();
    }
    // Read again after the hiding above, because it decides how the height is shared.
    const bool both = !watchPanel->isHidden() && !table->isHidden();

    // Beside the channels the panel takes what the grid leaves, between 200 and 641; for example,
    // Bottom 700 and a grid part of 364 leave 700 − 48 − 8 − 364 = 280.
    const int watchHeight = room.Beside ? std::clamp(room.Bottom - WatchTop - (both ? Gap + room.GridPart : 0), MinWatchHeight, WatchHeight)
                                        : WatchHeight;
    watchPanel->setGeometry(room.Beside ? room.Left : DesignLeft, WatchTop, room.Beside ? std::min(WatchWidth, room.Width) : WatchWidth,
                            watchHeight);

    // Beside the channels the grid takes the height there is, under the panel when both show.
    const int gridLeft = room.Beside ? room.Left : DesignLeft;
    // At the design place the grid is at least 680 wide and otherwise reaches to 8 short of the
    // right edge.
    const int gridWidth = room.Beside ? room.Width : std::max(GridWidth, central->width() - gridLeft - 8);
    // The title sits at 140 over the channels, under the panel when both are beside, and otherwise
    // at the panel's top.
    const int titleTop = !room.Beside ? 140 : both ? WatchTop + watchHeight + Gap : WatchTop;
    const int gridTop = room.Beside ? titleTop + tablename->height() + Gap : GridTop;
    // Beside the channels the grid stretches down to the search rows but never drops below its
    // design height.
    const int gridHeight = room.Beside ? std::max(GridHeight, room.Bottom - room.SearchHeight - 4 - gridTop) : GridHeight;
    // Centred over the grid when beside, otherwise at a fixed offset of 92 from the grid's left.
    tablename->move(gridLeft + (room.Beside ? std::max(0, (gridWidth - tablename->width()) / 2) : 92), titleTop);
    table->setGeometry(gridLeft, gridTop, gridWidth, gridHeight);
    const int searchTop = room.Beside ? gridTop + gridHeight + 4 : SearchTop;
    const int searchWidth = std::min(SearchWidth, gridWidth);
    KeySearchEdit->setGeometry(gridLeft, searchTop, searchWidth, 24);
    // The note beside the field where both fit, else under it.
    if (gridWidth >= 2 * SearchWidth + 6)
        KeySearchNote->setGeometry(gridLeft + SearchWidth + 6, searchTop, SearchWidth, 24);
    else
        KeySearchNote->setGeometry(gridLeft, searchTop + 28, searchWidth, 24);
}

// The four widgets that are shown, hidden and raised together as the key grid.
QList<QWidget *> TMainForm::KeyGridParts() const
{
    return {tablename, table, KeySearchEdit, KeySearchNote};
}

void TMainForm::OpenMessageDisplay()
{
    // Turning on the traffic log's display before the panel shows means its memo starts filling at
    // once.
    Core.CommMsg().SetShown(true);
    // Where there is room for both beside the channels, the key grid stays.
    if (!Room().Both)
        for (QWidget *w : KeyGridParts())
            w->hide();
    // The panel is now the one opened last, so it stays when a later narrowing forces one overlay
    // out.
    KeyGridLast = false;
    PlaceOverlays();
    watchPanel->show();
    // Raised so it lies over the grid and the channel boxes if they overlap.
    watchPanel->raise();
}

void TMainForm::CloseMessageDisplay()
{
    watchPanel->hide();
    // Placed again after hiding, so the grid moves up into the panel's place.
    PlaceOverlays(); // the grid takes the panel's room
}

void TMainForm::SetChnBtnClick()
{
    SetChnFrom->Prepare();
    // Runs modally; the settings are applied only after it closes.
    SetChnFrom->exec();
    ApplyChannelSettings();
}

void TMainForm::ApplyChannelSettings()
{
    // Anything but Button1Tag 1 leaves the channels unchanged.
    if (SetChnFrom->Button1Tag != 1)
        return;
    const QString error = Core.Channels().ApplySettings(SetChnFrom->ChnNoBox->currentText(),
                                                        SetChnFrom->ChnNumberBox->currentText(),
                                                        SetChnFrom->ifUseBox->currentText(), Core.Settings(),
                                                        SetChnFrom->SpeakBox->currentText());
    if (!error.isEmpty())
        ShowMessage(QStringLiteral("提示信息"), error);
}

void TMainForm::CommSettingsClick(int side)
{
    // The int side is cast back to TSide, and the form is prefilled from the current configuration
    // for that side.
    dialogform->Fill(TCommSettings::Form(TCommSettings::TSide(side), Core.Config()));
    dialogform->exec();
    ApplyCommSettings(side);
}

void TMainForm::ApplyCommSettings(int side)
{
    // A refused dialog applies nothing.
    if (!dialogform->Answer())
        return;
    const TCommSettings::TOutcome outcome =
        TCommSettings::Apply(TCommSettings::TSide(side), dialogform->Texts(), Core.Config(), Core.Settings());
    // An error takes precedence, so at most one box is shown: the error or else the notice.
    if (!outcome.Error.isEmpty())
        ShowMessage(QStringLiteral("提示信息"), outcome.Error);
    else if (!outcome.Notice.isEmpty())
        ShowMessage(QStringLiteral("提示信息"), outcome.Notice);
}

void TMainForm::KeyDataClick()
{
    // The message panel makes way for the key grid, unless both fit beside the channels.
    if (!Room().Both) {
        // Stopping the traffic display along with hiding the panel means no text is gathered for a
        // panel no one sees.
        Core.CommMsg().SetShown(false);
        watchPanel->hide();
    }
    // The list's current entry agrees with the text shown: left at its first entry, the box
    // could put "0" back in place of the configured keyboard.
    const QString keyboard = QString::number(Core.Config().CurrentKeyboard);
    editfrom->KeyboardBox->setCurrentIndex(editfrom->KeyboardBox->findText(keyboard));
    editfrom->KeyboardBox->setEditText(keyboard);
    editfrom->exec();
    // Called whatever the dialog's answer; ShowKeyboard itself checks the answer before changing
    // the keyboard.
    ShowKeyboard();
}

void TMainForm::ShowKeyboard()
{
    TKeyboardDisplay &display = Core.KeyboardDisplay();
    // A cancelled dialog keeps the current keyboard, but the grid is still shown if that keyboard
    // can be.
    QString problem = editfrom->Answer() ? display.ChooseKeyboard(editfrom->KeyboardBox->currentText()) : QString();
    if (problem.isEmpty())
        problem = display.ShowableProblem();
    if (!problem.isEmpty()) {
        ShowMessage(QStringLiteral("提示信息"), problem);
        return;
    }
    const QString loadProblem = display.Load();
    // A failed load still shows the grid, told that its keys did not load, and the problem follows
    // in a box after placing.
    table->ShowKeys(loadProblem.isEmpty());
    // The grid is now the one opened last, so it wins when the room later shrinks.
    KeyGridLast = true;
    KeySearchNote->clear();
    for (QWidget *w : KeyGridParts()) {
        w->show();
        w->raise();
    }
    PlaceOverlays();
    if (!loadProblem.isEmpty())
        ShowMessage(QStringLiteral("提示信息"), loadProblem);
}

void TMainForm::savePopMenuClick()
{
    const QString problem = Core.KeyboardDisplay().Save();
    if (!problem.isEmpty())
        ShowMessage(QStringLiteral("提示信息"), problem);
}

void TMainForm::dialPopMenuClick()
{
    // Dials whichever cell is selected in the grid.
    Core.KeyboardDisplay().Dial(table->SelectedGridColumn(), table->SelectedGridRow());
}

void TMainForm::FindKey()
{
    // Searches onward from the selected cell in the current keyboard display.
    const QPoint found = Core.KeyboardDisplay().FindKey(KeySearchEdit->text(), table->SelectedGridColumn(),
                                                        table->currentRow() < 0 ? 8 : table->SelectedGridRow());
    // A null point means nothing was found, so found places are 1-based; empty text clears the
    // note instead of reporting a miss.
    if (found.isNull()) {
        KeySearchNote->setText(KeySearchEdit->text().trimmed().isEmpty() ? QString()
                                                                          : QStringLiteral("未找到该号码或名称的键位"));
        return;
    }
    table->SelectCell(found.x(), found.y());
    table->scrollTo(table->currentIndex(), QAbstractItemView::PositionAtCenter);
    // The column splits into two parts by eight; for example, found (10, 3) gives KeyPlaceText(1,
    // 1, 2).
    KeySearchNote->setText(QStringLiteral("键位：") + KeyPlaceText((found.x() - 1) / 8, (found.x() - 1) % 8, found.y() - 1));
}

void TMainForm::VoiceNotifyTestClick()
{
    // The same pattern as the other dialogs: a modal run, then a send that checks the answer.
    InputPlayFrom->exec();
    SendVoiceNotifyTest();
}

void TMainForm::SendVoiceNotifyTest()
{
    if (!InputPlayFrom->Answer())
        return;
    // The five fields go to the core as text, and the core both parses them and reports any error.
    const QString error = Core.TestRequests().SendVoiceNotify(
        InputPlayFrom->PlayTypeBox->currentText(), InputPlayFrom->GroupOrNumberBox->currentText(),
        InputPlayFrom->PlayTxtTypeBox->currentText(), InputPlayFrom->PlayTimesBox->currentText(),
        InputPlayFrom->PlayTxtEdit->text());
    if (!error.isEmpty())
        ShowMessage(QStringLiteral("提示信息"), error);
}

void TMainForm::ShowMessage(const QString &title, const QString &text, const QString &objectName)
{
    // The object name is set on the box so it can be found by name, for example the startup error
    // box.
    OpenMessage(this, QMessageBox::Warning, title, text)->setObjectName(objectName);
}

void TMainForm::ShowStartupErrors(const QStringList &errors)
{
    if (errors.isEmpty())
        return;
    // All startup errors are gathered in one box, one per line, with a note that the remaining
    // startup steps still ran.
    ShowMessage(QStringLiteral("启动错误"),
                errors.join(QLatin1Char('\n')) + QStringLiteral("\n\n其余启动步骤已照常完成。"),
                QStringLiteral("StartupErrorBox"));
}
