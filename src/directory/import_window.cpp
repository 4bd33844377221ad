/*
 * A dialog for importing phone numbers: the operator picks a file and a label, and the work is
 * done by the TNumberImport it is given. BrowseClick fills the read-only path box and makes Start
 * the Enter button. showEvent clears the bar and count on each opening. StartImport passes the
 * path and label to Import.Run, updates the bar and count through its progress callback, and ends
 * by showing the outcome.
 */
#include "directory/import_window.h"

#include "widgets/messages.h"

#include "directory/number_import.h"
#include "widgets/editable_list.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

// Import is held by reference, so the TNumberImport must outlive this dialog.
TFrloadNo::TFrloadNo(TNumberImport &import, QWidget *parent)
    : QDialog(parent), Import(import)
{
    setObjectName(QStringLiteral("TFrloadNo"));
    setWindowTitle(QStringLiteral("导入号码"));
    setFixedSize(482, 110);
    PathEdit = new QLineEdit(this);
    PathEdit->setReadOnly(true);
    BrowseButton = new QPushButton(QStringLiteral("浏览..."), this);
    Progress = new QProgressBar(this);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    CountLabel = new QLabel(QStringLiteral("导入数量:0"), this);
    StartButton = new QPushButton(QStringLiteral("开始导入"), this);
    ExitButton = new QPushButton(QStringLiteral("退出"), this);
    LabelBox = NewEditableList({QStringLiteral("无")}, QString(), QStringLiteral("LabelBox"), QString(), this);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("选择文件："), this));
    fileRow->addWidget(PathEdit, 1);
    fileRow->addWidget(BrowseButton);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(CountLabel);
    bottom->addStretch();
    bottom->addWidget(StartButton);
    bottom->addWidget(ExitButton);
    bottom->addWidget(new QLabel(QStringLiteral("标注:"), this));
    // Wide enough for a date such as the preset "2026/12/10" in any locale's short format.
    LabelBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    LabelBox->setMinimumContentsLength(11);
    bottom->addWidget(LabelBox);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addWidget(Progress);
    layout->addLayout(bottom);

    connect(BrowseButton, &QPushButton::clicked, this, &TFrloadNo::BrowseClick);
    connect(StartButton, &QPushButton::clicked, this, &TFrloadNo::StartImport);
    // Exit accepts the dialog rather than rejecting it, so closing this way is not a cancel.
    connect(ExitButton, &QPushButton::clicked, this, &QDialog::accept);
}

QString TFrloadNo::FileFilter()
{
    return QStringLiteral("电话号码文件 (*.xlsx *.xls *.ods *.csv *.txt);;*.xlsx;;*.xls;;*.ods;;*.csv;;*.txt");
}

void TFrloadNo::BrowseClick()
{
    QString path;
    // A name set in NextFileName is used once in place of the file dialog, then cleared, so the
    // next click asks again.
    if (NextFileName) {
        path = *NextFileName;
        NextFileName.reset();
    } else {
        path = QFileDialog::getOpenFileName(this, QStringLiteral("选择文件"), PathEdit->text(), FileFilter());
    }
    // A cancelled dialog returns an empty path: the previous file and the default button stay as
    // they were.
    if (path.isEmpty())
        return;
    PathEdit->setText(path);
    // The file is chosen: Enter now starts the import.
    BrowseButton->setDefault(false);
    StartButton->setDefault(true);
    StartButton->setFocus();
}

void TFrloadNo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Each opening starts afresh: no bar and count of the last run. Enter starts the import of
    // the file kept from the last time, or chooses one when there is none yet.
    Progress->setValue(0);
    CountLabel->setText(QStringLiteral("导入数量:0"));
    const bool chosen = !PathEdit->text().isEmpty();
    QPushButton *enter = chosen ? StartButton : BrowseButton;
    (chosen ? BrowseButton : StartButton)->setDefault(false);
    enter->setDefault(true);
    enter->setFocus();
}

void TFrloadNo::StartImport()
{
    Progress->setValue(0);
    // Start stays disabled for the whole run and is enabled again whatever the outcome.
    StartButton->setEnabled(false);
    QElapsedTimer sinceRepaint;
    sinceRepaint.start();
    const auto outcome = Import.Run(PathEdit->text(), LabelBox->currentText(), [&](int done, int total) {
        CountLabel->setText(QStringLiteral("导入数量:%1").arg(done));
        // The bar shows the rounded share done: 37 of 120 rows is 30.83, which shows as 31.
        Progress->setValue(int(std::nearbyint(done * 100.0 / total)));
        // Keep the window painted and the links served during a long import.
        if (sinceRepaint.elapsed() > 50) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sinceRepaint.restart();
        }
    });
    StartButton->setEnabled(true);
    // A warning is shown when the outcome has an error text or at least one refused row; otherwise
    // it is plain information.
    Tell(outcome.Message(), !outcome.Error.isEmpty() || outcome.Refused > 0);
}

void TFrloadNo::Tell(const QString &text, bool warning)
{
    // The last text shown is kept in LastMessage.
    LastMessage = text;
    OpenMessage(this, warning ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("提示信息"), text);
}
