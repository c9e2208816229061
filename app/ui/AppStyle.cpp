/*
 * Switches the application to Fusion and then installs one palette built from fixed colours; when
 * Fusion cannot be created, the current style and palette are left as they were.
 */
#include "app/ui/AppStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

bool ApplyCornflowerBlueStyle(QApplication& app) {
    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!style) return false;
    // The application takes ownership of the style object. This comes before setPalette because a
    // change of style resets the application's palette, and these colours would be lost the other
    // way round.
    app.setStyle(style);

    const QColor cornflower(0x64, 0x95, 0xED);
    const QColor window(0xEE, 0xF3, 0xFC);
    const QColor base(0xFF, 0xFF, 0xFF);
    const QColor text(0x1C, 0x24, 0x33);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0xF4, 0xF7, 0xFD));
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF0));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x88, 0x99));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xDD, 0xE7, 0xF8));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
    p.setColor(QPalette::Midlight, QColor(0xCF, 0xDC, 0xF4));
    p.setColor(QPalette::Mid, QColor(0x9D, 0xB4, 0xDE));
    p.setColor(QPalette::Dark, QColor(0x5A, 0x74, 0xA8));
    p.setColor(QPalette::Shadow, QColor(0x2E, 0x3B, 0x55));
    p.setColor(QPalette::Highlight, cornflower);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x2F, 0x5F, 0xC8));
    p.setColor(QPalette::LinkVisited, QColor(0x5B, 0x45, 0xB0));
    // Naming a group changes that group alone, so these lines must follow the plain setColor
    // calls, which write a role for all groups and would overwrite the grey.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x90, 0x98, 0xA8));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x90, 0x98, 0xA8));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x90, 0x98, 0xA8));
    app.setPalette(p);
    return true;
}
