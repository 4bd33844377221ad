#include "app/window_place.h"

#include "common/settings_store.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace {
// Room left for a title bar and borders the window manager adds round the window.
constexpr int FrameAllowance = 48;
} // namespace

bool TWindowPlace::WasMaximized(const QByteArray &saved)
{
    // QWidget::saveGeometry's layout: magic, version, frame and normal rectangles, screen
    // number, then the maximised flag.
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized;
    return stream.status() == QDataStream::Ok && magic == 0x1D9D0CB && maximized != 0;
}

void TWindowPlace::Restore(QWidget &window, const TSettingsStore &store, QSize designSize)
{
    // restoreGeometry also moves a place that is on no screen now back onto one. It refuses a
    // place saved on a screen much wider or narrower than this one: a window left maximised
    // is still maximised here, whatever the screen, instead of coming back at its design size.
    const QByteArray saved = QByteArray::fromBase64(store.Read(ValueName()).toLatin1());
    if (!saved.isEmpty() && window.restoreGeometry(saved))
        return;
    const bool maximized = !saved.isEmpty() && WasMaximized(saved);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window.resize(designSize);
        if (maximized)
            window.setWindowState(window.windowState() | Qt::WindowMaximized);
        return;
    }
    const QRect free = screen->availableGeometry();
    const bool fits = free.width() >= designSize.width() + FrameAllowance && free.height() >= designSize.height() + FrameAllowance;
    // Where un-maximising puts it: the design size where the screen holds it, else the screen.
    if (fits) {
        window.resize(designSize);
        window.move(free.center() - QPoint(designSize.width() / 2, designSize.height() / 2));
    } else {
        window.setGeometry(free.adjusted(0, FrameAllowance / 2, 0, 0));
    }
    if (maximized || !fits)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

QString TWindowPlace::Save(const QWidget &window, TSettingsStore &store)
{
    QString why;
    store.Open();
    store.Write(ValueName(), QString::fromLatin1(window.saveGeometry().toBase64()), &why);
    return why;
}
