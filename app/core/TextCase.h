// Letter case for every script, by Unicode's rules (ICU, root locale): the
// quick actions' case changes and the file list's filter.
#pragma once

#include <QString>

// Full Unicode upper and lower case ("straße" gives "STRASSE").
QString UpperCaseText(const QString& text);
QString LowerCaseText(const QString& text);
// Full case folding, for comparing without regard to case ("GRÖßE" and
// "größe" both give "grösse").
QString FoldCaseText(const QString& text);
// Each word's first letter or digit in title case, the rest in lower case.
// A word is a run of letters and digits with their combining marks; an
// apostrophe between letters stays inside it ("rock'n'roll" gives
// "Rock'n'roll"), every other character ends it.
QString TitleCaseText(const QString& text);
