/*
 * Presents one keyboard as a table whose cells are the keys, with TKeyboardDisplay's row and
 * column 0 used as header labels. Grid positions are therefore 1-based, and each method subtracts
 * one to reach the table index. A label is laid over the header corner, and two context-menu
 * actions are offered.
 */
#include "keyboard/key_grid.h"

#include "keyboard/keyboard_display.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>

// Index 0 of each grid dimension becomes a header, so the table has one row and one column fewer
// than the grid.
TKeyGrid::TKeyGrid(TKeyboardDisplay &display, QWidget *parent)
    : QTableWidget(TKeyboardDisplay::GridRows - 1, TKeyboardDisplay::GridColumns - 1, parent), Display(display)
{
    setObjectName(QStringLiteral("table"));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(14);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    setPalette(palette);
    horizontalHeader()->setDefaultSectionSize(62);
    setCornerButtonEnabled(false);
    verticalHeader()->setMinimumWidth(48);
    // The eight rows share the grid's height: a grid given more than its design height shows
    // larger keys instead of an empty band, and one given less scrolls.
    verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Corner = new QLabel(TKeyboardDisplay::HeaderText(0), this);
    Corner->setAlignment(Qt::AlignCenter);

    SaveAction = new QAction(QStringLiteral("存盘"), this);
    DialAction = new QAction(QStringLiteral("拨打"), this);
    addAction(SaveAction);
    addAction(DialAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TKeyGrid::ShowKeys(bool withNames)
{
    QStringList headers, rows;
    for (int g = 1; g < TKeyboardDisplay::GridColumns; ++g)
        headers << TKeyboardDisplay::HeaderText(g);
    for (int r = 1; r < TKeyboardDisplay::GridRows; ++r)
        rows << TKeyboardDisplay::RowLabel(r);
    setHorizontalHeaderLabels(headers);
    setVerticalHeaderLabels(rows);
    // Every call replaces every cell with a new item, and setItem deletes the previous one. With
    // withNames false, the cells are blanked.
    for (int r = 1; r < TKeyboardDisplay::GridRows; ++r)
        for (int g = 1; g < TKeyboardDisplay::GridColumns; ++g)
            setItem(r - 1, g - 1, new QTableWidgetItem(withNames ? Display.CellText(g, r) : QString()));
}

QString TKeyGrid::Cell(int gridColumn, int gridRow) const
{
    // This returns an empty string for a cell with no item yet, for example before ShowKeys has
    // run.
    const QTableWidgetItem *cell = item(gridRow - 1, gridColumn - 1);
    return cell ? cell->text() : QString();
}

void TKeyGrid::SelectCell(int gridColumn, int gridRow)
{
    setCurrentCell(gridRow - 1, gridColumn - 1);
}

void TKeyGrid::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    // The base resize runs first so the header sizes are current. The label then covers exactly
    // where the two headers meet.
    Corner->setGeometry(frameWidth(), frameWidth(), verticalHeader()->width(), horizontalHeader()->height());
}
