// The maker's name and web addresses, set when the program is built
// (CORVANEL_MAKER_NAME, CORVANEL_MAKER_WEBSITE).
#pragma once

#include <QString>

// The web site's root, ending with "/".
QString MakerWebsite();
// The web site as shown to the user (without the scheme and the final "/").
QString MakerWebsiteDisplay();
QString MakerName();
QString TutorialAddress();
QString ContactAddress();
