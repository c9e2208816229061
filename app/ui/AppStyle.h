// The program's visual style: Qt's Fusion style with a cornflower-blue palette.
#pragma once

class QApplication;

// Selects the style; false when the platform has no such style (the
// application keeps its default look then).
bool ApplyCornflowerBlueStyle(QApplication& app);
