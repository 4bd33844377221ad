#pragma once

#include "directory/change_query.h"

#include <QDialog>

#include <optional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "变更记录": who changed the directory, when, and the row before and after; filtered by date
// range, number (old numbers too) and call group, newest first, a page at a time; what the
// filter admits exported to .xlsx. Reads on a thread of its own: a server that hangs never
// freezes the window. Only shows; changes are made in the directory window.
class TChangeWindow : public QDialog
{
    Q_OBJECT
public:
    static constexpr int PageRows = 500;

    TChangeWindow(TStorePlace place, QWidget *parent = nullptr);

    // Reads anew with the filter as set, and shows the window.
    void Open();
    void Find();
    void More();
    void ExportClick();
    TChangeQuery::TFilter Filter() const;
    bool Reading() const { return Busy; }
    const QList<TChange> &Shown() const { return Changes; }

    QDateEdit *FromEdit;
    QDateEdit *ToEdit;
    QLineEdit *NumberEdit;
    QLineEdit *GroupEdit;
    QPushButton *MoreButton;
    QPushButton *ExportButton;
    QTableWidget *Grid;
    QLabel *StateLabel;
    // Tests give the export's file name here instead of the file chooser.
    std::optional<QString> NextFileName;
    // The outcome of the last export, once it has finished.
    QString LastMessage;

Q_SIGNALS:
    void Read();
    void Exported();

private:
    void Load(qint64 before);
    void Show(const QList<TChange> &page, bool more, const QString &why);

    const TStorePlace Place;
    TChangeQuery::TFilter Used; // the filter the list was read with
    QList<TChange> Changes;
    bool Busy = false;
};
