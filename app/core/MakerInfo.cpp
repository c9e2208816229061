/*
 * Supplies the maker's name and web addresses from two macros, with fallbacks for a build that
 * does not define them.
 */
#include "app/core/MakerInfo.h"

#include <QUrl>

#ifndef CORVANEL_MAKER_NAME
#define CORVANEL_MAKER_NAME "Example Software"
#endif
#ifndef CORVANEL_MAKER_WEBSITE
#define CORVANEL_MAKER_WEBSITE "https://www.example.com/"
#endif

QString MakerWebsite() {
    QString site = QStringLiteral(CORVANEL_MAKER_WEBSITE);
    if (!site.endsWith(u'/')) site += u'/';
    return site;
}

QString MakerWebsiteDisplay() {
    const QUrl url(MakerWebsite());
    return url.host().isEmpty() ? MakerWebsite() : url.host();
}

QString MakerName() { return QStringLiteral(CORVANEL_MAKER_NAME); }

// Both pages lie on the web site's host and are always asked for over HTTPS.
static QString PageOnHost(const QString& path) {
    QUrl url(MakerWebsite());
    url.setScheme(QStringLiteral("https"));
    // Replaces the whole path, so a subfolder in the site's address is dropped.
    url.setPath(path);
    return url.toString();
}

QString TutorialAddress() { return PageOnHost(QStringLiteral("/redirect/tutorial-Corvanel.html")); }
QString ContactAddress() { return PageOnHost(QStringLiteral("/support.html")); }
