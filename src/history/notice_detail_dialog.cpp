/*
 * Shows either one channel's current start or a single history entry, as a summary text over a
 * read-only table with one row per called number. ShowChannel and ShowEntry each set one of
 * Channel or Entry and clear the other, then call Refresh, which rebuilds the label and the table
 * from scratch. While the dialog is visible, the history's ChannelNoticeChanged signal triggers
 * Refresh again whenever the changed channel is the one shown or the shown entry's channel.
 */
#include "history/notice_detail_dialog.h"

#include <QColor>

#include "history/history.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TNoticeDetailDialog::TNoticeDetailDialog(THistory &history, QWidget *parent) : QDialog(parent), History(history)
{
    setObjectName(QStringLiteral("NoticeDetail"));
    resize(640, 420);
    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Numbers = new QTableWidget(0, 4, this);
    Numbers->setObjectName(QStringLiteral("Numbers"));
    Numbers->setHorizontalHeaderLabels({QStringLiteral("号码"), QStringLiteral("名称"), QStringLiteral("键位"),
                                        QStringLiteral("按键发送时间")});
    Numbers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Numbers->horizontalHeader()->setStretchLastSection(true);
    Numbers->verticalHeader()->hide();
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addWidget(Numbers, 1);
    layout->addWidget(close, 0, Qt::AlignRight);
    // With a channel shown, Channel matches. With an entry shown, Channel is -1, so only the
    // entry's own channel counts. A hidden dialog skips the rebuild, because the next Show call
    // refreshes anyway.
    connect(&History, &THistory::ChannelNoticeChanged, this, [this](int channel) {
        if ((channel == Channel || (Entry && Entry->Channel == channel)) && isVisible())
            Refresh();
    });
}

void TNoticeDetailDialog::ShowChannel(int channel)
{
    Channel = channel;
    // Refresh prefers Entry over Channel, so Entry must be cleared here or an earlier entry would
    // keep being shown.
    Entry.reset();
    setWindowTitle(QStringLiteral("%1路详情").arg(channel));
    Refresh();
    show();
    raise();
    activateWindow();
}

void TNoticeDetailDialog::ShowEntry(const TNotice &entry)
{
    // Channel is set to -1 so that the signal handler follows only the entry's channel.
    Channel = -1;
    Entry = entry;
    setWindowTitle(QStringLiteral("通知记录详情"));
    Refresh();
    show();
    raise();
    activateWindow();
}

void TNoticeDetailDialog::Refresh()
{
    // A channel's start may carry several requests: each is shown, its numbers in turn.
    QList<TNotice> notices = Entry ? QList<TNotice>{*Entry} : History.StartOf(Channel);
    // The entry is still one of its channel's current notices: what happened to it since it was read.
    if (Entry)
        for (const TNotice &current : History.StartOf(Entry->Channel))
            if (current.Id == Entry->Id)
                notices = {current};
    // Clearing the rows first deletes the old items, so every path below starts from an empty
    // table, including both early returns.
    Numbers->setRowCount(0);
    if (notices.isEmpty()) {
        Summary->setText(QStringLiteral("该通道还没有通知。"));
        return;
    }
    // A lone event has no numbers: it gets text only and the table stays empty.
    if (notices.size() == 1 && notices.front().IsEvent()) {
        const TNotice &notice = notices.front();
        QString text = QStringLiteral("%1  %2").arg(notice.Kind, TNotice::TimeText(notice.At));
        if (!notice.Content.isEmpty())
            text += (notice.ContentIsPeer() ? QStringLiteral("\n地址：") : QStringLiteral("\n内容：")) + notice.Content;
        Summary->setText(text);
        return;
    }
    QStringList paragraphs;
    if (notices.size() > 1)
        paragraphs << QStringLiteral("本次启动共 %1 条请求，号码一起按键，语音依次播放：").arg(notices.size());
    // The rows of all notices are counted first so the table is sized once. The running row index
    // then continues across notices: with 3 and 2 numbers, the second notice fills rows 3 and 4.
    int rows = 0;
    for (const TNotice &notice : notices)
        rows += int(notice.Numbers.size());
    Numbers->setRowCount(rows);
    int row = 0;
    int keyless = 0;
    for (const TNotice &notice : notices) {
        // The default text stays when the outcome is not NoKeys and LatencyMs is negative. The
        // NoKeys check comes first, so it wins even if a latency was recorded.
        QString latency = QStringLiteral("按键尚未发出");
        if (notice.Outcome == THistory::NoKeys())
            latency = QStringLiteral("没有按下任何分机键（号码在当前键盘上都无键位）");
        else if (notice.LatencyMs >= 0)
            latency = QStringLiteral("按键发出于 %1（用时 %2 毫秒）%3")
                          .arg(TNotice::TimeText(notice.SentAt))
                          .arg(notice.LatencyMs)
                          .arg(notice.SwitchUp ? QString() : QStringLiteral("，调度主机中断，未送达"));
        paragraphs << QStringLiteral("%1  收到于 %2  消息号 %3  对象 %4\n内容：%5  播放次数 %6  %7\n%8")
                          .arg(notice.Kind, TNotice::TimeText(notice.At), QString::number(notice.MessageId), notice.TargetText(),
                               notice.Content, QString::number(notice.PlayCount), notice.Outcome, latency);
        for (const TNotice::TNumber &n : notice.Numbers) {
            const QStringList cells{n.Number, n.Name, n.KeyPosition, TNotice::TimeText(n.SentAt)};
            // A number without a key is never called: it stands out, whatever its place in the list.
            const bool noKey = n.KeyPosition == TNotice::NoKeyText();
            keyless += noKey ? 1 : 0;
            for (int column = 0; column < cells.size(); ++column) {
                auto *item = new QTableWidgetItem(cells[column]);
                if (noKey)
                    item->setBackground(QColor(0xFF, 0xD0, 0xD0));
                Numbers->setItem(row, column, item);
            }
            ++row;
        }
    }
    // keyless sums over every notice shown, so the closing line counts all red rows in the table.
    QString text = paragraphs.join(QStringLiteral("\n"));
    if (keyless > 0)
        text += QStringLiteral("\n%1 个号码无键位，不会被呼叫（红色行）。").arg(keyless);
    Summary->setText(text);
}
